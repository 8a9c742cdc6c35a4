#include "segy/SampleCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace kelpie;

namespace {

// Words of every kind: both signs of zero, denormals, the normal range at every exponent (each of the
// four fraction shifts), the largest finite values, infinities and NaN, then random words.
std::vector<std::uint32_t> WordsOfEveryKind() {
    std::vector<std::uint32_t> words = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000,
                                        0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
                                        0xFFC00001, 0x3F800000, 0x3F7FFFFF};
    for (std::uint32_t e = 0; e < 256; ++e)
        for (const std::uint32_t m : {0x000000u, 0x000001u, 0x400000u, 0x7FFFFFu, 0x555555u})
            for (const std::uint32_t s : {0u, 0x80000000u})
                words.push_back(s | (e << 23) | m);
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i)
        words.push_back(static_cast<std::uint32_t>(rng()));
    return words;
}

} // namespace

TEST(SampleCodecs, VectorisedIbmConversionMatchesTheScalarOne) {
    const std::vector<std::uint32_t> words = WordsOfEveryKind();
    // Every word at every lane of a group of four, beside normal numbers (the group's fast path) and
    // beside an unusual one (the group taken word by word), and odd lengths for the tail.
    for (const std::uint32_t neighbour : {0x3F800000u, 0x00000000u, 0x7F800000u}) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::vector<std::uint32_t> in;
            for (const std::uint32_t w : words) {
                for (std::size_t k = 0; k < 4; ++k)
                    in.push_back(k == lane ? w : neighbour);
            }
            in.push_back(words[lane]); // a tail of one
            std::vector<std::uint32_t> out(in.size());
            IeeeToIbmWords(in.data(), in.size(), out.data());
            int wrong = 0;
            for (std::size_t i = 0; i < in.size(); ++i)
                if (out[i] != IeeeToIbmBits(in[i]) && ++wrong <= 10)
                    ADD_FAILURE() << std::hex << in[i] << " gives " << out[i] << " instead of "
                                  << IeeeToIbmBits(in[i]) << " (lane " << lane << ")";
            EXPECT_EQ(wrong, 0);
        }
    }
    // In place, as the block conversion allows.
    std::vector<std::uint32_t> in_place(words.begin(), words.begin() + 1001);
    IeeeToIbmWords(in_place.data(), in_place.size(), in_place.data());
    for (std::size_t i = 0; i < in_place.size(); ++i)
        EXPECT_EQ(in_place[i], IeeeToIbmBits(words[i])) << i;
}

TEST(SampleCodecs, WholeTraceEncodingMatchesSampleBySample) {
    // Singles are encoded four at a time where the processor allows; one sample alone takes the
    // word-by-word path.
    std::vector<double> x = {0.0,     -0.0,     1.0,    -118.625, 3.4028235677973366e38,
                             -3.5e38, 1e-45,    -1e-40, 1e300,    -1e300,
                             0.1,     2.9,      -2.9,   40000.0,  -40000.,
                             8388607, -8388608, 1e20,   -1e20,    0.5,
                             -0.5};
    x.push_back(std::numeric_limits<double>::quiet_NaN());
    x.push_back(std::numeric_limits<double>::infinity());
    // Random magnitudes from far below the single range (denormals, zero) to far above it (infinity).
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> exponent(-160, 160);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::ldexp(static_cast<double>(rng() >> 11), exponent(rng) - 53);
        x.push_back((rng() & 1) ? v : -v);
    }
    for (const std::int32_t format : {1, 5})
        for (const bool big : {true, false}) {
            const std::size_t bps = static_cast<std::size_t>(BytesPerSample(format));
            const std::size_t zeros = 3; // samples past the trace's own are written as zeros
            std::vector<unsigned char> whole((x.size() + zeros) * bps, 0xAA);
            ASSERT_TRUE(EncodeSamples(format, x.data(), x.size(), x.size() + zeros, big, whole.data()));
            int wrong = 0;
            for (std::size_t i = 0; i < x.size() + zeros; ++i) {
                std::vector<unsigned char> one(bps, 0x55);
                const double v = i < x.size() ? x[i] : 0.0;
                EncodeSamples(format, &v, 1, 1, big, one.data());
                if (!std::equal(one.begin(), one.end(),
                                whole.begin() + static_cast<std::ptrdiff_t>(i * bps)) &&
                    ++wrong <= 10)
                    ADD_FAILURE() << "format " << format << (big ? " big" : " little") << " sample " << i
                                  << " (" << v << ")";
            }
            EXPECT_EQ(wrong, 0) << format;
        }
}

TEST(SampleCodecs, ValuesEachFormatHoldsComeBack) {
    struct Case {
        std::int32_t format;
        std::vector<double> values; // all held exactly by the format
    };
    const Case cases[] = {
        {1, {1.0, -118.625, 0.0, 0.0625, -1024.5, std::ldexp(1.0, -100), std::ldexp(-255.0, 120)}},
        {5, {1.0, -118.625, 0.0, 0.1f, 3.4e38f, 1e-45f}},
        {6, {1.0, 0.1, -3.0e38, 1e-300}},
        {2, {0.0, -1.0, 2147483647.0, -2147483648.0}},
        {3, {0.0, -1.0, 32767.0, -32768.0}},
        {7, {0.0, -1.0, 8388607.0, -8388608.0}},
        {8, {0.0, -1.0, 127.0, -128.0}},
        {9, {0.0, -1.0, 9007199254740992.0, -9007199254740992.0}},
        {10, {0.0, 1.0, 4294967295.0}},
        {11, {0.0, 1.0, 65535.0}},
        {12, {0.0, 1.0, 9007199254740992.0}},
        {15, {0.0, 1.0, 16777215.0}},
        {16, {0.0, 1.0, 255.0}},
    };
    for (const Case& c : cases)
        for (const bool big : {true, false}) {
            const std::size_t bps = static_cast<std::size_t>(BytesPerSample(c.format));
            std::vector<unsigned char> bytes(c.values.size() * bps);
            ASSERT_TRUE(EncodeSamples(c.format, c.values.data(), c.values.size(), c.values.size(), big,
                                      bytes.data()));
            std::vector<double> back(c.values.size(), -7.0);
            DecodeSamples(c.format, bytes.data(), back.size(), big, back.data());
            for (std::size_t i = 0; i < back.size(); ++i)
                EXPECT_EQ(back[i], c.values[i]) << "format " << c.format << (big ? " big" : " little");
        }
}

TEST(SampleCodecs, KnownBytesAndLimits) {
    struct Case {
        std::int32_t format;
        double value;
        std::vector<unsigned char> big_endian; // the bytes the format's definition gives
    };
    const Case cases[] = {
        {1, 1.0, {0x41, 0x10, 0x00, 0x00}},
        {1, -118.625, {0xC2, 0x76, 0xA0, 0x00}},
        {1, 1e300, {0x7F, 0xFF, 0xFF, 0xFF}}, // beyond the single range: the largest IBM magnitude
        {5, 1.0, {0x3F, 0x80, 0x00, 0x00}},
        {3, 40000.0, {0x7F, 0xFF}},  // saturated
        {3, -40000.0, {0x80, 0x00}}, // saturated
        {2, std::numeric_limits<double>::quiet_NaN(), {0, 0, 0, 0}},
        {7, -1.0, {0xFF, 0xFF, 0xFF}},
        {15, -5.0, {0x00, 0x00, 0x00}}, // unsigned: nothing below zero
        {16, 300.0, {0xFF}},
        {8, -128.0, {0x80}},
    };
    for (const Case& c : cases)
        for (const bool big : {true, false}) {
            std::vector<unsigned char> bytes(c.big_endian.size());
            ASSERT_TRUE(EncodeSamples(c.format, &c.value, 1, 1, big, bytes.data()));
            std::vector<unsigned char> expected = c.big_endian;
            if (!big)
                std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(bytes, expected) << "format " << c.format << " value " << c.value;
        }
    // Infinities and values beyond the single range carry no amplitude: they decode as NaN.
    const unsigned char infinity[] = {0x7F, 0x80, 0x00, 0x00};
    const unsigned char big_double[] = {0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}; // 1e300
    double v = 0.0;
    DecodeSamples(5, infinity, 1, true, &v);
    EXPECT_TRUE(std::isnan(v));
    DecodeSamples(6, big_double, 1, true, &v);
    EXPECT_TRUE(std::isnan(v));
    // A format without a sample size encodes nothing and leaves the output alone.
    unsigned char untouched[4] = {1, 2, 3, 4};
    const double one = 1.0;
    EXPECT_FALSE(EncodeSamples(4, &one, 1, 1, true, untouched));
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(untouched[3], 4);
}
