/*
 * Checks cumulative_histogram_curve against hand-worked point lists, a 10000-bin histogram, empty
 * and tiny inputs, sums past 32 bits, and a file written by CSegyFileOut and pre-scanned by
 * CSegyFileIn. Point i has y equal to the percentage of samples in bins below i. The fraction sets
 * how many points are kept, at least two and at most one per bin.
 */
#include "analysis/histogram_curve.h"
#include "segy/SegyFile.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

using namespace kelpie;

namespace {
struct Point {
    double x, y;
};
} // namespace

TEST(HistogramCurve, PointsByHand) {
    // Six bins, ten samples: cumulative shares 20, 30, 40, 40, 80, 100 %.
    const std::vector<std::int32_t> counts = {2, 1, 1, 0, 4, 2};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double fraction;
        std::vector<Point> points;
    };
    // Each x is (i + 1) / 6 except the first at 0; each y sums the bins below: point 5 adds bins 0
    // to 4, 8 of 10 samples, 80 %.
    const std::vector<Point> all = {{0, 0},        {2 / 6.0, 20}, {3 / 6.0, 30},
                                    {4 / 6.0, 40}, {5 / 6.0, 40}, {1, 80}};
    const Case cases[] = {
        {"half: m = trunc(6 * 0.5 + 1) = 4", 0.5, {all.begin(), all.begin() + 4}},
        {"just under a point", 0.4999, {all.begin(), all.begin() + 3}},
        {"fraction 0: two points", 0.0, {all.begin(), all.begin() + 2}},
        {"negative: two points", -3.0, {all.begin(), all.begin() + 2}},
        {"not a number: as 0", std::numeric_limits<double>::quiet_NaN(), {all.begin(), all.begin() + 2}},
        {"fraction 1: every bin but the last", 1.0, all},
        {"beyond 1: held to the bins", 7.5, all},
        {"infinite: held to the bins", inf, all},
    };
    for (const Case& c : cases) {
        const chart_series s = cumulative_histogram_curve(counts, c.fraction);
        ASSERT_EQ(s.x.size(), c.points.size()) << c.what;
        ASSERT_EQ(s.y.size(), c.points.size()) << c.what;
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            EXPECT_DOUBLE_EQ(s.x[i], c.points[i].x) << c.what << " point " << i;
            EXPECT_DOUBLE_EQ(s.y[i], c.points[i].y) << c.what << " point " << i;
        }
    }
}

TEST(HistogramCurve, TenThousandBins) {
    std::vector<std::int32_t> counts(10000, 3);
    // 30003 + 9999 * 3 = 60000 samples in all.
    counts[0] = 30003; // total 60,000
    const chart_series half = cumulative_histogram_curve(counts, 0.5);
    // trunc(10000 * 0.5 + 1) = 5001 points; the last has x = 5001 / 10000 and sums bins 0 to 4999.
    ASSERT_EQ(half.x.size(), 5001u);
    EXPECT_DOUBLE_EQ(half.x.back(), 0.5001);
    EXPECT_DOUBLE_EQ(half.y[1], 100.0 * 30003 / 60000);
    EXPECT_DOUBLE_EQ(half.y.back(), 100.0 * (30003 + 3 * 4999) / 60000);
    for (std::size_t i = 1; i < half.x.size(); ++i)
        ASSERT_GT(half.x[i], half.x[i - 1]); // kept ascending, as the chart needs

    const chart_series whole = cumulative_histogram_curve(counts, 1.0);
    ASSERT_EQ(whole.x.size(), 10000u);
    EXPECT_EQ(whole.x.back(), 1.0);
    // y of the last point sums bins 0 to 9998, leaving out the last bin's 3 samples.
    EXPECT_DOUBLE_EQ(whole.y.back(), 100.0 * (60000 - 3) / 60000); // the top bin is never summed
}

TEST(HistogramCurve, NothingCountedOrTooFewBins) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> counts;
    };
    const Case cases[] = {
        {"no sample counted", std::vector<std::int32_t>(10000, 0)},
        {"no bins", {}},
        {"one bin", {12}},
    };
    for (const Case& c : cases) {
        const chart_series s = cumulative_histogram_curve(c.counts, 0.5);
        // A zero total or fewer than two bins yields no curve at all.
        EXPECT_TRUE(s.x.empty() && s.y.empty()) << c.what;
    }
    // Counts near the 32-bit limit do not overflow the sum.
    const std::vector<std::int32_t> big = {std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::max(), 0};
    const chart_series s = cumulative_histogram_curve(big, 1.0);
    ASSERT_EQ(s.y.size(), 3u);
    // The two counts sum to about 4.3e9, past int32, yet each is exactly half.
    EXPECT_DOUBLE_EQ(s.y[1], 50.0);
    EXPECT_DOUBLE_EQ(s.y[2], 100.0);
}

// A line of silent traces through the pre-scan: every sample lies in bin 0, the clip ratio is 1, and
// the curve jumps to 100 % at once and stays there.
TEST(HistogramCurve, SilentTracesThroughThePreScan) {
    const kelpie::test::temp_folder folder("analysis");
    const std::string path = folder.file("silent.sgy");
    {
        CSegyFileOut out;
        ASSERT_TRUE(out.Open(path));
        out.m_bSwap = true;
        // The format is set before WriteHeader, which reads it to choose how samples are encoded.
        out.m_pTapeHeader->format = 5;
        std::memset(out.m_pTapeHeader->text, 0x40, 3200);
        out.SetSamples(50);
        out.SetSampleInterval(1000);
        out.WriteHeader();
        for (int i = 0; i < 4; ++i) {
            // The trace's sample values are not set by the test.
            CSegyTrace t(50);
            t.m_pHeader->sample_interval = 1000;
            out.Write(t);
        }
        out.Close();
    }
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    ASSERT_TRUE(in.PreScan(false, 0.99));
    const chart_series s = cumulative_histogram_curve(
        {in.m_pHistogram, static_cast<std::size_t>(in.m_nHistogramBins)}, in.m_dClipRatio);
    ASSERT_EQ(s.x.size(), static_cast<std::size_t>(in.m_nHistogramBins));
    // The first point sums no bins, so it stays at 0 while every later point includes bin 0 and
    // sits at 100.
    EXPECT_EQ(s.y[0], 0.0);
    for (std::size_t i = 1; i < s.y.size(); ++i)
        ASSERT_EQ(s.y[i], 100.0) << i;
    std::filesystem::remove(path);
}
