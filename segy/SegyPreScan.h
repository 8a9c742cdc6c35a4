// Pre-scan statistics: what a reader's pass over its traces found (one plain value), and the per-trace
// measures the pass is made of. CSegyFileIn::PreScan (segy/SegyFile.h) runs them over a file.
//
// Error contract: nothing here fails, throws or prints; non-finite samples are counted, not measured.
#pragma once

#include "segy/SegyTrace.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kelpie {

// What the last pre-scan found. Open resets the coordinate extents and `scanned`; a scan sets the rest,
// and nothing else changes it until the next Open or scan.
struct SegyScanResult {
    static constexpr std::size_t kMaxOddHeaders = 100;

    bool scanned = false;
    // The largest absolute amplitude; after the full scan, the clip amplitude at its fraction.
    double max_value = 0.0;
    double min_delay = 0.0; // milliseconds
    double max_delay = 0.0;
    // The smallest change between neighbouring samples, raised to a small fraction of its trace's
    // largest amplitude; meaningful only when change_found.
    double min_change = 0.0;
    bool change_found = false;
    // Coded times (year, day, hour, minute, second in one number) of the first and last trace.
    double first_time = 0.0;
    double last_time = 0.0;
    double min_lat = 1e38;
    double max_lat = -1e38;
    double min_lon = 1e38;
    double max_lon = -1e38;
    // Clip amplitude / true maximum (1 without clipping).
    double clip_ratio = 1.0;
    // Set by every scan: the common step (the largest step of which every finite sample is a multiple, 0
    // for none) and the largest absolute amplitude before any clipping; by the full scan: the 99.99th
    // percentile of absolute amplitudes (zeros counted), to 1/9999 of the maximum, or to 1/8 octave when
    // it lies below 1/100 of the maximum (0 when more than that share is zero).
    double common_step = 0.0;
    double peak_value = 0.0;
    double high_percentile = 0.0;
    // The denominator q of floats that are all k / q within their format's rounding (full scan only), 0
    // for none.
    double grid_gain = 0.0;
    // The most negative and the most positive sample (0 when there is none), before clipping.
    double lowest = 0.0;
    double highest = 0.0;
    // Samples that are no number (NaN, infinity, beyond the single range): they take no part in the
    // statistics and are archived as 0.
    std::int64_t unusable_samples = 0;
    // A partial trace after the last complete one: the bytes it has and the bytes it lacks (both 0 when
    // the data end with a complete trace).
    std::int64_t partial_trace_bytes = 0;
    std::int64_t partial_trace_missing = 0;
    // Trace headers of a fixed-length file whose sample count is neither 0 nor the file's: trace number
    // (from 1) and count, the first kMaxOddHeaders of them; odd_header_count counts them all.
    std::vector<std::pair<std::int32_t, std::uint32_t>> odd_headers;
    std::int32_t odd_header_count = 0;

    bool operator==(const SegyScanResult&) const = default;
};

// A lower bound a trace's smallest change must exceed to count.
inline constexpr double kMinAmp = 1e-38;

// A source coordinate in degrees (or as stored for other units): the scalar of bytes 71-72 applied, arc
// seconds (units 2) divided by 3600, DDDMMSS (units 4) turned into degrees.
double CoordinateValue(double v, std::int16_t scalar, std::int16_t units);

struct TraceMeasure {
    double max = 0.0;
    double lowest = 0.0;  // the most negative sample, 0 when none is
    double highest = 0.0; // the most positive sample, 0 when none is
    // NaN samples (the reader turns infinities and values beyond the single range into NaN).
    std::int64_t unusable = 0;
    double min_change = std::numeric_limits<double>::infinity(); // no change at all
};

// One trace's largest amplitude, smallest non-zero change between neighbours (raised to 2^-40 of that
// amplitude) and NaN count, the scan's hot loop; while `step_alive`, the samples are also folded into the
// common step (FoldStep).
TraceMeasure MeasureTrace(const CSegyTrace& t, double& step, bool step_alive);

// Folds one sample into the common step: the largest s of which every sample so far is an integer
// multiple (s = 0 before the first non-zero sample). Zero and non-finite samples leave it.
void FoldStep(double x, double& step);

// Amplitude bins by exponent and the top three mantissa bits: eight bins per octave over the whole range.
inline constexpr int kLogBinShift = 49;
inline constexpr std::size_t kLogBins = std::size_t{1} << (64 - kLogBinShift - 1);
// Adds the trace's finite samples to bins of kLogBins counts.
void AddToLogBins(const CSegyTrace& t, std::vector<std::int64_t>& bins);
// The amplitude below which lies more than `fraction` of the binned samples: the top of the first bin at
// which the running count exceeds that share; 0 when nothing was binned or that bin holds the zeros.
double LogPercentile(const std::vector<std::int64_t>& bins, double fraction);

// How a format stores a decoded value: as a double, rounded to a single, or then to an IBM float.
enum class FloatStore { as_double, as_single, as_ibm };
FloatStore StoreOf(std::int32_t format);
// Whether x comes back as stored from k / q (k the nearest integer to x q), written as the writer writes
// it. x is a value the format holds (an IBM float's fraction fits a single exactly).
bool OnGrid(double x, double q, FloatStore store);

} // namespace kelpie
