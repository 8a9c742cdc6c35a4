// Pre-scan statistics: the per-trace measures a reader's pass over its traces is made of.
// CSegyFileIn::PreScan (segy/SegyFile.h) runs them over a file.
//
// Error contract: nothing here fails, throws or prints; non-finite samples are counted, not measured.
#pragma once

#include "segy/SegyTrace.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelpie {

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
