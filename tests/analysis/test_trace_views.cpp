/*
 * Checks the chart helpers that turn a trace into views: time and frequency axes, decibel
 * conversion, and views of the raw trace, its spectrum, the filter response, the filtered trace,
 * its envelope and the clipped envelope. Each view returns no chart for a sample interval of zero
 * or less and empty series for an empty trace. The filter views are compared against TrapezoidGain
 * and frequency_to_bins, so they share the band layout segy_filter uses. clip_above_percentile is
 * checked by hand, and the views run on the first trace of any real files found.
 */
#include "analysis/segy_filter.h"
#include "analysis/trace_views.h"
#include "segy/SegyFile.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using namespace kelpie;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cosine of `hz` sampled every `dt` microseconds.
std::vector<double> Cosine(double hz, std::size_t n, std::int32_t dt, double amplitude = 1.0) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) * dt * 1e-6 + 0.4);
    return x;
}

std::vector<double> Sum(std::vector<double> a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// Low cut 20 Hz, high cut 100 Hz, 10 Hz taper: the fields read as low_cut_hz, high_cut_hz and
// taper_hz below.
const spectral_band kBand{20, 100, 10};

} // namespace

TEST(SpectraViews, AxesAndHeader) {
    // Sample times are in seconds: 2000 us steps give 0.002 s.
    EXPECT_EQ(time_axis(4, 2000), (std::vector<double>{0, 0.002, 0.004, 0.006}));
    // 32767 us x 70000 samples overflows 32 bits; the axis still runs forward.
    EXPECT_DOUBLE_EQ(time_axis(70001, 32767).back(), 32767.0 * 70000 / 1e6);
    // Bin k sits at k times the second argument over n: 1000 / 4 = 250 Hz apart.
    EXPECT_EQ(frequency_axis(4, 1000), (std::vector<double>{0, 250, 500, 750}));
    EXPECT_TRUE(time_axis(0, 1000).empty());
    EXPECT_TRUE(frequency_axis(0, 1000).empty());
    EXPECT_EQ(chart_header("lines/a b.sgy", 1), "lines/a b.sgy : Trace number - 1");

    CSegyTrace trace(3);
    trace.m_pHeader->sample_interval = 250;
    trace[1] = 7.0;
    // samples_of copies the trace's values and its header's sample interval; a trace with no
    // samples gives an empty list.
    const trace_samples s = samples_of(trace);
    EXPECT_EQ(s.interval_us, 250);
    ASSERT_EQ(s.samples.size(), 3u);
    EXPECT_EQ(s.samples[1], 7.0);
    EXPECT_TRUE(samples_of(CSegyTrace()).samples.empty());
}

TEST(SpectraViews, DecibelConversion) {
    struct Case {
        const char* what;
        std::vector<double> amplitudes, decibels;
    };
    const Case cases[] = {
        {"cut to n/2, peak is 0 dB", {2, 20, 0.2, 0, 5, 5}, {-20, 0, -40}},
        {"odd n drops the last bin", {10, 1, 0.1, 99, 99}, {0, -20}},
        {"no amplitude and NaN sit on the floor", {kNaN, 10, 0, 1}, {-120, 0}},
        {"all zero: every bin on the floor", {0, 0, 0, 0, 0, 0}, {-120, -120, -120}},
        {"one sample: nothing to draw", {4}, {}},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.amplitudes.size();
        const chart_series s =
            decibel_spectrum(frequency_axis(n, 100.0 * static_cast<double>(n)), c.amplitudes);
        ASSERT_EQ(s.y.size(), c.decibels.size()) << c.what;
        ASSERT_EQ(s.x.size(), c.decibels.size()) << c.what;
        for (std::size_t i = 0; i < s.y.size(); ++i) {
            EXPECT_NEAR(s.y[i], c.decibels[i], 1e-12) << c.what << " bin " << i;
            EXPECT_EQ(s.x[i], 100.0 * static_cast<double>(i)) << c.what;
        }
    }
}

TEST(SpectraViews, NoSampleIntervalDrawsNothingNoSamplesDrawsEmpty) {
    const std::vector<double> x = Cosine(50, 100, 1000);
    const std::function<std::optional<chart_view>(const trace_samples&)> views[] = {
        [](const trace_samples& t) { return trace_view(t); },
        [](const trace_samples& t) { return spectrum_view(t); },
        [](const trace_samples& t) { return filter_response_view(t, kBand); },
        [](const trace_samples& t) { return filtered_traces_view(t, kBand); },
        [](const trace_samples& t) { return filtered_envelope_view(t, kBand, 0.6); },
        [](const trace_samples& t) { return clipped_envelope_view(t, kBand, 0.6, 90); },
    };
    for (std::size_t v = 0; v < std::size(views); ++v) {
        for (std::int32_t dt : {0, -1000})
            EXPECT_FALSE(views[v]({x, dt})) << "view " << v << " dt " << dt;
        const auto empty = views[v]({{}, 1000});
        // An empty trace still gives a view, with all four series empty.
        ASSERT_TRUE(empty) << "view " << v;
        EXPECT_TRUE(empty->first.x.empty() && empty->first.y.empty() && empty->second.x.empty() &&
                    empty->second.y.empty());
        const auto one = views[v]({std::vector<double>{2.0}, 1000});
        ASSERT_TRUE(one) << "view " << v;
        EXPECT_EQ(one->first.x.size(), one->first.y.size());
        EXPECT_EQ(one->second.x.size(), one->second.y.size());
    }
}

TEST(SpectraViews, RawTraceAndSpectrum) {
    const std::vector<double> x = {1, -2, 3, -4};
    const auto raw = trace_view({x, 2000});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->left_title, "Amplitude");
    EXPECT_EQ(raw->bottom_title, "Time (sec)");
    EXPECT_EQ(raw->first.x, (std::vector<double>{0, 0.002, 0.004, 0.006}));
    EXPECT_EQ(raw->first.y, x);
    // The raw view fills only its first series.
    EXPECT_TRUE(raw->second.x.empty());

    // A 50 Hz cosine sampled at 1 kHz for 1 s: bin 50 is the peak, the rest is rounding noise.
    const auto spectrum = spectrum_view({Cosine(50, 1000, 1000), 1000});
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->left_title, "Spectral Amplitude (db)");
    EXPECT_EQ(spectrum->bottom_title, "Frequency (Hz)");
    // 1000 samples give 500 drawn bins, 1 Hz apart at 1 kHz sampling.
    ASSERT_EQ(spectrum->first.x.size(), 500u);
    EXPECT_EQ(spectrum->first.x[50], 50.0);
    EXPECT_NEAR(spectrum->first.y[50], 0.0, 1e-12);
    for (std::size_t k = 0; k < 500; ++k)
        if (k != 50) {
            EXPECT_LT(spectrum->first.y[k], -200.0) << k;
        }

    const auto silent = spectrum_view({std::vector<double>(64, 0.0), 500});
    ASSERT_TRUE(silent);
    // A silent trace has no peak, so every bin lies on the floor.
    for (double db : silent->first.y)
        EXPECT_EQ(db, -120.0);
}

TEST(SpectraViews, FilterResponseFollowsTheBand) {
    struct Case {
        const char* what;
        spectral_band band;
    };
    // 1000 samples at 1 kHz: bin k is k Hz.
    const Case cases[] = {
        {"tapered band", {20, 100, 10}},
        {"taper under one bin", {40, 60, 0.5}},
        {"high cut above Nyquist", {30, 5000, 1}},
    };
    for (const Case& c : cases) {
        const auto view = filter_response_view({std::vector<double>(1000, 5.0), 1000}, c.band);
        ASSERT_TRUE(view) << c.what;
        ASSERT_EQ(view->first.y.size(), 500u);
        // With Nyquist 500 Hz and 500 bins, frequency_to_bins maps a frequency to the same number
        // of bins.
        const auto lo = frequency_to_bins(c.band.low_cut_hz, 500, 500),
                   hi = frequency_to_bins(c.band.high_cut_hz, 500, 500),
                   taper = frequency_to_bins(c.band.taper_hz, 500, 500);
        for (std::int64_t k = 0; k < 500; ++k) {
            const double g = TrapezoidGain(k, lo, hi, taper);
            const double db = view->first.y[static_cast<std::size_t>(k)];
            if (g > 0.0) {
                EXPECT_NEAR(db, 20.0 * std::log10(g), 1e-9) << c.what << " bin " << k;
            } else {
                // Rounding noise far below the band; only an exact 0 sits on the floor.
                EXPECT_TRUE(db < -200.0 || db == kDecibelFloor) << c.what << " bin " << k << ": " << db;
            }
        }
    }
}

TEST(SpectraViews, FilteredTraceEnvelopeAndClip) {
    const std::int32_t dt = 1000;
    const std::vector<double> in_band = Cosine(50, 1000, dt, 2.0);
    const std::vector<double> x = Sum(in_band, Cosine(300, 1000, dt, 5.0));
    const trace_samples trace{x, dt};

    const auto both = filtered_traces_view(trace, kBand);
    ASSERT_TRUE(both);
    // The first series is the input as given, and the second is the filtered trace on the same
    // time axis.
    EXPECT_EQ(both->first.y, x);
    EXPECT_EQ(both->first.x, time_axis(1000, dt));
    EXPECT_EQ(both->second.x, both->first.x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(both->second.y[i], in_band[i], 1e-9) << i;

    // Envelope of the filtered trace: (s^2 + h^2)^(p/2) of a cosine of amplitude 2 is 2^p away from the
    // ends, where the Hilbert filter runs out of samples.
    const double p = 0.6;
    const auto env = filtered_envelope_view(trace, kBand, p);
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->first.x.empty());
    EXPECT_EQ(env->second.x, both->first.x);
    EXPECT_EQ(env->second.y, envelope(both->second.y, p));
    for (std::size_t i = 100; i < 900; ++i)
        ASSERT_NEAR(env->second.y[i], std::pow(2.0, p), 0.02 * std::pow(2.0, p)) << i;

    const auto unclipped = clipped_envelope_view(trace, kBand, p, 100.0);
    ASSERT_TRUE(unclipped);
    // Clipping at 100 percent leaves the envelope as it was.
    EXPECT_EQ(unclipped->second.y, env->second.y);

    const auto clipped = clipped_envelope_view(trace, kBand, p, 50.0);
    ASSERT_TRUE(clipped);
    std::vector<double> sorted = env->second.y;
    std::sort(sorted.begin(), sorted.end());
    // At 50 percent over 1000 values the limit is the mean of the two middle sorted values, the
    // same rule as the "between two values" case.
    const double median = 0.5 * (sorted[499] + sorted[500]);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(clipped->second.y[i], std::min(env->second.y[i], median)) << i;
}

TEST(SpectraViews, ClipAbovePercentileByHand) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double percent;
        std::vector<double> clipped;
    };
    const Case cases[] = {
        {"median", {5, 1, 4, 2, 3}, 50, {3, 1, 3, 2, 3}},
        {"between two values", {4, 1, 3, 2}, 50, {2.5, 1, 2.5, 2}},
        {"100 changes nothing", {5, 1, 4}, 100, {5, 1, 4}},
        {"beyond 100 changes nothing", {5, 1, 4}, 250, {5, 1, 4}},
        {"0 clips to the smallest", {5, 1, 4}, 0, {1, 1, 1}},
        {"below 0 clips to the smallest", {5, 1, 4}, -20, {1, 1, 1}},
        {"one value", {7}, 10, {7}},
        {"nothing", {}, 10, {}},
        {"NaN percentage changes nothing", {5, 1, 4}, kNaN, {5, 1, 4}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.values;
        clip_above_percentile(v, c.percent);
        EXPECT_EQ(v, c.clipped) << c.what;
    }
    // NaN stays where it is and takes no part in the percentile.
    std::vector<double> with_nan = {kNaN, 1, 3, 2, kNaN};
    clip_above_percentile(with_nan, 50);
    EXPECT_TRUE(std::isnan(with_nan[0]) && std::isnan(with_nan[4]));
    // The percentile is taken over {1, 3, 2} alone; its median 2 clips the 3.
    EXPECT_EQ((std::vector<double>{with_nan[1], with_nan[2], with_nan[3]}), (std::vector<double>{1, 2, 2}));
    std::vector<double> all_nan = {kNaN, kNaN};
    clip_above_percentile(all_nan, 50);
    EXPECT_TRUE(std::isnan(all_nan[0]) && std::isnan(all_nan[1]));
}

// The views on the first trace of every real file: the full band gives the trace back, and every series
// has a point for every sample (or bin).
TEST(SpectraViews, RealFiles) {
    const std::vector<std::filesystem::path> files = kelpie::test::real_segy_files();
    if (files.empty())
        GTEST_SKIP() << kelpie::test::no_real_segy_files();
    int checked = 0;
    for (const std::filesystem::path& file : files) {
        CSegyFileIn in;
        // Files that fail to open or hold no trace are skipped; checked below requires at least
        // one file to be used.
        if (!in.Open(file.string()) || in.m_nTraces < 1)
            continue;
        CSegyTrace trace(static_cast<std::int32_t>(in.GetSamples()));
        in.Read(trace, 0);
        const trace_samples s = samples_of(trace);
        const std::size_t n = s.samples.size();
        ASSERT_GT(s.interval_us, 0) << file;
        // The Nyquist frequency in Hz from the interval in microseconds: 1000 us gives 500 Hz.
        const double nyquist = 0.5e6 / s.interval_us;
        // A high cut at twice Nyquist with a 1 Hz taper passes every bin, so the filtered trace
        // must equal the input.
        const auto both = filtered_traces_view(s, {0, 2 * nyquist, 1});
        ASSERT_TRUE(both) << file;
        double peak = 0.0;
        for (double v : s.samples)
            peak = std::max(peak, std::fabs(v));
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(both->second.y[i], s.samples[i], 1e-9 * (1.0 + peak)) << file << " sample " << i;
        const auto spectrum = spectrum_view(s);
        ASSERT_TRUE(spectrum);
        // An odd sample count draws (n - 1) / 2 bins, matching integer n / 2.
        EXPECT_EQ(spectrum->first.y.size(), n / 2) << file;
        const auto env = clipped_envelope_view(s, {0, 2 * nyquist, 1}, 0.6, 99);
        ASSERT_TRUE(env);
        EXPECT_EQ(env->second.y.size(), n) << file;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
