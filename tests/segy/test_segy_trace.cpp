/*
 * Tests the trace class: sample storage and indexing, scaling, padding, decimation, resampling,
 * statistics, integer conversion, time stamps, sidescan helpers and the FFT, IIR, Hilbert and
 * convolution filters. MakeTrace and Samples move plain vectors in and out of a trace, and the
 * band-pass tests compare the trace's FFTFilter against GSL's real transforms and an exact DFT,
 * using gains taken from a fresh trace's SetFilter table. Lengths that need_chirp_fft are checked
 * within tolerances scaled to the trace's peak, all others bit for bit. Gain tables set by
 * SetFilter persist in m_pFilter and are reused by later FFTFilter calls on the same trace.
 */
#include "segy/SegyTrace.h"
#include "segy/chirp_fft.h"

#include "dft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

using namespace kelpie;

namespace {

// Copies v through operator[] and sets only the header's interval and delay; an interval of 1000
// is the one the filter tests treat as a 500 Hz Nyquist.
CSegyTrace MakeTrace(const std::vector<double>& v, std::int16_t dt = 1000, std::int16_t delay = 0) {
    CSegyTrace t(static_cast<std::int32_t>(v.size()));
    for (std::uint32_t i = 0; i < v.size(); ++i)
        t[i] = v[i];
    t.m_pHeader->sample_interval = dt;
    t.m_pHeader->delay = delay;
    return t;
}

// GetSamples sizes the buffer so LoadTo can write the whole trace in one call.
std::vector<double> Samples(const CSegyTrace& t) {
    std::vector<double> v(t.GetSamples());
    t.LoadTo(v.data());
    return v;
}

// What a recorded trace looks like at 4 kHz: a DC offset, a slow drift, Ricker wavelets of falling
// amplitude and some noise.
std::vector<double> ReflectionTrace(std::size_t n, unsigned seed) {
    // The random trace supplies the noise term added at the end of each sample, so the seed fixes
    // the whole result.
    std::vector<double> x = test::RandomTrace(n, seed);
    const double pi = std::numbers::pi;
    const double duration = static_cast<double>(n) / 4000.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 4000.0;
        double v = 1500.0 + 400.0 * std::sin(2.0 * pi * 0.7 * t);
        for (int r = 1; r <= 6; ++r) {
            // Wavelet r peaks at 60 + 15r Hz and is centred at r/7 of the duration, so the six
            // wavelets spread across the trace; the next line adds the Ricker shape (1 -
            // 2a²)e^(-a²) at amplitude 20000/r.
            const double a = pi * (60.0 + 15.0 * r) * (t - duration * r / 7.0);
            v += 20000.0 / r * (1.0 - 2.0 * a * a) * std::exp(-a * a);
        }
        x[i] = v + 0.05 * x[i];
    }
    return x;
}

// The band-pass with the trace's own gains, through GSL's real transforms or the exact DFT.
std::vector<double> GslFiltered(std::vector<double> x, const double* gains) {
    const std::size_t n = x.size();
    // Each table is sized for n and freed by the unique_ptr through detail::GslDeleter.
    std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> real(gsl_fft_real_wavetable_alloc(n));
    std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> hc(
        gsl_fft_halfcomplex_wavetable_alloc(n));
    std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> work(gsl_fft_real_workspace_alloc(n));
    gsl_fft_real_transform(x.data(), 1, n, real.get(), work.get());
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= gains[i];
    gsl_fft_halfcomplex_inverse(x.data(), 1, n, hc.get(), work.get());
    return x;
}

// Same gains, same half-complex layout, but through the exact DFT reference instead of a fast
// transform.
std::vector<double> ExactFiltered(const std::vector<double>& x, const double* gains) {
    std::vector<double> h = test::DftHalfComplex(x);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] *= gains[i];
    return test::InverseDftHalfComplex(h);
}

// Largest absolute sample, used to scale the tolerances; an empty vector gives 0.
double Peak(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// The trace filtered by the 20-400 Hz band (taper 10 Hz, sampled at 4 kHz), against that band applied
// through the exact DFT with the gains a fresh trace of its length lays out. Lengths with a large prime
// factor go through the chirp transform, which meets the exact result to rounding; GSL's generic pass for
// such a factor misses it by up to about 2e-10 of the peak at these lengths, so the chirp meets GSL's
// result only to that. Other lengths keep GSL's result bit for bit.
void ExpectBandFilteredAsGslWould(const CSegyTrace& t, const std::vector<double>& x, const char* what) {
    const std::size_t n = x.size();
    // An all-zero trace of the same length at interval 250 (4 kHz) lays out the gains that the
    // tested trace should have used, which holds only if the table depends on length and interval
    // alone.
    CSegyTrace fresh = MakeTrace(std::vector<double>(n, 0.0), 250);
    fresh.SetFilter(20, 400, 10);
    // The pointer refers into fresh, which lives until the end of this function.
    const double* gains = fresh.m_pFilter;
    const std::vector<double> got = Samples(t), gsl = GslFiltered(x, gains);
    if (!needs_chirp_fft(n)) {
        EXPECT_EQ(got, gsl) << what << ", n " << n;
        return;
    }
    const std::vector<double> exact = ExactFiltered(x, gains);
    const double peak = Peak(x);
    for (std::size_t i = 0; i < n; ++i) {
        // ASSERT stops at the first bad sample so one failing length does not print thousands of
        // lines.
        ASSERT_NEAR(got[i], exact[i], 1e-14 * peak) << what << ", n " << n << " sample " << i;
        ASSERT_NEAR(got[i], gsl[i], 1e-9 * peak) << what << ", n " << n << " sample " << i;
    }
}

} // namespace

TEST(Trace, StorageAndIndexing) {
    CSegyTrace t(4);
    ASSERT_NE(t.m_pHeader, nullptr);
    EXPECT_EQ(t.m_pHeader->samples, 4);
    t[3] = 2.5;
    // Writes past the end are dropped and reads past the end give 0, for both the mutable and
    // const operator.
    t[4] = 9.0; // out of range: swallowed
    EXPECT_EQ(t[3], 2.5);
    EXPECT_EQ(t[4], 0.0);
    const CSegyTrace& c = t;
    EXPECT_EQ(c[100], 0.0);

    CSegyTrace same(4), other(5);
    same = t;
    EXPECT_EQ(same[3], 2.5);
    other[0] = 7.0;
    // Assignment copies only between traces of the same length; here other keeps its 7.
    other = t; // different length: unchanged
    EXPECT_EQ(other[0], 7.0);

    // A moved trace takes everything along, its additional (revision 2) headers too.
    CSegyTrace moved_from(4);
    moved_from[1] = 3.0;
    moved_from.m_extraHeaders.assign(240, 0x5A);
    // The move must also carry m_extraHeaders, checked byte for byte below.
    const CSegyTrace moved(std::move(moved_from));
    EXPECT_EQ(moved[1], 3.0);
    EXPECT_EQ(moved.m_extraHeaders, std::vector<unsigned char>(240, 0x5A));

    // ReAllocate sizes storage from the header's sample count, so the header is changed first.
    t.m_pHeader->samples = 6;
    t.ReAllocate();
    EXPECT_EQ(t.GetSamples(), 6u);
    EXPECT_EQ(t.m_nAllocated, 6);
    t.SetN(3);
    EXPECT_EQ(t.m_pHeader->samples, 3);
    // After Delete the header pointer is null and the trace no longer counts as allocated.
    t.Delete();
    EXPECT_EQ(t.m_pHeader, nullptr);
    EXPECT_FALSE(t.m_bAllocated);
}

TEST(Trace, ScalePadDecimate) {
    CSegyTrace t = MakeTrace({4, -8, 2});
    // Scale(k) divides by 2^k: 1 halves {4, -8, 2} to {2, -4, 1}, and -2 then multiplies by 4.
    t.Scale(1);
    EXPECT_EQ(Samples(t), (std::vector<double>{2, -4, 1}));
    t.Scale(-2);
    EXPECT_EQ(Samples(t), (std::vector<double>{8, -16, 4}));

    struct PadCase {
        int before, after;
        int delay_after;
    };
    // With interval 500 and delay 20, padding 10 samples in front gives 15 and padding 3 gives 18,
    // since 20 - 1.5 is stored as 18.
    for (const PadCase& c : {PadCase{10, 5, 15}, PadCase{3, 0, 18}}) {
        CSegyTrace p = MakeTrace(std::vector<double>(100, 1.0), 500, 20);
        p.Pad(c.before, c.after);
        EXPECT_EQ(p.GetSamples(), 100u + c.before + c.after);
        EXPECT_EQ(p.m_pHeader->samples, p.GetSamples());
        EXPECT_EQ(p.m_pHeader->delay, c.delay_after);
        EXPECT_EQ(p[static_cast<std::uint32_t>(c.before) - 1], 0.0);
        EXPECT_EQ(p[static_cast<std::uint32_t>(c.before)], 1.0);
    }

    // Decimate(3) keeps samples 0, 3 and 6 of ten and multiplies the interval, 250 to 750;
    // Decimate(1) changes nothing.
    CSegyTrace d = MakeTrace({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 250);
    d.Decimate(1);
    EXPECT_EQ(d.GetSamples(), 10u);
    d.Decimate(3);
    EXPECT_EQ(Samples(d), (std::vector<double>{0, 3, 6}));
    EXPECT_EQ(d.m_pHeader->sample_interval, 750);
}

TEST(Trace, ReSampleIsScaledFourierInterpolation) {
    CSegyTrace c = MakeTrace(std::vector<double>(100, 2.0), 1000);
    // Halving the interval doubles the count, 100 to 200, and the constant 2 comes back as 1: the
    // samples are not rescaled for the length change.
    c.ReSample(500.0);
    ASSERT_EQ(c.GetSamples(), 200u);
    EXPECT_EQ(c.m_pHeader->sample_interval, 500);
    for (double v : Samples(c))
        EXPECT_NEAR(v, 1.0, 1e-12);

    // A band-limited sine comes back at half amplitude on the finer grid.
    std::vector<double> s(100);
    for (int i = 0; i < 100; ++i)
        s[i] = std::sin(2 * std::numbers::pi * 5 * i / 100.0);
    CSegyTrace t = MakeTrace(s, 1000);
    t.ReSample(500.0);
    for (int i = 0; i < 200; ++i)
        EXPECT_NEAR(t[static_cast<std::uint32_t>(i)], 0.5 * std::sin(2 * std::numbers::pi * 5 * i / 200.0),
                    1e-9);
}

TEST(Trace, Statistics) {
    // GetMaxValue takes absolute values, so -3.5 wins; an empty trace gives 0.
    EXPECT_EQ(MakeTrace({1, -3.5, 2}).GetMaxValue(), 3.5);
    EXPECT_EQ(CSegyTrace().GetMaxValue(), 0.0);
    // A constant trace gives the 9.9e30 value; for {0, 0.5, 0.25} the smaller of the neighbour
    // differences 0.5 and 0.25 is returned.
    EXPECT_EQ(MakeTrace({1, 1, 1}).GetMinDerivative(), 9.9e30);
    EXPECT_EQ(MakeTrace({0, 0.5, 0.25}).GetMinDerivative(), 0.25);

    std::array<std::int32_t, 32> bins{};
    // Bin k counts magnitudes in [2^(k-1), 2^k) and bin 0 those below 1: 0.7, 1, 3.9 and both
    // fours land in bins 0, 1, 2 and 3.
    MakeTrace({0.7, 1, 3.9, 4, -4, 3e9}).Histogram(bins.data(), 0);
    EXPECT_EQ(bins[0], 1);
    EXPECT_EQ(bins[1], 1);
    EXPECT_EQ(bins[2], 1);
    EXPECT_EQ(bins[3], 2);
    EXPECT_EQ(bins[31], 1); // beyond 2^31: the top bin
    // A null bin array is accepted without writing.
    MakeTrace({1}).Histogram(nullptr, 0);

    struct Pct {
        double fraction, expected;
    };
    // Of 100 counts, 10 sit in the first bin, so 5% falls there while 50% and 100% reach the last
    // bin and give the maximum 3.0.
    const std::int32_t counts[] = {10, 0, 0, 90};
    for (const Pct& p : {Pct{0.05, 1.0}, Pct{0.5, 3.0}, Pct{1.0, 3.0}})
        EXPECT_DOUBLE_EQ(CSegyTrace::Percentile(counts, 4, 3.0, p.fraction), p.expected) << p.fraction;

    std::array<std::int32_t, 5> stack{};
    // A sample goes to bin |v|·(bins - 1)/max: 1 goes to 1·4/4 = 1, and 4 and -4 both to bin 4.
    MakeTrace({0, 1, 2, 4, -4}).StackHistogram(stack.data(), 5, 4.0);
    EXPECT_EQ(stack, (std::array<std::int32_t, 5>{1, 1, 1, 0, 2}));
    std::array<std::int32_t, 5> zero{};
    MakeTrace({0, 0}).StackHistogram(zero.data(), 5, 0.0); // all-zero data: bin 0, no division by zero
    EXPECT_EQ(zero[0], 2);
}

TEST(Trace, LoadToSaturatesAndTruncates) {
    CSegyTrace t = MakeTrace({2.9, -2.9, 40000.0, 1e12, -1e12});
    std::array<std::int32_t, 5> i32{};
    std::array<std::int16_t, 5> i16{};
    // The int32 conversion truncates toward zero (2.9 to 2) and clamps ±1e12 to the type's limits.
    t.LoadTo(i32.data());
    t.LoadTo(i16.data());
    EXPECT_EQ(i32, (std::array<std::int32_t, 5>{2, -2, 40000, 2147483647, -2147483647 - 1}));
    // In 16 bits 40000 comes out as -25536, that is 40000 - 65536.
    EXPECT_EQ(i16[2], -25536);
    const std::int16_t in[] = {1, -2, 3, 4, 5};
    t.LoadFrom(in);
    EXPECT_EQ(t[1], -2.0);
}

TEST(Trace, TimeStamps) {
    CSegyTrace t(1);
    t.m_pHeader->year = 2010;
    t.m_pHeader->day = 1;
    std::tm jan1{};
    // tm_year counts from 1900, and tm_isdst -1 lets mktime settle daylight saving, so midnight is
    // local time as ReadTime reads it.
    jan1.tm_year = 110;
    jan1.tm_mday = 1;
    jan1.tm_isdst = -1;
    const auto midnight = static_cast<std::int64_t>(std::mktime(&jan1));
    EXPECT_EQ(t.ReadTime(), midnight);
    t.m_pHeader->day = 32;
    t.m_pHeader->hour = 1;
    t.m_pHeader->minute = 2;
    t.m_pHeader->second = 3;
    // Day 32 is 31 days after day 1, and 1:02:03 adds 3723 seconds.
    EXPECT_EQ(t.ReadTime(), midnight + 31 * 86400 + 3723);

    const std::time_t when = static_cast<std::time_t>(midnight + 86400 * 40 + 3600 * 5 + 7);
    CSegyTrace s(1);
    s.m_pHeader->millisecond = 500;
    // 40 days and 5 h 7 s after 1 January gives day 41; SaveTime also clears the millisecond
    // field.
    s.SaveTime(&when);
    EXPECT_EQ(s.m_pHeader->year, 2010);
    EXPECT_EQ(s.m_pHeader->day, 41);
    EXPECT_EQ(s.m_pHeader->millisecond, 0);
    EXPECT_EQ(s.ReadTime(), static_cast<std::int64_t>(when));
}

TEST(Trace, Sidescan) {
    CSegyTrace port = MakeTrace({1, 2, 3}), starboard = MakeTrace({4, 5, 6});
    CSegyTrace both(6);
    // The port half is written reversed ahead of the starboard half; the lengths must add up to
    // the target's, so 3 + 2 against 6 fails below.
    ASSERT_TRUE(both.FlipSidescan(port, starboard));
    EXPECT_EQ(Samples(both), (std::vector<double>{3, 2, 1, 4, 5, 6}));
    CSegyTrace shorter = MakeTrace({1, 2});
    EXPECT_FALSE(both.FlipSidescan(port, shorter));

    // Each half loses one constant: the smallest value of its low-passed copy.
    std::vector<double> v(400);
    for (int i = 0; i < 400; ++i)
        v[i] = (i < 200 ? 10.0 : 30.0) + ((i % 50) == 25 ? 5.0 : 0.0);
    CSegyTrace s = MakeTrace(v, 100);
    s.SideScanShift(true);
    // Each half's subtracted constant is read off its first sample and must hold for every sample
    // of that half.
    const double floor1 = v[0] - s[0], floor2 = v[200] - s[200];
    EXPECT_GT(floor1, 0.0);
    EXPECT_LE(floor1, 10.0);
    EXPECT_GT(floor2, floor1);
    for (std::uint32_t i = 0; i < 400; ++i)
        EXPECT_NEAR(v[i] - s[i], i < 200 ? floor1 : floor2, 1e-12) << i;
}

TEST(Filter, GainTableIsTrapezoid) {
    // 1000 samples at interval 1000 give bins 1 Hz apart, so bin numbers equal frequencies.
    CSegyTrace t = MakeTrace(std::vector<double>(1000, 0.0), 1000);
    t.SetFilter(50, 100, 20);
    // Bin b's real part sits at 2b - 1 in half-complex order; m_pFilter[80] is bin 40's imaginary
    // part and carries the same gain.
    auto gain = [&](int bin) { return t.m_pFilter[2 * bin - 1]; };
    // The low ramp runs from 30 to 50 Hz (0.5 at 40) and the high ramp from 100 to 120 Hz (0.5 at
    // 110).
    EXPECT_EQ(gain(29), 0.0);
    EXPECT_DOUBLE_EQ(gain(40), 0.5);
    EXPECT_DOUBLE_EQ(t.m_pFilter[80], 0.5);
    EXPECT_EQ(gain(50), 1.0);
    EXPECT_EQ(gain(100), 1.0);
    EXPECT_DOUBLE_EQ(gain(110), 0.5);
    EXPECT_EQ(gain(121), 0.0);

    // With Nyquist at 500 Hz a low corner of 600 is dropped, so DC passes.
    t.SetFilter(600, 100, 0); // a low corner above Nyquist is ignored
    EXPECT_EQ(t.m_pFilter[0], 1.0);
    t.SetFilter(0, 0, 0); // high 0 keeps bins 0 and 1
    EXPECT_EQ(t.m_pFilter[1], 1.0);
    EXPECT_EQ(t.m_pFilter[3], 0.0);
    t.SetFilter(1e12, 1e12, 1e12); // bin counts past 32 bits saturate: a low corner past Nyquist, all pass
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(t.m_pFilter[k], 1.0) << k;
}

TEST(Filter, FFTFilterPassesAndRecordsTheBand) {
    std::vector<double> v(256);
    for (int i = 0; i < 256; ++i)
        v[i] = std::sin(i * 0.3) + 0.5 * std::cos(i * 1.1) + 0.1;
    CSegyTrace all = MakeTrace(v, 1000);
    // All-pass with no taper returns the input, and the high cut recorded in the header is clamped
    // to the 500 Hz Nyquist.
    all.FFTFilter(nullptr, 0, 0, 1e9, 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(all[static_cast<std::uint32_t>(i)], v[i], 1e-12);
    EXPECT_EQ(all.m_pHeader->high_cut_freq, 500);

    CSegyTrace band = MakeTrace(v, 1000);
    band.FFTFilter(nullptr, 0, 50.7, 100, 5);
    // The header keeps 50.7 truncated to 50.
    EXPECT_EQ(band.m_pHeader->low_cut_freq, 50);
    EXPECT_EQ(band.m_pHeader->low_cut_slope, 5);
    // Gains stay from the first call until SetFilter changes them.
    band.FFTFilter(nullptr, 0, 0, 500, 0);
    EXPECT_DOUBLE_EQ(band.m_dLowCut, 50.7);
}

TEST(Filter, LargePrimeFactorLengthsFilterAsTheExactTransform) {
    struct Case {
        std::uint32_t n;
        bool chirp;
    };
    // The first five lengths need the chirp transform and the last three do not, checked by the
    // first assertion.
    const Case cases[] = {{997, true},  {1501, true},  {3001, true},  {4001, true},
                          {8002, true}, {1000, false}, {1500, false}, {4000, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(needs_chirp_fft(c.n), c.chirp) << c.n;
        for (const bool recorded : {false, true}) {
            const std::vector<double> x = recorded ? ReflectionTrace(c.n, c.n) : test::RandomTrace(c.n, c.n);
            CSegyTrace t = MakeTrace(x, 250);
            t.FFTFilter(nullptr, 0, 20, 400, 10);
            ExpectBandFilteredAsGslWould(t, x, recorded ? "recorded" : "random");
            // A second trace through the same tables.
            const std::vector<double> y = test::RandomTrace(c.n, c.n + 1);
            t.LoadFrom(y.data());
            t.FFTFilter(nullptr, 0, 20, 400, 10);
            ExpectBandFilteredAsGslWould(t, y, "second");
        }
    }
}

// The tables are made for one length and move with the trace; a trace whose length changes gets new
// ones of the kind its new length needs.
TEST(Filter, TablesFollowTheLength) {
    struct Case {
        std::uint32_t n;
        std::int32_t pad; // samples added at the end after the first filtering
    };
    // A pad changes the length after the tables were built, so the second filtering must build
    // tables for the new length, for example 997 becoming 1001.
    const Case cases[] = {{4001, 0}, {4000, 0}, {4001, 1}, {4000, 1}, {997, 4}};
    for (const Case& c : cases) {
        CSegyTrace first = MakeTrace(test::RandomTrace(c.n, 9), 250);
        first.FFTFilter(nullptr, 0, 20, 400, 10);
        // The filtered trace is moved so its tables travel with it into t.
        CSegyTrace t(std::move(first));
        t.Pad(0, c.pad);
        const std::vector<double> x = test::RandomTrace(t.GetSamples(), 10);
        t.LoadFrom(x.data());
        t.FFTFilter(nullptr, 0, 20, 400, 10);
        ExpectBandFilteredAsGslWould(t, x, c.pad ? "padded" : "moved");
    }
}

TEST(Filter, DegenerateInputsAreSafe) {
    const std::vector<double> v{1, 2, 3, 4};
    // An interval of 0 leaves both filters without a sample rate; the samples come back unchanged.
    CSegyTrace no_dt = MakeTrace(v, 0);
    no_dt.FFTFilter(nullptr, 0, 0, 100, 0);
    no_dt.IirFilter(nullptr, 0, 0, 100);
    EXPECT_EQ(Samples(no_dt), v);

    CSegyTrace neg_taper = MakeTrace(v, 1000);
    // A negative taper acts as 0, so 0 to 1e9 Hz passes everything.
    neg_taper.FFTFilter(nullptr, 0, 0, 1e9, -5.0); // treated as taper 0: an all-pass band
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(neg_taper[i], v[i], 1e-12);

    CSegyTrace one = MakeTrace({5}, 1000);
    one.IirFilter(nullptr, 0, 0, 100);
    EXPECT_EQ(one[0], 5.0);
    double two[2] = {1, 1};
    // An external buffer of one sample is left as it was.
    one.IirFilter(two, 1, 0, 100);
    EXPECT_EQ(two[0], 1.0);
}

TEST(Filter, IirSettles) {
    struct Case {
        double low, expected;
    };
    // On a constant 3, low 0 keeps DC and settles back to 3 by the last sample; low 10 removes it.
    for (const Case& c : {Case{0, 3.0}, Case{10, 0.0}}) {
        CSegyTrace t = MakeTrace(std::vector<double>(4000, 3.0), 1000);
        t.IirFilter(nullptr, 0, c.low, 200);
        EXPECT_NEAR(t[3999], c.expected, 1e-6) << c.low;
    }
}

TEST(Filter, HilbertAndEnvelope) {
    std::vector<double> impulse(61, 0.0), out(61);
    impulse[30] = 1.0;
    // The response is antisymmetric around the impulse at 30: odd offsets carry values of opposite
    // sign, and even offsets, the centre included, are zero.
    CSegyTrace::hilbert(61, impulse.data(), out.data());
    EXPECT_NEAR(out[31], -0.635016, 1e-6);
    EXPECT_NEAR(out[29], 0.635016, 1e-6);
    EXPECT_EQ(out[30], 0.0);
    EXPECT_EQ(out[32], 0.0);
    EXPECT_NEAR(out[59], -0.0018115, 1e-7);

    CSegyTrace zero = MakeTrace(std::vector<double>(50, 0.0));
    zero.Envelope(1.0);
    EXPECT_EQ(zero.GetMaxValue(), 0.0);

    // The envelope of a slow cosine sits near its amplitude away from the ends.
    std::vector<double> v(400);
    for (int i = 0; i < 400; ++i)
        v[i] = 2.0 * std::cos(2 * std::numbers::pi * 0.1 * i);
    CSegyTrace e = MakeTrace(v);
    // A cosine of amplitude 2 with argument 2.0 gives an envelope near 4 at the middle, away from
    // edge effects.
    e.Envelope(2.0);
    EXPECT_NEAR(e[200], 4.0, 0.2);
}

TEST(Filter, ConvolutionWithFirstIndices) {
    const double x[] = {1, 2};
    const double y[] = {1, 1, 1};
    double z[4];
    // Lengths and first indices for x, y and z: the full convolution of {1, 2} with {1, 1, 1} is
    // {1, 3, 3, 2}.
    conv(2, 0, x, 3, 0, y, 4, 0, z);
    EXPECT_EQ((std::vector<double>(z, z + 4)), (std::vector<double>{1, 3, 3, 2}));
    double w[2] = {9, 9};
    // With x starting at -1, z(0) = x(-1)y(1) + x(0)y(0) = 1 + 2 = 3, and z(1) = 2 + 1 = 3.
    conv(2, -1, x, 3, 0, y, 2, 0, w); // x(-1)=1, x(0)=2
    EXPECT_EQ(w[0], 3.0);
    // An output length of 0 writes nothing, so w[1] keeps the 3 from the call above.
    conv(2, 0, x, 3, 0, y, 0, 0, w);
    EXPECT_EQ(w[1], 3.0);
}
