/*
 * Builds the chart series of the Spectra views from one trace's samples and its sample interval.
 * Each view first derives the sampling and gives up on a nonpositive interval. It then combines
 * the time or frequency axis with a fresh segy_filter, or with the trace class's envelope.
 * Filtered views store the band before any transform, so the filter's first transform sizes it to
 * the trace. Decibel conversion and percentile clipping come last, applied to series already
 * computed.
 */
#include "analysis/trace_views.h"

#include "analysis/segy_filter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <gsl/gsl_sort.h>
#include <gsl/gsl_statistics_double.h>

namespace kelpie {

namespace {

// What every view derives from the trace: n, the sampling frequency and the Nyquist frequency.
struct sampling {
    std::size_t n;
    double fs;
    double nyquist;
};

std::optional<sampling> sampling_of(const trace_samples& trace) {
    if (trace.interval_us <= 0)
        return std::nullopt;
    // An interval of 250 us gives fs = 4000 Hz and a 2000 Hz Nyquist. A nonpositive interval has
    // no frequency scale, and every view then returns nothing.
    const double fs = 1000000.0 / trace.interval_us;
    return sampling{trace.samples.size(), fs, 0.5 * fs};
}

// A filter with the band set; the first transform sizes it for its input.
void set_band(segy_filter& f, const sampling& s, const spectral_band& band) {
    // The filter has no buffers yet, so this only stores the band; the first filter() call lays it
    // out for the trace's length.
    f.set_filter_parameters(band.low_cut_hz, band.high_cut_hz, s.nyquist, band.taper_hz);
}

std::vector<double> filtered(const trace_samples& trace, const sampling& s, const spectral_band& band) {
    segy_filter f;
    set_band(f, s, band);
    return f.filter(trace.samples);
}

chart_view time_view() {
    return {kAmplitudeTitle, kTimeTitle, {}, {}};
}

} // namespace

trace_samples samples_of(const CSegyTrace& trace) {
    // A trace without data gives an empty span. A trace without a header gives an interval of 0,
    // which every view then rejects.
    return {{trace.m_pData, trace.m_pData ? trace.GetSamples() : 0u},
            trace.m_pHeader ? trace.m_pHeader->sample_interval : std::int32_t{0}};
}

std::string chart_header(std::string_view file_name, std::int32_t trace_number) {
    return std::string(file_name) + " : Trace number - " + std::to_string(trace_number);
}

std::vector<double> time_axis(std::size_t n, std::int32_t interval_us) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = static_cast<double>(std::int64_t{interval_us} * static_cast<std::int64_t>(i)) / 1000000.0;
    return t;
}

std::vector<double> frequency_axis(std::size_t n, double sampling_hz) {
    std::vector<double> f(n);
    // With n = 1000 at 4000 Hz, bin 1 sits at 4 Hz. For n = 0 the loop never runs, so nothing is
    // divided by zero.
    for (std::size_t i = 0; i < n; ++i)
        f[i] = static_cast<double>(i) * sampling_hz / static_cast<double>(n);
    return f;
}

chart_series decibel_spectrum(std::vector<double> frequencies, std::vector<double> amplitudes) {
    const std::size_t half = amplitudes.size() / 2;
    frequencies.resize(std::min(frequencies.size(), half));
    amplitudes.resize(half);
    // The peak starts at 0 and grows only on a strictly larger value, so NaN and negative
    // amplitudes never become the peak. When nothing exceeds 0, every bin takes the floor and
    // log10 never sees a division by zero.
    double peak = 0.0;
    for (double r : amplitudes)
        if (r > peak)
            peak = r;
    for (double& r : amplitudes)
        r = r > 0.0 ? 20.0 * std::log10(r / peak) : kDecibelFloor;
    return {std::move(frequencies), std::move(amplitudes)};
}

std::vector<double> envelope(std::span<const double> samples, double exponent) {
    // Checked before narrowing, because the work trace is sized by a 32-bit count.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("envelope: more samples than a trace can hold");
    CSegyTrace work(static_cast<std::int32_t>(samples.size()));
    work.LoadFrom(samples.data());
    work.Envelope(exponent);
    std::vector<double> e(work.GetSamples());
    work.LoadTo(e.data());
    return e;
}

void clip_above_percentile(std::vector<double>& values, double percent) {
    if (std::isnan(percent) || percent >= 100.0)
        return;
    // NaN has no place in an ascending order: it is left out of the percentile.
    std::vector<double> sorted;
    sorted.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(sorted),
                 [](double v) { return !std::isnan(v); });
    if (sorted.empty())
        return;
    gsl_sort(sorted.data(), 1, sorted.size());
    // GSL interpolates linearly between sorted neighbours at position (count - 1) * p. For 1, 2,
    // 3, 4, 5 at 50 percent, the level is the third value, 3, and the values 4 and 5 become 3. A
    // negative percentage is raised to 0, which selects the smallest value.
    const double level =
        gsl_stats_quantile_from_sorted_data(sorted.data(), 1, sorted.size(), std::max(percent, 0.0) / 100.0);
    // A NaN compares false against the level, so it stays as it is.
    for (double& v : values)
        if (v > level)
            v = level;
}

std::optional<chart_view> trace_view(const trace_samples& trace) {
    if (!sampling_of(trace))
        return std::nullopt;
    chart_view view = time_view();
    view.first = {time_axis(trace.samples.size(), trace.interval_us),
                  {trace.samples.begin(), trace.samples.end()}};
    return view;
}

std::optional<chart_view> spectrum_view(const trace_samples& trace) {
    const auto s = sampling_of(trace);
    if (!s)
        return std::nullopt;
    // No band is set, so this filter only supplies the amplitude spectrum.
    segy_filter f;
    return chart_view{kSpectrumTitle,
                      kFrequencyTitle,
                      decibel_spectrum(frequency_axis(s->n, s->fs), f.get_amplitude_spectrum(trace.samples)),
                      {}};
}

std::optional<chart_view> filter_response_view(const trace_samples& trace, const spectral_band& band) {
    const auto s = sampling_of(trace);
    if (!s)
        return std::nullopt;
    // A lone impulse has a flat spectrum, so the spectrum of its filtered copy is the band's gain.
    std::vector<double> impulse(s->n, 0.0);
    if (s->n > 0)
        impulse[s->n / 2] = 1.0;
    segy_filter f;
    set_band(f, *s, band);
    // The same filter measures the response. The length is unchanged, so its tables are kept, and
    // get_amplitude_spectrum transforms without applying the gains a second time.
    const std::vector<double> response = f.filter(impulse);
    return chart_view{kSpectrumTitle,
                      kFrequencyTitle,
                      decibel_spectrum(frequency_axis(s->n, s->fs), f.get_amplitude_spectrum(response)),
                      {}};
}

std::optional<chart_view> filtered_traces_view(const trace_samples& trace, const spectral_band& band) {
    const auto s = sampling_of(trace);
    if (!s)
        return std::nullopt;
    chart_view view = time_view();
    std::vector<double> t = time_axis(s->n, trace.interval_us);
    // t is copied into the first series before it is moved into the second.
    view.first = {t, {trace.samples.begin(), trace.samples.end()}};
    view.second = {std::move(t), filtered(trace, *s, band)};
    return view;
}

std::optional<chart_view> filtered_envelope_view(const trace_samples& trace, const spectral_band& band,
                                                 double exponent) {
    const auto s = sampling_of(trace);
    if (!s)
        return std::nullopt;
    chart_view view = time_view();
    view.second = {time_axis(s->n, trace.interval_us), envelope(filtered(trace, *s, band), exponent)};
    return view;
}

std::optional<chart_view> clipped_envelope_view(const trace_samples& trace, const spectral_band& band,
                                                double exponent, double clip_percent) {
    auto view = filtered_envelope_view(trace, band, exponent);
    if (view)
        clip_above_percentile(view->second.y, clip_percent);
    return view;
}

} // namespace kelpie
