// Files that kdu_compress writes are standard JP2: they pass jpylyzer's validation and decode with
// OpenJPEG's own opj_decompress to the same samples that kdu_expand gives; the boxes are the
// standard sequence with the true precision in both the image header and the SIZ marker.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/compress.h"
#include "codec/expand.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

// One encoding configuration; the tests in this suite take it as their parameter.
struct interop_case {
    int precision;
    bool is_signed;
    bool reversible;
    bool plt;
    int layers;
    std::int64_t tile_cols = 0; // tiles this many traces wide, the full height high; 0: one tile
};

// Builds the test-name suffix. For example, {16, true, false, true, 10} gives "16sIrrPltL10", and
// a tile width of 24 appends "T24".
std::string describe(const interop_case& c) {
    return std::to_string(c.precision) + (c.is_signed ? "s" : "u") + (c.reversible ? "Rev" : "Irr") +
           (c.plt ? "Plt" : "") + "L" + std::to_string(c.layers) +
           (c.tile_cols > 0 ? "T" + std::to_string(c.tile_cols) : "");
}

// JP2 box lengths and image-header fields are big-endian.
std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Encodes a 64-trace, 96-sample typical image the way the conversions do.
std::string encode(const test::scratch_dir& dir, const interop_case& c, std::vector<std::int64_t>& samples) {
    samples = test::make_samples(test::content::typical, 64, 96, c.precision, c.is_signed, 9);
    const auto raw = dir.file("segy.rawl");
    test::write_raw(raw, samples, c.precision);
    compress_options o;
    o.input_path = raw;
    o.output_path = dir.file("LINE.jp2");
    o.rows = 64;
    o.cols = 96;
    o.precision = c.precision;
    o.is_signed = c.is_signed;
    o.reversible = c.reversible;
    o.plt = c.plt;
    o.layers = c.layers;
    o.levels = 6;
    o.order = progression_order::rpcl;
    // The two rates scale with the precision: at 16 bits they are 1.6 and 6.4.
    o.rates = {0.1 * c.precision, 0.4 * c.precision};
    // The turn makes the 64 traces the columns and the 96 samples the rows, which is why the image
    // header reads height 96, width 64.
    o.rotate_degrees = -90;
    o.tile_width = c.tile_cols;
    // A tile is the full coded height (96 after the turn), so tiles differ only in width.
    o.tile_height = c.tile_cols > 0 ? 96 : 0;
    const auto st = compress(o);
    EXPECT_TRUE(st) << st.message();
    return o.output_path;
}

// PGX as opj_decompress writes it: "PG ML [+|-] prec w h\n", then big-endian samples.
std::vector<std::int64_t> read_pgx(const std::string& path, int& precision) {
    // Returns an empty vector if there is no newline or the header does not yield all five fields,
    // so a malformed file fails the later comparison.
    const auto b = test::read_bytes(path);
    const auto eol = std::find(b.begin(), b.end(), '\n');
    const std::string header(b.begin(), eol);
    char order[3] = {}, sign = 0;
    int w = 0, h = 0;
    if (eol == b.end() ||
        std::sscanf(header.c_str(), "PG %2s %c %d %d %d", order, &sign, &precision, &w, &h) != 5)
        return {};
    // 1 byte up to 8 bits, 2 up to 16, else 4, which covers the 21-, 24- and 31-bit cases.
    const int bytes = precision <= 8 ? 1 : precision <= 16 ? 2 : 4;
    std::vector<std::int64_t> out;
    // A trailing partial sample is ignored.
    for (auto p = eol + 1; p + bytes <= b.end(); p += bytes) {
        std::uint64_t u = 0;
        for (int i = 0; i < bytes; ++i)
            u = u << 8 | p[i];
        std::int64_t v = static_cast<std::int64_t>(u);
        // Sign extension for '-': a 2-byte 0xFFFE is 65534, minus 65536 gives -2.
        if (sign == '-' && (u >> (8 * bytes - 1)))
            v -= std::int64_t{1} << (8 * bytes);
        out.push_back(v);
    }
    return out;
}

class Interop : public ::testing::TestWithParam<interop_case> {};

TEST_P(Interop, StandardBoxesWithTheTruePrecision) {
    const interop_case c = GetParam();
    test::scratch_dir dir;
    std::vector<std::int64_t> samples;
    const auto b = test::read_bytes(encode(dir, c, samples));
    // Below this size the fixed box offsets checked next would run past the file.
    ASSERT_GT(b.size(), 140u);
    // The image-header bits-per-component byte: precision minus one, with the top bit set when
    // signed. For example, 16 signed gives 15 | 0x80 = 0x8F.
    const unsigned char depth = static_cast<unsigned char>((c.precision - 1) | (c.is_signed ? 0x80 : 0));
    // Signature, file type, header (image header, colour specification), codestream to the end.
    EXPECT_EQ(be32(b, 0), 12u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "jP  ");
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 24), "ftypjp2 ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "jp2h");
    EXPECT_EQ(std::string(b.begin() + 44, b.begin() + 48), "ihdr");
    EXPECT_EQ(be32(b, 48), 96u); // height: samples per trace
    EXPECT_EQ(be32(b, 52), 64u); // width: traces
    // The component count takes bytes 56 and 57, so the depth byte sits at 58.
    EXPECT_EQ(b[58], depth);
    EXPECT_EQ(std::string(b.begin() + 66, b.begin() + 70), "colr");
    EXPECT_EQ(be32(b, 73), 17u); // greyscale
    // The codestream box length runs to the end of the file, so nothing follows it in what
    // compress writes.
    EXPECT_EQ(be32(b, 77), b.size() - 77);
    EXPECT_EQ(std::string(b.begin() + 81, b.begin() + 85), "jp2c");
    // In the SIZ marker, SOC, the marker, Lsiz, Rsiz, eight 4-byte sizes and Csiz make 42 bytes
    // before the first component's Ssiz.
    EXPECT_EQ(b[85 + 42], depth) << "SIZ precision";
    EXPECT_EQ(b[b.size() - 2], 0xFF); // end of codestream
    EXPECT_EQ(b[b.size() - 1], 0xD9);
}

TEST_P(Interop, JpylyzerFindsItValid) {
    // A missing tool skips the test rather than failing it.
    if (kelpie::test::installed_program("jpylyzer").empty())
        GTEST_SKIP() << "jpylyzer (python3-jpylyzer) is not installed";
    const interop_case c = GetParam();
    test::scratch_dir dir;
    std::vector<std::int64_t> samples;
    const auto jp2 = encode(dir, c, samples);
    const std::string report = kelpie::test::jpylyzer_report(jp2);
    ASSERT_FALSE(report.empty()) << "jpylyzer failed on " << jp2;
    EXPECT_EQ(kelpie::test::jp2_verdict(report), "True") << report;
}

TEST_P(Interop, OpenJpegDecodesTheSameSamples) {
    const std::string opj_decompress = kelpie::test::installed_program("opj_decompress");
    if (opj_decompress.empty())
        GTEST_SKIP() << "opj_decompress (libopenjp2-tools) is not installed";
    const interop_case c = GetParam();
    test::scratch_dir dir;
    std::vector<std::int64_t> samples;
    const auto jp2 = encode(dir, c, samples);
    // opj_decompress appends the component index to the output name, hence the read of opj_0.pgx
    // below.
    ASSERT_EQ(test::run_shell(kelpie::test::shell_quoted(opj_decompress) + " -i " +
                              kelpie::test::shell_quoted(jp2) + " -o " +
                              kelpie::test::shell_quoted(dir.file("opj.pgx")) + " > /dev/null"),
              0);
    int precision = 0;
    const auto theirs = read_pgx(dir.file("opj_0.pgx"), precision);
    EXPECT_EQ(precision, c.precision);

    expand_options o;
    o.input_path = jp2;
    // With no rotation both decoders give the image in its stored orientation, so the outputs can
    // be compared directly.
    o.output_path = dir.file("ours.rawl"); // the image as stored: no turn
    ASSERT_TRUE(expand(o));
    const auto ours = test::read_raw(o.output_path, c.precision, c.is_signed);
    ASSERT_EQ(ours.size(), 64u * 96u);
    // Exact equality even for the 9/7 cases: both decoders must agree sample for sample.
    EXPECT_EQ(ours, theirs);
}

// The last three cases are tiled, at 24, 40 and 16 traces per tile.
INSTANTIATE_TEST_SUITE_P(
    Files, Interop,
    ::testing::Values(interop_case{16, true, false, true, 10}, interop_case{8, false, true, true, 10},
                      interop_case{12, true, false, false, 1}, interop_case{21, true, false, true, 10},
                      interop_case{31, false, false, true, 10}, interop_case{24, true, true, true, 3},
                      interop_case{16, true, false, true, 10, 24},
                      interop_case{21, true, false, true, 10, 40}, interop_case{8, false, true, true, 3, 16}),
    [](const auto& param_info) { return describe(param_info.param); });

// The conversions append their metadata box after the codestream; decoding must not mind.
TEST(Interop, BoxesAfterTheCodestreamAreIgnored) {
    test::scratch_dir dir;
    std::vector<std::int64_t> samples;
    const auto jp2 = encode(dir, {16, true, false, true, 10}, samples);
    expand_options o;
    o.input_path = jp2;
    o.output_path = dir.file("before.rawl");
    ASSERT_TRUE(expand(o));
    auto bytes = test::read_bytes(jp2);
    // The length field 13 counts the 8-byte box header plus the five payload bytes.
    const std::vector<unsigned char> box = {0, 0, 0, 13, 's', 'x', 'm', 'l', 0x1f, 0x8b, 8, 0, 0};
    bytes.insert(bytes.end(), box.begin(), box.end());
    test::write_bytes(jp2, bytes);
    o.output_path = dir.file("after.rawl");
    const auto st = expand(o);
    ASSERT_TRUE(st) << st.message();
    // Appending the box must leave the decoded raw bytes unchanged.
    EXPECT_EQ(test::read_bytes(dir.file("after.rawl")), test::read_bytes(dir.file("before.rawl")));
}

} // namespace
} // namespace kelpie::codec
