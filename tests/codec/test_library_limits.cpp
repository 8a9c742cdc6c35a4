// Reproduces, on the library alone, the OpenJPEG 2.5 precision limits that the encoder's guards
// rest on (codec/compress.h); 2.5.0 and 2.5.3 hold and fail on the same rows. Each row codes one worst-case
// image with no rate limit and checks whether it comes back. If a row "that fails" starts to pass, the
// library has been mended and the guards can be relaxed; if a row "that holds" fails, the guards are no
// longer enough.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/compress.h"
#include "codec/openjpeg_glue.h"
#include "pipelines/raw_rows.h"
#include "support/test_support.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

using test::content;

struct coded {
    bool ok = false;
    std::string error;
    std::vector<std::int64_t> samples;
};

// Encodes natively (no guards) into memory and decodes again.
coded round_trip(const std::vector<std::int64_t>& samples, std::int64_t w, std::int64_t h, int precision,
                 bool is_signed, bool reversible, int levels, int declare_precision = 0) {
    coded out;
    image_ptr image = make_grey_image(w, h, precision, is_signed);
    for (std::size_t i = 0; i < samples.size(); ++i)
        image->comps[0].data[i] = static_cast<std::int32_t>(samples[i]);
    encode_settings s;
    s.levels = levels;
    s.reversible = reversible;
    s.layer_bytes = {0.0};
    memory_target mem;
    auto ws = make_memory_write_stream(mem);
    if (auto st = encode_codestream(image.get(), s, ws.get(), "memory", {}); !st) {
        out.error = st.message();
        return out;
    }
    ws.reset();
    if (declare_precision > 0)
        mem.bytes[42] = static_cast<unsigned char>((declare_precision - 1) | (is_signed ? 0x80 : 0));
    auto rs = make_memory_read_stream(mem);
    image_ptr decoded;
    if (auto st = decode_image(rs.get(), codestream_format::j2k, 0, 0, "memory", {}, decoded); !st) {
        out.error = st.message();
        return out;
    }
    const auto& c = decoded->comps[0];
    out.samples.assign(c.data, c.data + static_cast<std::size_t>(c.w) * c.h);
    out.ok = true;
    return out;
}

struct limit_case {
    bool reversible;
    int levels;
    int precision;
    content kind;
    bool holds; // decodes within the transform's own error (exact for 5/3)
};

std::string describe(const limit_case& c) {
    return std::string(c.reversible ? "5/3" : "9/7") + " levels " + std::to_string(c.levels) + ", " +
           std::to_string(c.precision) + " bits, " + test::name_of(c.kind);
}

class LibraryLimits : public ::testing::TestWithParam<limit_case> {};

TEST_P(LibraryLimits, WorstCaseContent) {
    const limit_case c = GetParam();
    const std::int64_t w = 64, h = 96;
    for (const bool is_signed : {false, true}) {
        const auto samples = test::make_samples(c.kind, h, w, c.precision, is_signed, 3);
        const coded r = round_trip(samples, w, h, c.precision, is_signed, c.reversible, c.levels);
        ASSERT_TRUE(r.ok) << describe(c) << ": " << r.error; // the library never reports these
        const auto err = test::compare(samples, r.samples);
        // 9/7 in single-precision floating point: a few units at 19 bits, nothing like full scale.
        const double allowed = c.reversible ? 0.0 : std::ldexp(64.0, std::max(0, c.precision - 19));
        const double full_scale = std::ldexp(1.0, c.precision);
        if (c.holds) {
            EXPECT_LE(err.max_abs, allowed) << describe(c) << (is_signed ? " signed" : " unsigned")
                                            << ": the encoder's precision guards no longer suffice";
        } else {
            EXPECT_GT(err.max_abs, full_scale / 16) << describe(c) << (is_signed ? " signed" : " unsigned")
                                                    << ": OpenJPEG now codes this; the guards can be relaxed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LibraryLimits,
    ::testing::Values(
        // 9/7: safe up to 25 - levels bits for a constant full-scale image.
        limit_case{false, 6, 19, content::full_high, true}, limit_case{false, 6, 19, content::full_low, true},
        limit_case{false, 6, 19, content::checkerboard, true}, limit_case{false, 6, 19, content::noise, true},
        limit_case{false, 6, 20, content::full_high, false},
        limit_case{false, 6, 21, content::full_low, false},
        limit_case{false, 5, 20, content::full_high, true},
        limit_case{false, 5, 21, content::full_high, false},
        limit_case{false, 3, 22, content::full_high, true},
        limit_case{false, 3, 23, content::full_high, false},
        // 5/3: lossless up to 24 bits; at 25 a full-scale checkerboard or noise breaks.
        limit_case{true, 6, 24, content::checkerboard, true}, limit_case{true, 6, 24, content::noise, true},
        limit_case{true, 6, 24, content::full_high, true}, limit_case{true, 1, 24, content::noise, true},
        limit_case{true, 6, 25, content::checkerboard, false}, limit_case{true, 6, 25, content::noise, false},
        limit_case{true, 1, 25, content::noise, false}),
    [](const auto& param_info) {
        const auto& c = param_info.param;
        return std::string(c.reversible ? "Rev" : "Irr") + "L" + std::to_string(c.levels) + "P" +
               std::to_string(c.precision) + test::name_of(c.kind);
    });

// The guards: the highest native 9/7 precision is exactly the last row that holds above.
TEST(LibraryLimits, GuardsMatchTheMeasuredLimits) {
    EXPECT_EQ(max_irreversible_coded_precision(6), 19);
    EXPECT_EQ(max_irreversible_coded_precision(5), 19); // 20 holds too; 19 keeps one rule
    EXPECT_EQ(max_irreversible_coded_precision(7), 18);
    EXPECT_EQ(max_reversible_precision, 24);
}

// The content that drives one coefficient furthest: each sample at +-m with the sign of its weight in
// the 1-D filter of the level-`levels` high band, squared into 2-D, centred on that band's coefficient 2
// of an n x n image (its filter spans 189 samples at six levels).
std::vector<std::int64_t> worst_53_content(std::int64_t n, int levels, std::int64_t m) {
    const std::vector<int> sign =
        kelpie::test::worst_53_signs(n, levels, (std::int64_t{1} << (levels - 1)) * 5);
    std::vector<std::int64_t> out(static_cast<std::size_t>(n * n));
    for (std::int64_t r = 0; r < n; ++r)
        for (std::int64_t c = 0; c < n; ++c) {
            const int s = sign[static_cast<std::size_t>(r)] * sign[static_cast<std::size_t>(c)];
            out[static_cast<std::size_t>(r * n + c)] = s > 0 ? m : s < 0 ? -m : 0;
        }
    return out;
}

// The 5/3 limit is on magnitude, not on bits: 23-bit full scale already overflows a coefficient for the
// worst content, while samples within max_reversible_magnitude come back exactly at every level count.
TEST(LibraryLimits, ReversibleMagnitudeLimitHoldsForTheWorstContent) {
    const std::int64_t n = 256;
    EXPECT_NEAR(reversible_transform_gain(1), 4.0, 1e-12);
    for (const int levels : {1, 3, 6}) {
        SCOPED_TRACE(levels);
        const std::int64_t limit = max_reversible_magnitude(levels);
        const auto within = worst_53_content(n, levels, limit);
        const coded ok = round_trip(within, n, n, 24, true, true, levels);
        ASSERT_TRUE(ok.ok) << ok.error;
        EXPECT_EQ(test::compare(within, ok.samples).max_abs, 0.0);
        // Beyond it by the gain's own margin: the one coefficient passes 2^25 and the coder wraps it.
        const auto beyond = worst_53_content(
            n, levels, static_cast<std::int64_t>(std::ceil(33554432.0 / reversible_transform_gain(levels))));
        const coded wrong = round_trip(beyond, n, n, 24, true, true, levels);
        ASSERT_TRUE(wrong.ok) << wrong.error;
        EXPECT_GT(test::compare(beyond, wrong.samples).max_abs, 0.0) << "OpenJPEG now codes this";
    }
    EXPECT_LT(max_reversible_magnitude(6), std::int64_t{1} << 22);
    // The conversion keeps its samples within these, by the levels it codes at.
    for (int levels = 0; levels <= 6; ++levels)
        EXPECT_EQ(max_reversible_magnitude(levels), kelpie::kReversibleMaxMagnitude[levels]) << levels;
}

// A Part-1 decoder scales its step sizes by the declared precision: coding 19 bits and declaring
// 21 reconstructs the samples four times larger. This is what the 9/7 guard relies on.
TEST(LibraryLimits, DeclaredPrecisionScalesTheReconstruction) {
    const std::int64_t w = 64, h = 96;
    const auto samples = test::make_samples(content::typical, h, w, 19, true, 5);
    const coded r = round_trip(samples, w, h, 19, true, false, 6, 21);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::int64_t> scaled(samples);
    for (auto& v : scaled)
        v *= 4;
    const auto err = test::compare(scaled, r.samples);
    EXPECT_LE(err.max_abs, 4 * 64.0);
}

// Images too large for one tile of the library are coded in tiles; narrow tiles at the right and
// bottom edges (here 2 and 6 samples) must code like any other.
TEST(LibraryLimits, TiledCodingIsExact) {
    const std::int64_t w = 130, h = 70;
    const auto samples = test::make_samples(content::typical, h, w, 16, true, 8);
    image_ptr image = make_grey_image(w, h, 16, true);
    for (std::size_t i = 0; i < samples.size(); ++i)
        image->comps[0].data[i] = static_cast<std::int32_t>(samples[i]);
    encode_settings s;
    s.levels = 6;
    s.reversible = true;
    s.layer_bytes = {0.0};
    s.tile_width = s.tile_height = 64;
    memory_target mem;
    auto ws = make_memory_write_stream(mem);
    ASSERT_TRUE(encode_codestream(image.get(), s, ws.get(), "memory", {}));
    ws.reset();
    auto rs = make_memory_read_stream(mem);
    image_ptr decoded;
    ASSERT_TRUE(decode_image(rs.get(), codestream_format::j2k, 0, 0, "memory", {}, decoded));
    const auto& c = decoded->comps[0];
    EXPECT_EQ(std::vector<std::int64_t>(c.data, c.data + static_cast<std::size_t>(c.w) * c.h), samples);
}

// The decoder's own ceiling: 31 bits decode, 32 are refused (never a wrong image).
TEST(LibraryLimits, DecoderRefusesMoreThanThirtyOneBits) {
    const std::int64_t w = 16, h = 16;
    const auto samples = test::make_samples(content::typical, h, w, 16, true, 5);
    EXPECT_TRUE(round_trip(samples, w, h, 16, true, true, 2, 31).ok);
    const coded r = round_trip(samples, w, h, 16, true, true, 2, 32);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

} // namespace
} // namespace kelpie::codec
