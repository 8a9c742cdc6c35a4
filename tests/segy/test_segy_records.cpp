/*
 * Checks the IBM-float sample conversions, the EBCDIC and ASCII text translation, and the byte
 * reversal of SEG-Y headers and samples. The IBM-float tests call the block converters ibm2ieee
 * and ieee2ibm through one-word wrappers. They compare the results with fixed words and with
 * IbmValue and IbmByValue, which work out the expected result by plain arithmetic rather than bit
 * handling. The text tests translate small buffers in place. The reversal tests fill headers with
 * position-coded bytes, so each output byte shows where it came from, then reverse a second time
 * to show the operation undoes itself.
 */
#include "segy/SampleCodecs.h"
#include "segy/SegyFile.h"
#include "segy/SegyRecords.h"
#include "segy/SegyTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace kelpie;

namespace {

// Reinterprets a float's bits as a word; memcpy copies the bytes and avoids the aliasing that a
// pointer cast would break.
std::uint32_t Bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// One-word wrappers over the block converters, which take a destination, a source and a word
// count.
std::uint32_t Ibm2Ieee(std::uint32_t w) {
    std::uint32_t r;
    ibm2ieee(&r, &w, 1);
    return r;
}

std::uint32_t Ieee2Ibm(std::uint32_t w) {
    std::uint32_t r;
    ieee2ibm(&r, &w, 1);
    return r;
}

// Value of an IBM single by exact arithmetic: (-1)^s * 16^(e-64) * fraction / 2^24.
double IbmValue(std::uint32_t w) {
    // Example: 0x41100000 has fraction 0x100000 / 2^24 = 1/16 and exponent 0x41 - 64 = 1, so the
    // value is 16 * 1/16 = 1.0. That matches the IEEE word 0x3F800000 in KnownWords, and ldexp by
    // 4*e scales by 16^e exactly.
    const double f = static_cast<double>(w & 0x00FFFFFFu) / 16777216.0;
    const int e = static_cast<int>((w >> 24) & 0x7F) - 64;
    const double v = std::ldexp(f, 4 * e);
    return (w & 0x80000000u) ? -v : v;
}

} // namespace

TEST(Ibm2Ieee, KnownWords) {
    struct Case {
        std::uint32_t ibm, ieee;
    };
    // Besides ordinary values, the table holds signed zero, a word too small for IEEE that comes
    // out as zero, a word whose result is an IEEE denormal, and words at the top of the IBM range.
    const Case cases[] = {
        {0x41100000, 0x3F800000}, {0xC276A000, 0xC2ED4000}, {0x42640000, 0x42C80000},
        {0x80000000, 0x80000000}, {0x00100000, 0x00000000}, {0x21100000, 0x00200000},
        {0x7F100000, 0x7F400000}, {0x7FFFFFFF, 0x7F7FFFFF}, {0xFF100000, 0xFF400000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ibm2Ieee(c.ibm), c.ieee) << std::hex << c.ibm;
}

TEST(Ibm2Ieee, UnnormalisedFractionsAreExact) {
    // Fractions with leading zero hex digits, as some recorders write them.
    for (std::uint32_t w : {0x40010000u, 0x41000001u, 0xC1000123u, 0x3F00FFFFu, 0x42000010u}) {
        float f;
        const std::uint32_t r = Ibm2Ieee(w);
        std::memcpy(&f, &r, 4);
        // The result must equal the exact value, not only come close, so no bit of a fraction with
        // leading zero digits may be lost.
        EXPECT_EQ(static_cast<double>(f), IbmValue(w)) << std::hex << w;
    }
}

TEST(Ieee2Ibm, KnownWords) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint32_t ieee, ibm;
    };
    // The first three are the Ibm2Ieee words in reverse; infinities and NaN go to the largest IBM
    // magnitude, with -infinity keeping its sign; the last word is an IEEE denormal.
    const Case cases[] = {
        {Bits(1.0f), 0x41100000},  {Bits(-118.625f), 0xC276A000}, {Bits(100.0f), 0x42640000},
        {Bits(-0.0f), 0x80000000}, {Bits(inf), 0x7FFFFFFF},       {Bits(std::nanf("")), 0x7FFFFFFF},
        {Bits(-inf), 0xFFFFFFFF},  {0x000116C2, 0x1F8B6100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ieee2Ibm(c.ieee), c.ibm) << std::hex << c.ieee;
}

TEST(Ieee2Ibm, RoundTripTruncatesOnlyTheLowestBits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mag(-30.0f, 30.0f);
    for (int i = 0; i < 2000; ++i) {
        // The significand lies in [1, 1 + 30/31) and the binary exponent runs from -89 to 89 with
        // alternating sign, so every value is normal in both formats.
        const float v =
            std::ldexp(1.0f + std::abs(mag(rng)) / 31.0f, static_cast<int>(mag(rng) * 3)) * (i % 2 ? -1 : 1);
        const std::uint32_t back = Ibm2Ieee(Ieee2Ibm(Bits(v)));
        // Same sign and exponent; the significand loses at most its three lowest bits.
        EXPECT_EQ(back & ~7u, Bits(v) & ~7u);
        // back & v equals back only when back sets no bit that v lacks, so the conversion
        // truncates toward zero and never rounds up.
        EXPECT_EQ(back & Bits(v), back) << "only cleared bits may differ";
    }
}

// The IBM word of an IEEE single by arithmetic: the smallest exponent whose fraction is below one, the
// fraction truncated to 24 bits; infinities and NaN the largest magnitude with their sign.
std::uint32_t IbmByValue(std::uint32_t w) {
    const std::uint32_t sign = w & 0x80000000u;
    if ((w & 0x7F800000u) == 0x7F800000u)
        return sign | 0x7FFFFFFFu;
    float f;
    std::memcpy(&f, &w, 4);
    const double a = std::fabs(static_cast<double>(f));
    if (a == 0.0)
        return sign;
    // Finds the smallest e, from IBM's lowest exponent -64 upward, with 16^e above a; for a = 1.0
    // it stops at e = 1, giving fraction floor(2^20) = 0x100000 and the word 0x41100000.
    int e = -64;
    while (std::ldexp(1.0, 4 * e) <= a)
        ++e;
    // a / 16^e is below one, so the fraction scaled by 2^24 and floored fits in 24 bits.
    const auto fraction = static_cast<std::uint32_t>(std::floor(std::ldexp(a, 24 - 4 * e)));
    return sign | (static_cast<std::uint32_t>(e + 64) << 24) | fraction;
}

TEST(Ieee2Ibm, EveryKindOfWordMatchesItsValue) {
    // Edge words: both zeros, the smallest and largest denormals, the smallest normal, the largest
    // finite values, both infinities, quiet and signalling NaNs, 1.0, and the float just below it.
    std::vector<std::uint32_t> words = {0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF,
                                        0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000,
                                        0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFBFFFFF,
                                        0x3F800000, 0x3F7FFFFF};
    // Every exponent with both signs and mantissas that touch each bit; denormals with each single bit.
    for (std::uint32_t e = 0; e < 256; ++e)
        for (const std::uint32_t m :
             {0x000000u, 0x000001u, 0x400000u, 0x7FFFFFu, 0x555555u, 0x2AAAAAu, 0x0F0F0Fu})
            for (const std::uint32_t s : {0u, 0x80000000u})
                words.push_back(s | (e << 23) | m);
    for (int bit = 0; bit < 23; ++bit)
        words.push_back(1u << bit);
    std::mt19937 rng(12);
    // A million random words from a fixed seed, so any failure reproduces.
    for (int i = 0; i < 1000000; ++i)
        words.push_back(static_cast<std::uint32_t>(rng()));
    // Every mismatch is counted but only the first ten are reported; because of the short-circuit,
    // wrong grows only on a mismatch.
    int wrong = 0;
    for (const std::uint32_t w : words) {
        // The scalar IeeeToIbmBits is checked against the arithmetic value, and the block
        // conversion against the scalar, so both paths must agree on every word.
        const std::uint32_t r = IeeeToIbmBits(w);
        if (r != IbmByValue(w) && ++wrong <= 10)
            ADD_FAILURE() << std::hex << w << " gives " << r << ", its value " << IbmByValue(w);
        if (Ieee2Ibm(w) != r && ++wrong <= 10)
            ADD_FAILURE() << std::hex << w << ": the block conversion differs";
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TextCodes, Translation) {
    char hello[] = {'\xC8', '\xC5', '\xD3', '\xD3', '\xD6', '\x40', '\xF1', '\xF2', '\x4A', '\x0D'};
    // Translates the ten bytes in place; the expected string is the whole result, including the
    // space, punctuation and control code.
    EBCDIC_to_ASCII(10, hello);
    EXPECT_EQ(std::string(hello, 10), std::string("HELLO 12.\r"));

    char ascii[] = {'a', '|', '`', '\xE9', '.', ' '};
    ASCII_to_EBCDIC(6, ascii);
    // Both '\xE9' and '.' are expected to give 0x4B, so this direction does not map every byte to
    // its own code.
    const unsigned char expected[] = {0x81, 0x6A, 0x7D, 0x4B, 0x4B, 0x40};
    EXPECT_EQ(std::memcmp(ascii, expected, 6), 0);

    char none[] = {'x'};
    // A zero or negative count must leave the buffer untouched.
    EBCDIC_to_ASCII(0, none);
    ASCII_to_EBCDIC(-5, none);
    EXPECT_EQ(none[0], 'x');
}

TEST(TextCodes, PrintableAsciiSurvivesBothWays) {
    // Round trip over printable ASCII, 0x20 to 0x7E.
    for (int c = 0x20; c < 0x7F; ++c) {
        if (c == '`')
            continue; // shares the apostrophe's code
        char b = static_cast<char>(c);
        ASCII_to_EBCDIC(1, &b);
        EBCDIC_to_ASCII(1, &b);
        EXPECT_EQ(b, static_cast<char>(c)) << c;
    }
}

TEST(ByteReversal, TraceHeaderGroups) {
    SegyHeaderType h;
    auto* b = reinterpret_cast<unsigned char*>(&h);
    // Each byte holds its own offset, so after the swap b[j] names the offset its value came from.
    for (int i = 0; i < 240; ++i)
        b[i] = static_cast<unsigned char>(i);
    // Kept so that a second swap can be shown to restore every byte.
    SegyHeaderType original = h;
    CSegyTrace::SwapHeader(h);
    // 32-bit run at 1-4, 16-bit at 29-30, overtravel and 189-240 untouched, heading swapped.
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(b[28], 29);
    EXPECT_EQ(b[180], 180);
    EXPECT_EQ(b[181], 181);
    EXPECT_EQ(b[182], 183);
    EXPECT_EQ(b[183], 182);
    EXPECT_EQ(b[72], 75);
    EXPECT_EQ(b[178], 179);
    for (int i = 188; i < 240; ++i)
        EXPECT_EQ(b[i], i);
    // Reversal is its own inverse: swapping again must give back the original header.
    CSegyTrace::SwapHeader(h);
    EXPECT_EQ(std::memcmp(&h, &original, sizeof h), 0);
}

TEST(ByteReversal, FileHeaderLeavesTextAndRestores) {
    SegyTapeHeaderType h;
    auto* b = reinterpret_cast<unsigned char*>(&h);
    // i*7 truncated to a byte gives neighbouring bytes distinct values, so any reversed pair
    // shows.
    for (int i = 0; i < 3600; ++i)
        b[i] = static_cast<unsigned char>(i * 7);
    const SegyTapeHeaderType original = h;
    CSegyFile::SwapFileHeader(h);
    EXPECT_EQ(std::memcmp(h.text, original.text, 3200), 0);
    // Byte 3200 receives byte 3203's value, so the first binary field is reversed as four bytes;
    // byte 3599 receives 3598's, so the last field is 16 bits.
    EXPECT_EQ(b[3200], static_cast<unsigned char>(3203 * 7));
    EXPECT_EQ(b[3599], static_cast<unsigned char>(3598 * 7));
    CSegyFile::SwapFileHeader(h);
    EXPECT_EQ(std::memcmp(&h, &original, sizeof h), 0);
}

TEST(ByteReversal, ScalarsAndArrays) {
    EXPECT_EQ(swap(std::uint32_t{0x11223344}), 0x44332211u);
    EXPECT_EQ(swap(std::uint16_t{0x1122}), 0x2211);
    // -2 is 0xFFFE, which reads 0xFEFF once reversed.
    EXPECT_EQ(swap(std::int16_t{-2}), static_cast<std::int16_t>(0xFEFF));
    float f[2] = {1.0f, -2.0f};
    CSegyTrace::SwapN(f, 2);
    // 1.0f is 0x3F800000; SwapN reverses each element's four bytes in place.
    EXPECT_EQ(Bits(f[0]), 0x0000803Fu);
    CSegyTrace::SwapN(f, 2);
    EXPECT_EQ(f[1], -2.0f);
}
