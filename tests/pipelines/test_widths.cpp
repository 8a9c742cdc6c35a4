// Integer samples at full scale of every width, at lossless settings: each line comes back exactly, or the
// tool says that it scaled the samples and how far they may move, and they stay within that.
#include "engine_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace kelpie;
using namespace kelpie::test;

namespace {

// Samples and traces of the test lines: the worst content below is centred at position 96, and so at
// 160 = 257 - 1 - 96 when the line is reversed or turned on its way into the image; both are centres of
// the sixth level's high band.
constexpr int kSide = 257;

// +1, -1 or 0 per position: the signs of the weights of the filter that gives the sixth level's high band
// of the 5/3 transform, the band a coefficient grows most in (8.07 times the largest sample in 2-D).
std::vector<int> WorstSigns() {
    return worst_53_signs(kSide, 6, 96);
}

// The bound a note gives ("... within X of their values"), or -1 when no note gives one.
double NotedBound(const std::vector<std::string>& notes) {
    for (const std::string& n : notes)
        if (const auto at = n.find("come back within "); at != std::string::npos)
            return std::strtod(n.c_str() + at + 17, nullptr);
    return -1.0;
}

double LargestError(const std::string& source, const std::string& rebuilt) {
    CSegyFileIn a, b;
    EXPECT_TRUE(a.Open(source));
    EXPECT_TRUE(b.Open(rebuilt));
    EXPECT_EQ(a.m_nTraces, b.m_nTraces);
    CSegyTrace ta, tb;
    double error = 0.0;
    for (std::int32_t t = 0; t < a.m_nTraces; ++t) {
        a.Read(ta, -1);
        b.Read(tb, -1);
        for (std::uint32_t j = 0; j < ta.GetSamples(); ++j)
            error = std::max(error, std::fabs(ta[j] - tb[j]));
    }
    return error;
}

class Widths : public WithCodecs {};

} // namespace

// Every width from 2 to 32 bits, full scale of both signs, in the content that drives the reversible
// transform's coefficients highest. Up to 24 bits every sample comes back; wider lines are scaled, and
// the note and the scan report say within how much they come back.
TEST_F(Widths, FullScaleIntegersExactOrScaledWithATrueBound) {
    const std::vector<int> sign = WorstSigns();
    TempDir dir("widths");
    for (int width = 2; width <= 32; ++width)
        for (const int polarity : {1, -1}) {
            const std::string what = std::to_string(width) + " bits, " + (polarity > 0 ? "+" : "-");
            SCOPED_TRACE(what);
            // The positive full scale 2^(b-1) - 1 either way, or the negative one, -2^(b-1), with its
            // mirror clipped to the width. Near full scale rather than at it, so that scaled samples round
            // every way.
            const auto hi = static_cast<double>((std::int64_t{1} << (width - 1)) - 1);
            const double full = polarity > 0 ? hi : -hi - 1.0;
            const std::string src = dir / "line.sgy";
            WriteLine(src, 2, kSide, kSide, [&](int i, std::uint32_t j) {
                const int s = sign[static_cast<std::size_t>(i)] * sign[j];
                const double inside = std::min(hi, static_cast<double>((i * 31 + j * 17) % 97));
                const double v = polarity > 0 ? full - inside : full + inside;
                return s > 0 ? v : s < 0 ? std::min(-v, hi) : 0.0;
            });
            RecordingObserver seen;
            ConversionEngine e;
            e.observer = &seen;
            e.settings = LosslessSettings();
            const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
            ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
            ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
            const double error = LargestError(src, dir / "line_jp2.sgy");
            const double bound = NotedBound(seen.notes);
            if (width <= 24) {
                EXPECT_EQ(error, 0.0);
                EXPECT_LT(bound, 0.0) << "exact lines get no note";
                continue;
            }
            if (error == 0.0)
                continue;
            ASSERT_GT(bound, 0.0) << "samples moved by " << error << " without a note";
            EXPECT_LE(error, bound);
            // The scan report says the same before anything is encoded.
            ConversionEngine scan;
            scan.settings = e.settings;
            const auto report = scan.Update_Text_Box_with_Scan_info(src);
            ASSERT_TRUE(report);
            const std::string& note = seen.notes[0];
            EXPECT_NE(report->find(note.substr(note.find("come back within "))), std::string::npos)
                << *report;
        }
}

// A long line at 24-bit full scale, both ways, is coded without wavelet levels: it still gets its reduced
// thumbnail, and every sample comes back.
TEST_F(Widths, ThumbnailOfALineCodedWithoutLevels) {
    TempDir dir("widths_thumbnail");
    const std::string src = dir / "long.sgy";
    const double hi = 8388607.0;
    WriteLine(src, 2, 8, 4300, [hi](int i, std::uint32_t j) { return (i + j) % 2 ? hi : -hi - 1.0; });
    RecordingObserver seen;
    ConversionEngine e;
    e.observer = &seen;
    e.settings = LosslessSettings();
    e.settings.create_thumbnail = true;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors[0];
    EXPECT_TRUE(fs::exists(dir / "long.bmp"));
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    EXPECT_EQ(LargestError(src, dir / "long_jp2.sgy"), 0.0);
}
