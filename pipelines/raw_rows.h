// The raw image between the engine and the codec programs: the one place that knows its row layout.
//
// One row per trace, the padded trace length long. A row holds its trace time reversed (the row's first
// sample is the last of the padded length) and moved down by the trace's delay past the earliest trace's.
// Each sample is the trace's value times the gain, rounded and clipped to the signed range of b bits, and
// takes B bytes little-endian (two's complement). Unipolar rows (envelopes, half waves) hold the largest
// sample minus the value instead, and stay non-negative. Positions the trace does not reach hold 0 (the
// largest sample in unipolar rows).
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpie {

// The largest sample magnitude the reversible (5/3) coding keeps exactly at 0 to 6 wavelet levels: a
// coefficient may sum up to 1, 4, 6.25, ... 8.07 times the largest sample, and the codec's block coder
// keeps coefficients below 2^25 (codec::max_reversible_magnitude; the codec tests check that the two
// agree). At six levels this is just under half of 24-bit full scale: 23-bit full scale already
// overflows for the worst content.
inline constexpr std::int64_t kReversibleMaxMagnitude[7] = {33553408, 8388352, 5368545, 4436814,
                                                            4265477,  4219806, 4157125};
// The wavelet levels of every coding, unless exact multiples need fewer (reversible_levels).
inline constexpr int kCodingLevels = 6;
// The most wavelet levels, up to kCodingLevels, at which the reversible coding keeps samples of the
// given magnitude exact; -1 when even none does.
int reversible_levels(double magnitude);

// Bytes per raw sample for b significant bits.
int raw_bytes_per_sample(int bits);
// The largest sample of b significant bits, signed: 2^(b-1) - 1.
std::int64_t raw_max_sample(int bits);

// Whether the file's sample interval, as the document keeps bytes 3217-3218 (unsigned), gives the samples
// times: only when it is positive as the signed word the reader takes it for. Without, rows are the
// traces as they are, and no time window can be cut.
bool has_time_axis(std::int64_t sample_interval_us);

struct RawRowFormat {
    int bits = 2;
    int bytes_per_sample = 1;
    std::int64_t max_sample = 1;
    std::int64_t padded = 0; // samples a row
    double gain = 1.0;
    std::int32_t minimum_delay_ms = 0;
    bool bipolar = true;

    static RawRowFormat from(const JPEG2000CompressionParameters& cp);
    std::size_t row_bytes() const;
    // Row positions the first sample of a trace lies below the earliest trace's; 0 without a time axis to
    // align on (has_time_axis).
    std::int64_t shift(double delay_ms, std::int64_t sample_interval_us) const;
};

// What becomes of a trace's values before they are packed: half waves keep the positive part, raised to
// the exponent and rescaled to the full range.
struct PackOptions {
    bool half_wave = false;
    double exponent = 1.0;
};

// Packs n samples, moved down by shift positions, into one row: `values` gets the row's samples (in row
// order) and `bytes` their raw form, row_bytes() long.
void pack_trace(const RawRowFormat& format, const double* samples, std::int64_t n, std::int64_t shift,
                const PackOptions& options, std::vector<std::int32_t>& values,
                std::vector<unsigned char>& bytes);

// Rebuilds n samples from one row of which `got` bytes were read (a short row reads as zeros beyond its
// end), divided by the gain. reverse inverts bipolar samples as unipolar ones are.
void unpack_trace(const RawRowFormat& format, const unsigned char* row, std::int64_t got, std::int64_t shift,
                  bool reverse, double* out, std::int64_t n);

} // namespace kelpie
