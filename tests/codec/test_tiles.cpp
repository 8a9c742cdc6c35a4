// Tiled, streamed coding: tiles of any shape land where they belong in every turn, regions decode to
// exactly what the whole decode holds there, and progress comes once per tile.
#include <gtest/gtest.h>

#include <cstdio>

#include "codec/compress.h"
#include "codec/expand.h"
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

// A truncated tiled file fails (no tile is silently left out) and leaves nothing behind.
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
    for (const double keep : {0.3, 0.6, 0.9}) {
        auto cut = bytes;
        cut.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
        test::write_bytes(dir.file("cut.jp2"), cut);
        expand_options e;
        e.input_path = dir.file("cut.jp2");
        e.output_path = dir.file("cut.rawl");
        e.rotate_degrees = 90;
        EXPECT_FALSE(expand(e)) << keep;
        EXPECT_FALSE(std::filesystem::exists(e.output_path)) << keep;
    }
}

} // namespace
} // namespace kelpie::codec
