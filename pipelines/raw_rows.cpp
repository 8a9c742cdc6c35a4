/*
 * Converts seismic traces to and from the fixed rows of the raw image that the codec programs read
 * and write. RawRowFormat::from takes the row parameters from the archive's compression
 * parameters, and shift aligns each trace on the earliest delay. pack_trace scales, clips,
 * reverses and byte-packs one trace into a row. unpack_trace does the reverse: it works out which
 * row positions were read, zero-fills the rest, and hands the span to a template chosen for byte
 * width and polarity. Both directions must use the same RawRowFormat for a row to come back as it
 * went in.
 */
#include "pipelines/raw_rows.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelpie {

// 1 to 8 bits take 1 byte, 9 to 16 take 2, 17 to 24 take 3, and anything wider takes 4. For
// example, 21 bits give 3 bytes.
int raw_bytes_per_sample(int bits) {
    return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
}

// For 16 bits this gives 2^15 - 1 = 32767; for 1 bit it gives 0.
std::int64_t raw_max_sample(int bits) {
    return (std::int64_t{1} << (bits - 1)) - 1;
}

// 32767 is the largest positive 16-bit signed word, so an unsigned header value of 40000 reads as
// negative and gives no time axis.
bool has_time_axis(std::int64_t sample_interval_us) {
    return sample_interval_us > 0 && sample_interval_us <= 32767;
}

// Steps down from kCodingLevels until the magnitude fits that level's limit. For example,
// 5,000,000 exceeds the limits at 6, 5, 4 and 3 levels but not the one at 2, so the result is 2.
// Running past level 0 leaves -1.
int reversible_levels(double magnitude) {
    int levels = kCodingLevels;
    // The levels >= 0 test comes first, so the table is never indexed at -1.
    while (levels >= 0 && magnitude > static_cast<double>(kReversibleMaxMagnitude[levels]))
        --levels;
    return levels;
}

// bytes_per_sample and max_sample are derived from the bits rather than stored, so the row layout
// always follows the significant bit count.
RawRowFormat RawRowFormat::from(const JPEG2000CompressionParameters& cp) {
    RawRowFormat f;
    f.bits = cp.number_of_significant_bits_in_input_stream;
    f.bytes_per_sample = raw_bytes_per_sample(f.bits);
    f.max_sample = raw_max_sample(f.bits);
    f.padded = cp.padded_trace_length;
    f.gain = cp.transform_gain;
    f.minimum_delay_ms = cp.minimum_trace_delaymsec;
    f.bipolar = cp.input_trace_bipolar;
    return f;
}

// For example, 1000 padded samples of 3 bytes give 3000 bytes.
std::size_t RawRowFormat::row_bytes() const {
    return static_cast<std::size_t>(padded) * static_cast<std::size_t>(bytes_per_sample);
}

// Example: a delay of 12.5 ms against a minimum of 10 ms at 250 us gives 2.5 * 1000 / 250 = 10
// positions. A fractional result is truncated toward zero.
std::int64_t RawRowFormat::shift(double delay_ms, std::int64_t sample_interval_us) const {
    if (!has_time_axis(sample_interval_us))
        return 0;
    return static_cast<std::int64_t>(
        std::trunc((delay_ms - minimum_delay_ms) * 1000.0 / static_cast<double>(sample_interval_us)));
}

void pack_trace(const RawRowFormat& format, const double* samples, std::int64_t n, std::int64_t shift,
                const PackOptions& options, std::vector<std::int32_t>& values,
                std::vector<unsigned char>& bytes) {
    const std::int64_t padded = format.padded;
    const int B = format.bytes_per_sample;
    const auto maxval = static_cast<double>(format.max_sample);
    // assign zeroes the whole row on every call, so a reused vector carries nothing over from the
    // previous trace.
    values.assign(static_cast<std::size_t>(padded), 0);
    bytes.resize(format.row_bytes());
    // The scale makes maxval map onto itself after the power. For example, with maxval 127 and
    // exponent 0.5 the scale is about 11.27, and sqrt(127) * 11.27 is about 127.
    const double half_wave_scale = options.half_wave ? maxval / std::pow(maxval, options.exponent) : 1.0;
    for (std::int64_t p = 0; p < padded; ++p) {
        double v = 0.0;
        // Positions before shift or past the trace's last sample keep v = 0.
        if (p >= shift && p < n + shift) {
            v = std::nearbyint(format.gain * samples[p - shift]);
            // Negative values become 0; only the positive part is raised to the exponent.
            if (options.half_wave)
                v = v < 0.0 ? 0.0 : std::trunc(std::pow(v, options.exponent) * half_wave_scale);
            // This check must come before the clamp, because std::clamp passes NaN through
            // unchanged.
            if (std::isnan(v))
                v = 0.0;
            // Bipolar rows take the whole signed range, one step further down than up.
            v = std::clamp(v, format.bipolar ? -maxval - 1.0 : -maxval, maxval);
        }
        // Unipolar rows store maxval - v. A position the trace does not reach therefore holds
        // maxval, and the max keeps every stored value non-negative.
        if (!format.bipolar)
            v = std::max(maxval - v, 0.0);
        // Row position p goes to index padded - 1 - p, so row position 0 is stored last.
        values[static_cast<std::size_t>(padded - 1 - p)] = static_cast<std::int32_t>(v);
    }
    // Writes the low B bytes of each two's-complement value, least significant first. For example,
    // -1 at B = 2 becomes FF FF.
    unsigned char* out = bytes.data();
    for (const std::int32_t value : values) {
        const auto u = static_cast<std::uint32_t>(value);
        for (int k = 0; k < B; ++k)
            *out++ = static_cast<unsigned char>(u >> (8 * k));
    }
}

namespace {

// The samples of rows [first, first - count) going down, as written by pack_trace: one loop per byte
// width and polarity, so that the loop itself has no branch.
template <int B, bool Bipolar>
void unpack_samples(const unsigned char* row, std::int64_t first, std::int64_t count, std::int64_t max_sample,
                    bool invert, double gain, double* out) {
    // value or max_sample - value, without a branch per sample
    const std::int64_t base = invert ? max_sample : 0;
    // The output is base + sign * value: the raw value when not inverting, and max_sample - value
    // when inverting.
    const std::int64_t sign = invert ? -1 : 1;
    const auto sample = [&](std::int64_t j) {
        // Rows are stored time reversed, so sample j is read at row position first - j, walking
        // down the row.
        const unsigned char* p = row + (first - j) * B;
        std::uint32_t u = p[0];
        if constexpr (B > 1)
            u |= static_cast<std::uint32_t>(p[1]) << 8;
        if constexpr (B > 2)
            u |= static_cast<std::uint32_t>(p[2]) << 16;
        if constexpr (B > 3)
            u |= static_cast<std::uint32_t>(p[3]) << 24;
        std::int64_t value;
        if constexpr (Bipolar) {
            // The sign bit is shifted up to bit 31 and the signed shift carries it back down. For
            // example, at B = 3, 0xFFFFFF becomes -1.
            constexpr int sign_shift = 32 - 8 * B;
            value = static_cast<std::int32_t>(u << sign_shift) >> sign_shift;
        } else {
            // Lossy coding can overshoot the stored range around full scale; unipolar data stay non-negative.
            value = std::min(static_cast<std::int64_t>(u), max_sample);
        }
        return static_cast<double>(base + sign * value);
    };
    std::int64_t j = 0;
#if defined(__SSE2__)
    // The division takes most of the time: two at once, each as exact as one alone.
    const __m128d by = _mm_set1_pd(gain);
    // _mm_set_pd takes the high lane first, so sample(j) lands in out[j] and sample(j + 1) in
    // out[j + 1].
    for (; j + 2 <= count; j += 2)
        _mm_storeu_pd(out + j, _mm_div_pd(_mm_set_pd(sample(j + 1), sample(j)), by));
#endif
    // Handles the odd sample left over, or every sample when SSE2 is unavailable.
    for (; j < count; ++j)
        out[j] = sample(j) / gain;
}

// Turns the run-time polarity into the template's Bipolar argument, so the per-sample loop has no
// branch on polarity.
template <int B>
void unpack_width(bool bipolar, const unsigned char* row, std::int64_t first, std::int64_t count,
                  std::int64_t max_sample, bool invert, double gain, double* out) {
    if (bipolar)
        unpack_samples<B, true>(row, first, count, max_sample, invert, gain, out);
    else
        unpack_samples<B, false>(row, first, count, max_sample, invert, gain, out);
}

} // namespace

void unpack_trace(const RawRowFormat& format, const unsigned char* row, std::int64_t got, std::int64_t shift,
                  bool reverse, double* out, std::int64_t n) {
    const int B = format.bytes_per_sample;
    // Sample j lies at row position padded - 1 - shift - j; positions 0 to got / B - 1 were read.
    const std::int64_t top = format.padded - 1 - shift;
    // Example: 150 bytes read at B = 3 cover positions 0 to 49, so last_read is 49. A negative got
    // counts as nothing read.
    const std::int64_t last_read = std::max<std::int64_t>(got, 0) / B - 1;
    // Samples below lo lie at positions past the bytes read. Example: padded 100 and shift 10 give
    // top 89, and with last_read 49 this gives lo = 40.
    const std::int64_t lo = std::clamp<std::int64_t>(top - last_read, 0, n);
    // Samples from top + 1 onward would lie at negative positions. Clamping to lo keeps hi >= lo.
    const std::int64_t hi = std::clamp<std::int64_t>(top + 1, lo, n);
    std::fill(out, out + lo, 0.0);
    std::fill(out + hi, out + n, 0.0);
    if (hi == lo)
        return;
    // Unipolar rows undo the maxval - v storage. A bipolar row with reverse set comes back as
    // max_sample - value, in the same way.
    const bool invert = !format.bipolar || reverse;
    // first is the row position of sample lo, where the template starts reading.
    const std::int64_t first = top - lo;
    double* to = out + lo;
    switch (B) {
    case 1:
        unpack_width<1>(format.bipolar, row, first, hi - lo, format.max_sample, invert, format.gain, to);
        break;
    case 2:
        unpack_width<2>(format.bipolar, row, first, hi - lo, format.max_sample, invert, format.gain, to);
        break;
    case 3:
        unpack_width<3>(format.bipolar, row, first, hi - lo, format.max_sample, invert, format.gain, to);
        break;
    // Widths other than 1 to 3 are read as 4 bytes, which is the widest raw_bytes_per_sample
    // gives.
    default:
        unpack_width<4>(format.bipolar, row, first, hi - lo, format.max_sample, invert, format.gain, to);
        break;
    }
}

} // namespace kelpie
