// Greyscale thumbnails: the sample mapping and the bitmap layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "codec/bmp.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

// Assembles n bytes starting at `at`, least significant first, as the bitmap header stores them.
// For example, the bytes 0x36, 0x04, 0, 0 give 0x436, which is 1078: the pixel-data offset checked
// below.
std::uint32_t le(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}

TEST(GreyLevel, MapsTheNominalRangeOntoBytes) {
    struct row {
        std::int32_t value;
        int precision;
        bool is_signed;
        int grey;
    };
    // Worked cases for 16 bits, where the divisor is 2^8: 128/256 = 0.5 rounds up to 1, plus 128
    // gives 129. The value -129 gives floor(-0.504 + 0.5) = -1, so 127. At 4 bits the divisor is
    // 1/16: 7 * 16 + 128 = 240.
    const row rows[] = {
        {0, 16, true, 128},       {32767, 16, true, 255},  {-32768, 16, true, 0},
        {127, 16, true, 128},     {128, 16, true, 129},    {-129, 16, true, 127}, // halves go up
        {-128, 16, true, 128},    {0, 8, true, 128},       {-5, 8, true, 123},
        {255, 8, false, 255},     {0, 12, false, 0},       {4095, 12, false, 255}, // 255.94 clipped
        {7, 4, true, 240},        {-8, 4, true, 0},        {15, 4, false, 240},
        {1048575, 21, true, 255}, {-1048576, 21, true, 0}, {4096, 21, true, 129},
    };
    // Each row is checked twice: first against the formula, so a mistyped grey value fails, then
    // against grey_level itself.
    for (const auto& r : rows) {
        // The rule, written independently: round(v / 2^(p-8)) (+128 when signed), clipped.
        const double expected =
            std::clamp(std::floor(r.value / std::ldexp(1.0, r.precision - 8) + 0.5) + (r.is_signed ? 128 : 0),
                       0.0, 255.0);
        EXPECT_EQ(static_cast<int>(expected), r.grey) << "table row " << r.value;
        EXPECT_EQ(grey_level(r.value, r.precision, r.is_signed), r.grey)
            << r.value << " at " << r.precision << (r.is_signed ? " signed" : " unsigned");
    }
}

TEST(Bitmap, EightBitGreyBottomUpWithPaddedRows) {
    test::scratch_dir dir;
    const auto path = dir.file("t.bmp");
    // A 5-byte row rounds up to the next multiple of 4, so the file stride is 8.
    const std::int64_t w = 5, h = 3; // rows pad to 8 bytes
    std::vector<std::int32_t> samples(static_cast<std::size_t>(w * h));
    // Values 0..140 at 8 unsigned bits map to themselves (divisor 1, no offset), so the pixel
    // bytes can be compared with the samples directly.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int32_t>(i * 10);
    {
        // The handle lives only inside this block, so the file is closed before it is read back.
        std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
        ASSERT_TRUE(write_grey_bmp(f.get(), path, {samples.data(), w, h}, 8, false));
    }
    const auto b = test::read_bytes(path);
    // Made up of a 14-byte file header, a 40-byte info header, 256 four-byte palette entries and
    // three 8-byte rows, 1102 bytes in all.
    ASSERT_EQ(b.size(), 14u + 40 + 1024 + 8 * 3);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le(b, 2, 4), b.size());
    EXPECT_EQ(le(b, 10, 4), 14u + 40 + 1024); // pixel data offset
    EXPECT_EQ(le(b, 14, 4), 40u);
    EXPECT_EQ(le(b, 18, 4), 5u);
    EXPECT_EQ(le(b, 22, 4), 3u); // positive height: bottom row first
    EXPECT_EQ(le(b, 28, 2), 8u);
    EXPECT_EQ(le(b, 30, 4), 0u);
    EXPECT_EQ(le(b, 46, 4), 256u);
    for (std::uint32_t g = 0; g < 256; ++g) {
        const std::size_t at = 54 + 4 * g;
        // Each entry is blue, green, red, reserved, so every grey g appears as (g, g, g, 0).
        ASSERT_TRUE(b[at] == g && b[at + 1] == g && b[at + 2] == g && b[at + 3] == 0)
            << "palette entry " << g;
    }
    const std::size_t pixels = 54 + 1024;
    // The row stride is 8, not w, because of the padding.
    for (std::int64_t y = 0; y < h; ++y) // file row y is image row h-1-y
        for (std::int64_t x = 0; x < w; ++x)
            EXPECT_EQ(b[pixels + static_cast<std::size_t>(y * 8 + x)],
                      samples[static_cast<std::size_t>((h - 1 - y) * w + x)]);
}

} // namespace
} // namespace kelpie::codec
