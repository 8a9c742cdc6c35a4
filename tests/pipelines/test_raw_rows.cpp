#include "pipelines/raw_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kelpie;

namespace {

enum class Variant { bipolar, reversed, envelope, half_wave };

const char* Name(Variant v) {
    switch (v) {
    case Variant::bipolar:
        return "bipolar";
    case Variant::reversed:
        return "reversed";
    case Variant::envelope:
        return "envelope";
    case Variant::half_wave:
        return "half wave";
    }
    return "?";
}

// What a sample should come back as: itself where the row holds it, clipped at full scale (bipolar rows
// reach one step further down, as the signed range does), half waves without their negative part,
// reversed amplitudes as the largest sample minus themselves.
double Expected(double x, Variant v, double max_sample, double gain) {
    if (std::isnan(x))
        x = 0.0;
    const bool unipolar = v == Variant::envelope || v == Variant::half_wave;
    if (unipolar)
        x = std::max(x, 0.0);
    x = std::clamp(x, (unipolar ? -max_sample : -max_sample - 1.0) / gain, max_sample / gain);
    return v == Variant::reversed ? (max_sample - x * gain) / gain : x;
}

} // namespace

TEST(RawRows, FormatFromCompressionParameters) {
    struct Case {
        int bits, bytes;
        std::int64_t max_sample;
    };
    for (const Case& c :
         {Case{2, 1, 1}, Case{8, 1, 127}, Case{9, 2, 255}, Case{16, 2, 32767}, Case{17, 3, 65535},
          Case{24, 3, 8388607}, Case{25, 4, 16777215}, Case{31, 4, 1073741823}, Case{32, 4, 2147483647}}) {
        JPEG2000CompressionParameters cp;
        cp.number_of_significant_bits_in_input_stream = static_cast<std::uint8_t>(c.bits);
        cp.padded_trace_length = 7;
        const RawRowFormat f = RawRowFormat::from(cp);
        EXPECT_EQ(f.bytes_per_sample, c.bytes) << c.bits;
        EXPECT_EQ(raw_bytes_per_sample(c.bits), c.bytes) << c.bits;
        EXPECT_EQ(f.max_sample, c.max_sample) << c.bits;
        EXPECT_EQ(f.row_bytes(), 7u * static_cast<unsigned>(c.bytes)) << c.bits;
    }
}

TEST(RawRows, ShiftIsTheDelayPastTheEarliestInSamples) {
    RawRowFormat f;
    f.minimum_delay_ms = 20;
    struct Case {
        double delay_ms;
        std::int64_t interval_us, shift;
    };
    for (const Case& c : {Case{20, 1000, 0}, Case{25, 1000, 5}, Case{25, 250, 20}, Case{25, 3000, 1},
                          Case{25, 0, 0}, Case{25, -1000, 0}, Case{10, 1000, -10}})
        EXPECT_EQ(f.shift(c.delay_ms, c.interval_us), c.shift) << c.delay_ms << " ms at " << c.interval_us;
}

// Every sample that fits in the row comes back from pack then unpack, for every sample width, variant and
// position of the trace in the row; what does not fit comes back as 0.
TEST(RawRows, PackThenUnpackRebuildsTheTrace) {
    struct Case {
        int bits;
        double gain;
        std::int64_t padded, shift;
        Variant variant;
    };
    const Case cases[] = {
        {2, 1.0, 12, 0, Variant::bipolar},   {8, 4.0, 12, 0, Variant::bipolar},
        {8, 4.0, 12, 3, Variant::bipolar},   {12, 0.5, 15, 5, Variant::bipolar},
        {16, 8.0, 12, 0, Variant::bipolar},  {21, 16.0, 12, 2, Variant::bipolar},
        {24, 2.0, 12, 0, Variant::bipolar},  {31, 1024.0, 12, 1, Variant::bipolar},
        {8, 4.0, 12, 7, Variant::bipolar},  // the trace runs past the padded length
        {8, 4.0, 12, -2, Variant::bipolar}, // starts above the row (a forged delay)
        {8, 4.0, 12, 20, Variant::bipolar}, // wholly below the row
        {8, 4.0, 12, 2, Variant::reversed},  {20, 2.0, 12, 0, Variant::reversed},
        {8, 4.0, 12, 0, Variant::envelope},  {16, 8.0, 12, 3, Variant::envelope},
        {24, 2.0, 12, 1, Variant::envelope}, {31, 1.0, 12, 0, Variant::envelope},
        {8, 4.0, 12, 0, Variant::half_wave}, {16, 1.0, 14, 4, Variant::half_wave},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::to_string(c.bits) + " bits, shift " + std::to_string(c.shift) + ", " + Name(c.variant);
        JPEG2000CompressionParameters cp;
        cp.number_of_significant_bits_in_input_stream = static_cast<std::uint8_t>(c.bits);
        cp.padded_trace_length = static_cast<std::uint32_t>(c.padded);
        cp.transform_gain = c.gain;
        cp.input_trace_bipolar = c.variant == Variant::bipolar || c.variant == Variant::reversed;
        const RawRowFormat f = RawRowFormat::from(cp);
        const auto max = static_cast<double>(f.max_sample);
        // Multiples of the step 1/gain, full scale both ways, beyond it both ways, a NaN and a negative
        // sample.
        const std::vector<double> samples = {1.0 / c.gain,
                                             -3.0 / c.gain,
                                             max / c.gain,
                                             -max / c.gain,
                                             2.0 * max / c.gain + 5.0,
                                             -4.0 * max / c.gain,
                                             std::numeric_limits<double>::quiet_NaN(),
                                             -1.0 / c.gain,
                                             0.0,
                                             2.0 / c.gain};
        const auto n = static_cast<std::int64_t>(samples.size());
        std::vector<std::int32_t> values;
        std::vector<unsigned char> bytes;
        pack_trace(f, samples.data(), n, c.shift, {c.variant == Variant::half_wave, 1.0}, values, bytes);
        ASSERT_EQ(bytes.size(), f.row_bytes()) << what;
        ASSERT_EQ(values.size(), static_cast<std::size_t>(c.padded)) << what;

        std::vector<double> back(samples.size(), -12345.0);
        unpack_trace(f, bytes.data(), static_cast<std::int64_t>(bytes.size()), c.shift,
                     c.variant == Variant::reversed, back.data(), n);
        for (std::int64_t j = 0; j < n; ++j) {
            const bool in_row = c.shift + j >= 0 && c.shift + j < c.padded;
            const double want =
                in_row ? Expected(samples[static_cast<std::size_t>(j)], c.variant, max, c.gain) : 0.0;
            EXPECT_EQ(back[static_cast<std::size_t>(j)], want) << what << ", sample " << j;
        }
    }
}

// A row cut short (the decoder wrote less than the image) rebuilds what was read and zeros for the rest:
// the row's end holds the trace's first samples.
TEST(RawRows, ShortRowReadsAsZeros) {
    JPEG2000CompressionParameters cp;
    cp.number_of_significant_bits_in_input_stream = 16;
    cp.padded_trace_length = 8;
    cp.transform_gain = 1.0;
    cp.input_trace_bipolar = true;
    const RawRowFormat f = RawRowFormat::from(cp);
    const std::vector<double> samples = {1, 2, 3, 4, 5, 6};
    std::vector<std::int32_t> values;
    std::vector<unsigned char> bytes;
    pack_trace(f, samples.data(), 6, 1, {}, values, bytes);
    struct Case {
        std::int64_t got;
        std::vector<double> want;
    };
    // Sample j sits at row position 8 - 1 - 1 - j; a row of `got` bytes holds positions below got / 2.
    const Case cases[] = {
        {16, {1, 2, 3, 4, 5, 6}}, {13, {0, 2, 3, 4, 5, 6}}, {8, {0, 0, 0, 4, 5, 6}},  {4, {0, 0, 0, 0, 0, 6}},
        {2, {0, 0, 0, 0, 0, 0}},  {0, {0, 0, 0, 0, 0, 0}},  {-1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<double> back(6, -1.0);
        unpack_trace(f, bytes.data(), c.got, 1, false, back.data(), 6);
        EXPECT_EQ(back, c.want) << c.got << " bytes";
    }
}
