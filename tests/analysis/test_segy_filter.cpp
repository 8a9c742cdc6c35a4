#include "analysis/segy_filter.h"

#include "../segy/dft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace kelpie;
using kelpie::test::DftHalfComplex;
using kelpie::test::RandomTrace;

namespace {

// Magnitudes of that DFT, mirrored.
std::vector<double> DftMagnitudes(const std::vector<double>& x) {
    const std::size_t n = x.size();
    const std::vector<double> h = DftHalfComplex(x);
    std::vector<double> r(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t b = std::min(k, n - k);
        r[k] = b == 0       ? std::fabs(h[0])
               : 2 * b == n ? std::fabs(h[n - 1])
                            : std::hypot(h[2 * b - 1], h[2 * b]);
    }
    return r;
}

// A cosine of `hz` sampled at 1 kHz: bin k of a 1000-sample trace lies at exactly k Hz.
std::vector<double> Cosine(double hz, std::size_t n = 1000, double amplitude = 1.0, double phase = 0.3) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 1000.0 + phase);
    return x;
}

// The gains of bins 0 ... n/2 read back from the half-complex layout, checking that both entries of a
// bin carry the same gain.
std::vector<double> BinGains(const segy_filter& f) {
    const auto c = f.coefficients();
    std::vector<double> g{c[0]};
    for (std::size_t k = 1; 2 * k - 1 < c.size(); ++k) {
        if (2 * k < c.size()) {
            EXPECT_EQ(c[2 * k - 1], c[2 * k]) << "bin " << k;
        }
        g.push_back(c[2 * k - 1]);
    }
    return g;
}

} // namespace

TEST(SegyFilter, AmplitudeSpectrumMatchesTheDftForEveryLengthParity) {
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 97u, 100u}) {
        const std::vector<double> x = RandomTrace(n, static_cast<unsigned>(n));
        segy_filter f;
        f.set_fft_number(static_cast<std::int32_t>(n));
        const std::vector<double> r = f.get_amplitude_spectrum(x);
        const std::vector<double> ref = DftMagnitudes(x);
        ASSERT_EQ(r.size(), n);
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_NEAR(r[k], ref[k], 1e-9 * (1.0 + ref[k])) << "n " << n << " bin " << k;
    }
    // The Nyquist term of an even length and the DC term, on signals with one bin each.
    segy_filter f;
    EXPECT_EQ(f.get_amplitude_spectrum(std::vector<double>{1, -1, 1, -1, 1, -1}),
              (std::vector<double>{0, 0, 0, 6, 0, 0}));
    EXPECT_EQ(f.get_amplitude_spectrum(std::vector<double>{2, 2, 2, 2, 2}),
              (std::vector<double>{10, 0, 0, 0, 0}));
}

TEST(SegyFilter, InverseUndoesForwardAndNoBandPassesEverything) {
    for (std::size_t n : {1u, 2u, 7u, 64u, 97u}) {
        const std::vector<double> x = RandomTrace(n, 7);
        segy_filter f;
        const std::vector<double> s = f.get_complex_amplitude_spectrum(x);
        ASSERT_EQ(s.size(), n);
        const std::vector<double> back = f.invert_complex_amplitude_spectrum(s);
        const std::vector<double> passed = f.filter(x);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(back[i], x[i], 1e-9) << n;
            EXPECT_NEAR(passed[i], x[i], 1e-9) << n;
        }
    }
}

// The band in bins: n = 8 with Nyquist 4 Hz puts bin k at k Hz, so every count is the frequency itself.
TEST(SegyFilter, BandCoefficientsByHand) {
    struct Case {
        const char* what;
        double lo, hi, taper;
        std::vector<double> gains; // bins 0 ... 4
    };
    const Case cases[] = {
        {"low cut 0 Hz passes DC", 0, 2, 1, {1, 1, 1, 0, 0}},
        {"both ramps", 2, 2, 2, {0, 0.5, 1, 0.5, 0}},
        {"ramps of one bin are steps", 2, 3, 1, {0, 0, 1, 1, 0}},
        {"taper under one bin: a rectangle", 1, 2, 0.9, {0, 1, 1, 0, 0}},
        {"taper 0: a rectangle", 1, 3, 0, {0, 1, 1, 1, 0}},
        {"high cut above Nyquist", 2, 100, 1, {0, 0, 1, 1, 1}},
        {"low cut above high cut", 3, 1, 2, {0, 0, 0.5, 0, 0}},
        {"negative taper narrows the band", 1, 3, -1, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        segy_filter f;
        f.set_fft_number(8);
        f.set_filter_parameters(c.lo, c.hi, 4.0, c.taper);
        EXPECT_EQ(BinGains(f), c.gains) << c.what;
        for (std::int64_t k = 0; k <= 4; ++k)
            EXPECT_EQ(TrapezoidGain(k, frequency_to_bins(c.lo, 4, 4.0), frequency_to_bins(c.hi, 4, 4.0),
                                    frequency_to_bins(c.taper, 4, 4.0)),
                      c.gains[static_cast<std::size_t>(k)])
                << c.what;
    }
    // Odd length: H = (n + 1) / 2 bins span the Nyquist frequency, and the last bin owns entries n-2, n-1.
    segy_filter odd;
    odd.set_fft_number(7);
    odd.set_filter_parameters(1, 2, 4.0, 1);
    EXPECT_EQ(BinGains(odd), (std::vector<double>{0, 1, 1, 0}));
}

TEST(SegyFilter, SinesInTheBandPassOutsideVanishAndOnTheTaperScale) {
    // Band 20-100 Hz with a 10 Hz taper at 1 kHz sampling.
    struct Case {
        double hz, gain;
    };
    const Case cases[] = {{50, 1.0}, {20, 1.0},  {100, 1.0}, {200, 0.0}, {5, 0.0},   {10, 0.0}, {15, 0.5},
                          {19, 0.9}, {105, 0.5}, {109, 0.1}, {110, 0.0}, {499, 0.0}, {0, 0.0}};
    segy_filter f;
    f.set_fft_number(1000);
    f.set_filter_parameters(20, 100, 500, 10);
    for (const Case& c : cases) {
        const std::vector<double> x = Cosine(c.hz);
        const std::vector<double> y = f.filter(x);
        ASSERT_EQ(y.size(), x.size());
        // Zero phase: the output is the input scaled, sample by sample.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], c.gain * x[i], 1e-9) << c.hz << " Hz, sample " << i;
    }
    // A mixture keeps only its in-band part.
    std::vector<double> mix = Cosine(50, 1000, 3.0);
    const std::vector<double> out_of_band = Cosine(300, 1000, 5.0, 1.1);
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] += out_of_band[i];
    const std::vector<double> y = f.filter(mix);
    const std::vector<double> want = Cosine(50, 1000, 3.0);
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-9);
}

TEST(SegyFilter, ImpulseResponseIsTheGainCurve) {
    for (std::int32_t n : {64, 63, 1000, 1001}) {
        segy_filter f;
        f.set_fft_number(n);
        f.set_filter_parameters(60, 250, 500, 40);
        std::vector<double> impulse(static_cast<std::size_t>(n), 0.0);
        impulse[static_cast<std::size_t>(n / 2)] = 1.0;
        const std::vector<double> r = f.get_amplitude_spectrum(f.filter(impulse));
        const std::int64_t half = (n + 1) / 2;
        const auto lo = frequency_to_bins(60, half, 500), hi = frequency_to_bins(250, half, 500),
                   taper = frequency_to_bins(40, half, 500);
        const std::vector<double> g = BinGains(f);
        for (std::int32_t k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(r[static_cast<std::size_t>(k)], TrapezoidGain(k, lo, hi, taper), 1e-12)
                << n << " bin " << k;
            EXPECT_EQ(g[static_cast<std::size_t>(k)], TrapezoidGain(k, lo, hi, taper)) << n << " bin " << k;
        }
    }
}

TEST(SegyFilter, LengthRuleRebuildsTablesAndKeepsTheBand) {
    segy_filter f;
    EXPECT_EQ(f.get_fft_number(), -1);
    f.set_fft_number(8);
    EXPECT_EQ(f.get_fft_number(), 8);
    f.set_filter_parameters(100, 200, 500, 50);

    // Another length: sized anew, band laid out for it exactly as a filter made for that length.
    const std::vector<double> x = Cosine(150, 1000);
    const std::vector<double> y = f.filter(x);
    EXPECT_EQ(f.get_fft_number(), 1000);
    segy_filter fresh;
    fresh.set_fft_number(1000);
    fresh.set_filter_parameters(100, 200, 500, 50);
    EXPECT_EQ(BinGains(f), BinGains(fresh));
    EXPECT_EQ(y, fresh.filter(x));

    // Every transform obeys the rule, back and forth.
    EXPECT_EQ(f.get_amplitude_spectrum(std::vector<double>(5, 1.0)).size(), 5u);
    EXPECT_EQ(f.get_fft_number(), 5);
    EXPECT_EQ(f.invert_complex_amplitude_spectrum(std::vector<double>(12, 0.0)).size(), 12u);
    EXPECT_EQ(f.get_fft_number(), 12);

    // A band given before any length waits for the first transform.
    segy_filter later;
    later.set_filter_parameters(100, 200, 500, 50);
    EXPECT_EQ(later.get_fft_number(), -1);
    EXPECT_EQ(later.filter(x), y);

    f.Deallocate();
    EXPECT_EQ(f.get_fft_number(), -1);
    EXPECT_TRUE(f.coefficients().empty());
    f.set_fft_number(-3);
    EXPECT_EQ(f.get_fft_number(), -1);
    f.set_fft_number(4);
    f.set_fft_number(6); // sized twice: the first tables are released, not leaked
    EXPECT_EQ(f.get_fft_number(), 6);
}

TEST(SegyFilter, EmptyAndOneSampleTraces) {
    segy_filter f;
    f.set_fft_number(0);
    EXPECT_EQ(f.get_fft_number(), 0);
    f.set_filter_parameters(0, 100, 500, 10);
    const std::vector<double> none;
    EXPECT_TRUE(f.get_amplitude_spectrum(none).empty());
    EXPECT_TRUE(f.get_complex_amplitude_spectrum(none).empty());
    EXPECT_TRUE(f.invert_complex_amplitude_spectrum(none).empty());
    EXPECT_TRUE(f.filter(none).empty());

    EXPECT_EQ(f.filter(std::vector<double>{3.0}), std::vector<double>{3.0}); // DC in the band
    EXPECT_EQ(f.get_amplitude_spectrum(std::vector<double>{-3.0}), std::vector<double>{3.0});
    f.set_filter_parameters(10, 100, 5, 0); // low cut at bin 2: DC stopped
    EXPECT_EQ(f.filter(std::vector<double>{3.0}), std::vector<double>{0.0});
    EXPECT_TRUE(f.filter(none).empty()); // and back to nothing
}

// Frequencies up to 1e9 Hz against a 15 Hz Nyquist frequency (32767 us sampling) and a long trace give
// bin counts far past 32 bits; whatever the values, the gains stay in [0, 1] and follow the band.
TEST(SegyFilter, BandsBeyondThirtyTwoBitsAndNonsenseValues) {
    const double nyquist = 0.5 * 1e6 / 32767;
    const std::int32_t n = 65534;
    struct Case {
        const char* what;
        double lo, hi, taper;
        double first, last; // gains of bin 0 and bin n/2
    };
    const Case cases[] = {
        {"high cut 1e9 Hz passes all from the low cut", 0, 1e9, 1, 1, 1},
        {"low cut 1e9 Hz stops all", 1e9, 1e9, 1, 0, 0},
        {"taper 1e9 Hz: ramps so wide the band is flat", 5, 6, 1e9, 1, 1},
    };
    for (const Case& c : cases) {
        segy_filter f;
        f.set_fft_number(n);
        f.set_filter_parameters(c.lo, c.hi, nyquist, c.taper);
        const std::vector<double> g = BinGains(f);
        EXPECT_NEAR(g.front(), c.first, 1e-6) << c.what;
        EXPECT_NEAR(g.back(), c.last, 1e-6) << c.what;
    }
    EXPECT_EQ(frequency_to_bins(1e9, 32767, nyquist), 2147352578000LL);
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {inf, -inf, nan, 1e300, -1e300, 0.0}) {
        for (double nyq : {nyquist, 0.0, -nyquist, nan, 1e-300}) {
            segy_filter f;
            f.set_fft_number(16);
            f.set_filter_parameters(v, v, nyq, v);
            f.set_filter_parameters(0, v, nyq, 1);
            f.set_filter_parameters(v, 4, nyq, v);
            for (double gain : f.coefficients())
                ASSERT_TRUE(gain >= 0.0 && gain <= 1.0) << v << " " << nyq;
        }
    }
}

// A prime length filters as GSL's transforms would, within GSL's own error (its generic pass for a
// prime factor misses by about 1e-10 of the largest entry).
TEST(SegyFilter, PrimeLengthFiltersAsGslWould) {
    const std::size_t n = 4001;
    segy_filter f;
    f.set_filter_parameters(20, 100, 500, 10);
    const std::vector<double> x = RandomTrace(n, 3), y = f.filter(x);
    std::vector<double> ref = x;
    std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> real(gsl_fft_real_wavetable_alloc(n));
    std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> hc(
        gsl_fft_halfcomplex_wavetable_alloc(n));
    std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> work(gsl_fft_real_workspace_alloc(n));
    gsl_fft_real_transform(ref.data(), 1, n, real.get(), work.get());
    for (std::size_t i = 0; i < n; ++i)
        ref[i] *= f.coefficients()[i];
    gsl_fft_halfcomplex_inverse(ref.data(), 1, n, hc.get(), work.get());
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(y[i], ref[i], 1e-8) << i;
}
