// The Spectra views of one trace as the series to draw: raw trace, amplitude spectrum in decibels, the
// band filter's response, the filtered trace, its envelope and its clipped envelope.
//
// Error contract: nothing here prints. Allocation failures throw std::bad_alloc, and a trace of more than
// 2^31 - 1 samples throws std::length_error (the transform length is a 32-bit count). A
// view returns nothing when the trace has no usable sample interval (0 or negative), since it then has
// neither a time nor a frequency scale; a trace without samples gives empty series.
#pragma once

#include "analysis/chart_series.h"
#include "segy/SegyTrace.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

// The samples of one trace and its sample interval in microseconds.
struct trace_samples {
    std::span<const double> samples;
    std::int32_t interval_us = 0;
};

// The samples and the header's interval (bytes 117-118) of a trace object.
trace_samples samples_of(const CSegyTrace& trace);

// The band of the spectral filter, in hertz.
struct spectral_band {
    double low_cut_hz = 0.0;
    double high_cut_hz = 0.0;
    double taper_hz = 0.0;
};

// One chart: its axis titles and its two series (either may be empty).
struct chart_view {
    std::string_view left_title;
    std::string_view bottom_title;
    chart_series first;
    chart_series second;
};

inline constexpr std::string_view kAmplitudeTitle = "Amplitude";
inline constexpr std::string_view kTimeTitle = "Time (sec)";
inline constexpr std::string_view kSpectrumTitle = "Spectral Amplitude (db)";
inline constexpr std::string_view kFrequencyTitle = "Frequency (Hz)";

// The floor of the decibel scale: what a bin of no amplitude shows.
inline constexpr double kDecibelFloor = -120.0;

// The first line of the chart header: the file and the trace counter.
std::string chart_header(std::string_view file_name, std::int32_t trace_number);

// t[i] = interval * i / 1e6 seconds, the product formed in 64 bits.
std::vector<double> time_axis(std::size_t n, std::int32_t interval_us);
// f[i] = i * fs / n hertz.
std::vector<double> frequency_axis(std::size_t n, double sampling_hz);

// Cuts a mirrored amplitude spectrum and its frequency axis to the first n/2 bins and converts the
// amplitudes to decibels below the largest (NaN never counts as the largest): the peak shows as 0 dB,
// a bin of no amplitude (or NaN) as the floor.
chart_series decibel_spectrum(std::vector<double> frequencies, std::vector<double> amplitudes);

// The envelope (s^2 + h^2)^(p/2) of the trace's samples, h their Hilbert transform.
std::vector<double> envelope(std::span<const double> samples, double exponent);
// Holds every value above the given percentile of the values (NaN left out of the percentile and left
// as it is). A percentage of 100 or more changes nothing; 0 or less clips to the smallest value.
void clip_above_percentile(std::vector<double>& values, double percent);

// Series 1: the raw trace against time.
std::optional<chart_view> trace_view(const trace_samples& trace);
// Series 1: the trace's amplitude spectrum in decibels.
std::optional<chart_view> spectrum_view(const trace_samples& trace);
// Series 1: the band's gain in decibels, measured on an impulse at the middle of a trace of this length.
std::optional<chart_view> filter_response_view(const trace_samples& trace, const spectral_band& band);
// Series 1: the raw trace; series 2: the filtered trace.
std::optional<chart_view> filtered_traces_view(const trace_samples& trace, const spectral_band& band);
// Series 2: the envelope of the filtered trace.
std::optional<chart_view> filtered_envelope_view(const trace_samples& trace, const spectral_band& band,
                                                 double exponent);
// Series 2: the envelope of the filtered trace held at the percentile `clip_percent` of its values.
std::optional<chart_view> clipped_envelope_view(const trace_samples& trace, const spectral_band& band,
                                                double exponent, double clip_percent);

} // namespace kelpie
