// Tiled, streamed coding: tiles of any shape land where they belong in every turn, regions decode to
// exactly what the whole decode holds there, and progress comes once per tile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "codec/compress.h"
#include "codec/expand.h"
#include "codec/openjpeg_glue.h"
#include "codec/tile_subset.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

constexpr std::int64_t kRows = 70; // raw rows (traces)
constexpr std::int64_t kCols = 50; // raw columns (samples)

compress_options options_for(const test::scratch_dir& dir, int precision, bool is_signed, bool reversible) {
    compress_options o;
    o.input_path = dir.file("in.rawl");
    o.output_path = dir.file("out.jp2");
    o.rows = kRows;
    o.cols = kCols;
    o.precision = precision;
    o.is_signed = is_signed;
    o.reversible = reversible;
    o.layers = 4;
    o.levels = 3;
    o.plt = true;
    o.order = progression_order::rpcl;
    return o;
}

struct tile_case {
    int rotate;                        // kdu_compress -rotate; kdu_expand turns back
    std::int64_t tile_rows, tile_cols; // Stiles of the coded image; 0: one tile
    int precision;
    bool is_signed;
};

// Lossless coding must give back every byte, so a tile in the wrong place cannot go unnoticed.
TEST(Tiles, LosslessInEveryTurnAndTileShape) {
    const tile_case cases[] = {
        {-90, 0, 0, 16, true},   {-90, 50, 16, 16, true}, {-90, 50, 32, 8, false}, {-90, 17, 24, 24, true},
        {90, 50, 16, 12, true},  {0, 70, 13, 16, false},  {180, 20, 20, 16, true}, {0, 9, 64, 21, true},
        {-90, 50, 69, 16, true}, // a last tile one column wide
    };
    for (const auto& c : cases) {
        test::scratch_dir dir;
        const auto samples =
            test::make_samples(test::content::noise, kRows, kCols, c.precision, c.is_signed, 11);
        compress_options o = options_for(dir, c.precision, c.is_signed, true);
        test::write_raw(o.input_path, samples, c.precision);
        o.rotate_degrees = c.rotate;
        o.tile_height = c.tile_rows;
        o.tile_width = c.tile_cols;
        std::vector<std::int64_t> reported;
        auto st = compress(o, {}, [&](std::int64_t done, std::int64_t total) {
            reported.push_back(done);
            EXPECT_EQ(total, reported.empty() ? 0 : total);
        });
        ASSERT_TRUE(st) << st.message();
        ASSERT_FALSE(reported.empty());
        for (std::size_t k = 0; k < reported.size(); ++k)
            EXPECT_EQ(reported[k], static_cast<std::int64_t>(k + 1));

        expand_options e;
        e.input_path = o.output_path;
        e.output_path = dir.file("back.rawl");
        e.rotate_degrees = -c.rotate;
        std::vector<std::int64_t> decoded_tiles;
        st = expand(e, {}, [&](std::int64_t done, std::int64_t) { decoded_tiles.push_back(done); });
        ASSERT_TRUE(st) << st.message();
        EXPECT_EQ(decoded_tiles, reported) << "one progress step per tile in both directions";
        EXPECT_EQ(test::read_bytes(e.output_path), test::read_bytes(o.input_path))
            << "rotate " << c.rotate << ", tiles " << c.tile_rows << " x " << c.tile_cols << ", "
            << c.precision << " bits";
    }
}

// A region (here as the conversions decode: -rotate 90) is exactly the matching part of the whole
// decode, for lossy and lossless files, tiled or not, also across tile edges.
TEST(Tiles, RegionsMatchTheWholeDecode) {
    struct file_case {
        int precision;
        bool reversible;
        std::int64_t tile_cols;
    };
    struct region {
        std::int64_t first, count; // traces (columns of the stored image)
        std::int64_t top, rows;    // samples (rows of the stored image)
    };
    const region regions[] = {{0, 1, 0, kCols},  {69, 1, 0, kCols}, {10, 20, 0, kCols}, {15, 2, 0, kCols},
                              {0, 70, 0, kCols}, {33, 5, 7, 20},    {40, 30, 49, 1}};
    for (const auto& f : {file_case{16, false, 0}, file_case{16, false, 16}, file_case{21, false, 24},
                          file_case{16, false, 69}, file_case{12, true, 16}}) {
        test::scratch_dir dir;
        const auto samples = test::make_samples(test::content::typical, kRows, kCols, f.precision, true, 5);
        compress_options o = options_for(dir, f.precision, true, f.reversible);
        test::write_raw(o.input_path, samples, f.precision);
        o.rotate_degrees = -90;
        o.rates = {0.05 * f.precision, 0.3 * f.precision};
        o.tile_height = f.tile_cols > 0 ? kCols : 0;
        o.tile_width = f.tile_cols;
        ASSERT_TRUE(compress(o));

        expand_options e;
        e.input_path = o.output_path;
        e.output_path = dir.file("whole.rawl");
        e.rotate_degrees = 90;
        ASSERT_TRUE(expand(e));
        const auto whole = test::read_raw(e.output_path, f.precision, true);
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRows * kCols));

        for (const auto& r : regions) {
            const std::string where = std::to_string(f.precision) + " bits, tiles " +
                                      std::to_string(f.tile_cols) + ": traces " + std::to_string(r.first) +
                                      "+" + std::to_string(r.count) + ", samples " + std::to_string(r.top) +
                                      "+" + std::to_string(r.rows);
            e.output_path = dir.file("part.rawl");
            e.region = std::array<double, 4>{
                static_cast<double>(r.top) / kCols, static_cast<double>(r.first) / kRows,
                static_cast<double>(r.rows) / kCols, static_cast<double>(r.count) / kRows};
            const auto st = expand(e);
            ASSERT_TRUE(st) << where << ": " << st.message();
            const auto part = test::read_raw(e.output_path, f.precision, true);
            // Turned back, stored row t of trace i is raw column kCols - 1 - t of raw row i.
            std::vector<std::int64_t> expected;
            for (std::int64_t i = r.first; i < r.first + r.count; ++i)
                for (std::int64_t c = kCols - r.top - r.rows; c < kCols - r.top; ++c)
                    expected.push_back(whole[static_cast<std::size_t>(i * kCols + c)]);
            EXPECT_EQ(part, expected) << where;
        }
    }
}

// Big-endian box fields, written here rather than by the code under test.
std::uint64_t get_be(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}
void put_be(std::vector<unsigned char>& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
}

// The codestream box of a JP2 file: where its header starts.
std::size_t codestream_box(const std::vector<unsigned char>& jp2) {
    std::size_t pos = 0;
    while (pos + 8 <= jp2.size() && std::memcmp(jp2.data() + pos + 4, "jp2c", 4) != 0)
        pos += static_cast<std::size_t>(get_be(jp2, pos, 4));
    return pos;
}

// The file framings a region's tiles are spliced from.
enum class framing { as_written, box_after_codestream, box_to_end_of_file, extended_length, raw_codestream };

std::vector<unsigned char> reframed(const std::vector<unsigned char>& jp2, framing f) {
    const std::size_t at = codestream_box(jp2);
    std::vector<unsigned char> out = jp2;
    switch (f) {
    case framing::as_written:
        break;
    case framing::box_after_codestream: {
        // As the conversions add their metadata after the codestream.
        const std::vector<unsigned char> box = {0, 0, 0, 12, 'x', 'm', 'l', ' ', '<', 'a', '/', '>'};
        out.insert(out.end(), box.begin(), box.end());
        break;
    }
    case framing::box_to_end_of_file:
        put_be(out, at, 0, 4);
        break;
    case framing::extended_length: {
        const std::uint64_t length = get_be(jp2, at, 4);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at + 8), 8, 0);
        put_be(out, at, 1, 4);
        put_be(out, at + 8, length + 8, 8);
        break;
    }
    case framing::raw_codestream:
        out.assign(jp2.begin() + static_cast<std::ptrdiff_t>(at + 8), jp2.end());
        break;
    }
    return out;
}

// Where each tile-part of a raw codestream ends, from the lengths in their SOT markers.
std::vector<std::size_t> tile_part_ends(const std::vector<unsigned char>& codestream) {
    std::size_t pos = 4 + static_cast<std::size_t>(get_be(codestream, 4, 2)); // after SOC and SIZ
    while (get_be(codestream, pos, 2) != 0xFF90)
        pos += 2 + static_cast<std::size_t>(get_be(codestream, pos + 2, 2));
    std::vector<std::size_t> ends;
    while (pos + 12 <= codestream.size() && get_be(codestream, pos, 2) == 0xFF90) {
        pos += static_cast<std::size_t>(get_be(codestream, pos + 6, 4));
        ends.push_back(pos);
    }
    return ends;
}

// A truncated tiled file fails (no tile is silently left out) and leaves nothing behind, also when only
// a region in the tiles before the cut is asked for, and when a raw codestream ends right after a tile.
TEST(Tiles, TruncatedTiledFilesFail) {
    test::scratch_dir dir;
    const auto samples = test::make_samples(test::content::typical, kRows, kCols, 16, true, 5);
    compress_options o = options_for(dir, 16, true, false);
    test::write_raw(o.input_path, samples, 16);
    o.rotate_degrees = -90;
    o.tile_height = kCols;
    o.tile_width = 16;
    ASSERT_TRUE(compress(o));
    const auto bytes = test::read_bytes(o.output_path);
    std::vector<std::pair<std::string, std::vector<unsigned char>>> cuts;
    for (const double keep : {0.3, 0.6, 0.9, 0.9999}) {
        auto cut = bytes;
        cut.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
        cuts.emplace_back("cut.jp2", cut);
    }
    const auto codestream = reframed(bytes, framing::raw_codestream);
    const auto ends = tile_part_ends(codestream);
    ASSERT_EQ(ends.size(), 5u);
    for (const std::size_t end : {ends[1], ends[3]})
        cuts.emplace_back("cut.j2c",
                          std::vector<unsigned char>(codestream.begin(),
                                                     codestream.begin() + static_cast<std::ptrdiff_t>(end)));

    const std::optional<std::array<double, 4>> regions[] = {std::nullopt, std::array<double, 4>{0, 0, 1, 0.1},
                                                            std::array<double, 4>{0, 0.25, 1, 0.2}};
    for (const auto& [name, cut] : cuts) {
        test::write_bytes(dir.file(name), cut);
        for (const auto& region : regions) {
            expand_options e;
            e.input_path = dir.file(name);
            e.output_path = dir.file("cut.rawl");
            e.rotate_degrees = 90;
            e.region = region;
            EXPECT_FALSE(expand(e)) << name << " of " << cut.size() << " bytes" << (region ? ", region" : "");
            EXPECT_FALSE(std::filesystem::exists(e.output_path)) << name;
        }
    }
}

// A region of an image tiled both ways decodes from the tiles it meets exactly as from the whole file,
// however the codestream is boxed; the splice is taken whenever tiles are left out.
TEST(Tiles, RegionTilesSplicedFromTheFileDecodeAsTheWholeFile) {
    test::scratch_dir dir;
    const auto samples = test::make_samples(test::content::typical, kRows, kCols, 16, true, 9);
    compress_options o = options_for(dir, 16, true, false);
    test::write_raw(o.input_path, samples, 16);
    o.rotate_degrees = -90; // stored 70 wide, 50 high
    o.rates = {1.0, 4.0};
    o.tile_height = 20; // 3 tile rows
    o.tile_width = 16;  // 5 tile columns, the last 6 wide
    ASSERT_TRUE(compress(o));
    const auto written = test::read_bytes(o.output_path);

    struct region_case {
        rect area; // in the stored image
        int reduce;
        bool whole_file; // meets every tile
    };
    const region_case regions[] = {
        {{0, 0, 1, 50}, 0, false},    {{69, 0, 1, 50}, 0, false},  {{15, 0, 2, 50}, 0, false},
        {{30, 10, 20, 25}, 0, false}, {{20, 45, 10, 5}, 0, false}, {{0, 0, 70, 20}, 0, false},
        {{33, 19, 1, 2}, 0, false},   {{40, 0, 30, 50}, 1, false}, {{0, 0, 70, 50}, 0, true},
        {{5, 5, 60, 40}, 0, true},
    };
    for (const framing f : {framing::as_written, framing::box_after_codestream, framing::box_to_end_of_file,
                            framing::extended_length, framing::raw_codestream}) {
        const std::string path = dir.file("framed.jp2");
        test::write_bytes(path, reframed(written, f));
        const auto format = f == framing::raw_codestream ? codestream_format::j2k : codestream_format::jp2;
        for (const auto& c : regions) {
            const std::string where = "framing " + std::to_string(static_cast<int>(f)) + ", region at " +
                                      std::to_string(c.area.x0) + "," + std::to_string(c.area.y0);
            const area_choice choose = [&c](std::int64_t, std::int64_t) { return c.area; };
            stream_ptr whole = make_file_read_stream(path);
            image_ptr expected;
            ASSERT_TRUE(decode_image(whole.get(), format, c.reduce, 1, path, {}, expected, choose)) << where;

            const auto subset = tile_subset::open(path, format, choose);
            if (c.whole_file) {
                EXPECT_EQ(subset, nullptr) << where;
                continue;
            }
            ASSERT_NE(subset, nullptr) << where;
            image_ptr got;
            const auto st = decode_image(subset->stream(), format, c.reduce, 1, path, {}, got,
                                         [&](std::int64_t, std::int64_t) { return subset->area(); });
            ASSERT_TRUE(st) << where << ": " << st.message();
            const opj_image_comp_t &a = expected->comps[0], &b = got->comps[0];
            ASSERT_EQ(a.w, b.w) << where;
            ASSERT_EQ(a.h, b.h) << where;
            EXPECT_EQ(0, std::memcmp(a.data, b.data, sizeof(OPJ_INT32) * a.w * a.h)) << where;
        }
    }

    // A component sampled on every other column of the grid would not keep its samples' places when the
    // image origin moves: such a file is not spliced (the whole file is decoded instead).
    auto subsampled = written;
    const std::size_t siz = codestream_box(written) + 8 + 2; // the SIZ marker, after SOC
    ASSERT_EQ(get_be(subsampled, siz, 2), 0xFF51u);
    subsampled[siz + 41] = 2; // XRsiz of the first component
    const std::string path = dir.file("subsampled.jp2");
    test::write_bytes(path, subsampled);
    EXPECT_EQ(tile_subset::open(path, codestream_format::jp2,
                                [](std::int64_t, std::int64_t) {
                                    return rect{0, 0, 1, 50};
                                }),
              nullptr);

    // A marker the library does not know (here the comment renamed) is skipped by looking for a known one
    // two bytes at a time, so what follows it must stay where it was: such a file is not spliced either.
    auto unknown = written;
    std::size_t comment = siz;
    while (get_be(unknown, comment, 2) != 0xFF64)
        comment += 2 + static_cast<std::size_t>(get_be(unknown, comment + 2, 2));
    unknown[comment + 1] = 0x7A;
    const std::string unknown_path = dir.file("unknown.jp2");
    test::write_bytes(unknown_path, unknown);
    EXPECT_EQ(tile_subset::open(unknown_path, codestream_format::jp2,
                                [](std::int64_t, std::int64_t) {
                                    return rect{20, 0, 1, 50};
                                }),
              nullptr);
}

} // namespace
} // namespace kelpie::codec
