// SEG-Y -> JP2 -> SEG-Y through the real codec programs.
#include "engine_test_support.h"

#include "jp2/codestream_digests.h"
#include "jp2/codestream_info.h"
#include "pipelines/header_transcription.h"
#include "segy/SampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace kelpie;
using namespace kelpie::test;

namespace {

class EngineRoundTrip : public WithCodecs {};

std::uint16_t BE16(const std::vector<unsigned char>& b, std::size_t off, bool big) {
    return big ? static_cast<std::uint16_t>((b[off] << 8) | b[off + 1])
               : static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// Header bytes (1-based ranges) a rebuild may change: the documented replacements and what a read repairs.
bool ReplaceableBinaryByte(std::size_t pos) {
    return (pos >= 3213 && pos <= 3214) || (pos >= 3217 && pos <= 3224) || (pos >= 3227 && pos <= 3230);
}

struct Compared {
    std::size_t traces = 0;
    double max_error = 0.0;     // beyond the rounding of the output format
    double max_raw_error = 0.0; // as it stands
    double max_amplitude = 0.0;
    bool integer_valued = true; // every source sample a whole number
};

// Compares headers byte for byte (textual and extended textual headers whole, binary and trace headers
// allowing the replacements) and returns the largest sample errors.
Compared CompareFiles(const std::string& source, const std::string& rebuilt, const std::string& what) {
    Compared c;
    const auto a = Slurp(source), b = Slurp(rebuilt);
    EXPECT_EQ(a.size(), b.size()) << what;
    if (a.size() != b.size() || a.size() < 3600)
        return c;
    for (std::size_t i = 3200; i < 3600; ++i)
        if (a[i] != b[i] && !ReplaceableBinaryByte(i + 1))
            ADD_FAILURE() << what << ": binary header byte " << i + 1;
    CSegyFileIn in, out;
    EXPECT_TRUE(in.Open(source)) << what;
    EXPECT_TRUE(out.Open(rebuilt)) << what;
    EXPECT_EQ(in.m_nTraces, out.m_nTraces) << what;
    const auto text_end = static_cast<std::size_t>(in.GetLayout().data_start);
    for (std::size_t i = 0; i < text_end; ++i)
        if (a[i] != b[i] && (i < 3200 || i >= 3600)) {
            ADD_FAILURE() << what << ": textual header byte " << i + 1;
            break;
        }
    const bool big = in.m_bSwap;
    const std::int64_t len = in.m_nTraceLength;
    for (std::int32_t t = 0; t < in.m_nTraces; ++t) {
        const std::size_t o = text_end + static_cast<std::size_t>(t * len);
        for (std::size_t i = 0; i < 240; ++i) {
            if (a[o + i] == b[o + i])
                continue;
            const std::size_t pos = i + 1;
            const std::size_t field = pos - ((pos - 1) % 2); // first byte of the 16-bit field
            const std::uint16_t src = BE16(a, o + field - 1, big);
            const bool ok =
                (field == 29 && src == 0) || (field == 89 && src == 0) || field == 115 || field == 117;
            if (!ok)
                ADD_FAILURE() << what << ": trace " << t << " header byte " << pos;
        }
    }
    CSegyTrace ta, tb;
    for (std::int32_t t = 0; t < in.m_nTraces; ++t) {
        in.Read(ta, -1);
        out.Read(tb, -1);
        EXPECT_EQ(ta.GetSamples(), tb.GetSamples()) << what;
        for (std::uint32_t j = 0; j < std::min(ta.GetSamples(), tb.GetSamples()); ++j) {
            // IBM floats keep 21 to 24 significant bits: the output format's own rounding.
            c.max_error =
                std::max(c.max_error, std::fabs(ta[j] - tb[j]) - std::fabs(ta[j]) * std::ldexp(1.0, -20));
            c.max_raw_error = std::max(c.max_raw_error, std::fabs(ta[j] - tb[j]));
            c.max_amplitude = std::max(c.max_amplitude, std::fabs(ta[j]));
            c.integer_valued = c.integer_valued && ta[j] == std::nearbyint(ta[j]);
        }
        ++c.traces;
    }
    return c;
}

// Eight IEEE-float traces of 64 samples at 1 ms, each sample from `value`.
void WriteFloatLine(const std::string& path, const std::function<double(std::uint32_t)>& value) {
    WriteLine(path, 5, 8, 64, [&](int, std::uint32_t j) { return value(j); });
}

// A smooth, not integer-valued wavefield, the same in every test.
double Wave(int i, std::uint32_t j) {
    return 900.0 * std::sin(0.05 * j + 0.3 * i) * std::exp(-0.004 * j) + 7.25 * std::cos(1.7 * j);
}

// Ten 16-bit traces of 120 samples at the file's interval `dt`; `edit` sets each trace's header.
void WriteShortLine(const std::string& path, std::int16_t dt,
                    const std::function<void(int, SegyHeaderType&)>& edit) {
    CSegyFileOut out;
    ASSERT_TRUE(out.Open(path));
    out.m_pTapeHeader->format = 3;
    out.SetSamples(120);
    out.SetSampleInterval(dt);
    for (int i = 0; i < 10; ++i) {
        CSegyTrace t(120);
        edit(i, *t.m_pHeader);
        for (std::uint32_t j = 0; j < 120; ++j)
            t[j] = static_cast<double>((i * 37 + static_cast<int>(j) * 11) % 200) - 100.0;
        out.Write(t);
    }
}

// The largest sample error of `rebuilt` against `source`, relative to the source's largest amplitude.
double RelativeError(const std::string& source, const std::string& rebuilt) {
    CSegyFileIn a, b;
    EXPECT_TRUE(a.Open(source));
    EXPECT_TRUE(b.Open(rebuilt));
    CSegyTrace ta, tb;
    double error = 0.0, max = 0.0;
    for (std::int32_t t = 0; t < a.m_nTraces; ++t) {
        a.Read(ta, -1);
        b.Read(tb, -1);
        for (std::uint32_t j = 0; j < ta.GetSamples(); ++j) {
            error = std::max(error, std::fabs(ta[j] - tb[j]));
            max = std::max(max, std::fabs(ta[j]));
        }
    }
    return max > 0.0 ? error / max : 0.0;
}

} // namespace

// Lossless settings: every header byte comes back (apart from the documented replacements), whole
// numbers exactly, other data within 2^-(b-1) of the largest amplitude plus the output format's rounding.
void ExpectLossless(const std::string& source, const TempDir& dir) {
    SCOPED_TRACE(fs::path(source).filename().string());
    RecordingObserver seen;
    ConversionEngine e;
    e.observer = &seen;
    e.settings.compression_ratio = 100;
    e.settings.reversible = true;
    e.settings.max_bits_per_sample = 24;
    const auto jp2 = e.convert_segy_to_jp2(source, dir.path.string());
    ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
    const int b =
        e.jp2->FileInfo->jpeg2000_compression_parameters->number_of_significant_bits_in_input_stream;
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    const std::string rebuilt = dir / (fs::path(*jp2).stem().string() + "_jp2.sgy");
    const Compared c = CompareFiles(source, rebuilt, fs::path(source).filename().string());
    EXPECT_GT(c.traces, 0u);
    if (c.integer_valued && c.max_amplitude < std::ldexp(1.0, 23))
        EXPECT_EQ(c.max_raw_error, 0.0) << "b " << b;
    else
        EXPECT_LE(c.max_error, std::ldexp(c.max_amplitude, 1 - b)) << "b " << b;
}

TEST_F(EngineRoundTrip, RealFilesLosslessRebuildEveryHeaderAndSample) {
    const auto files = real_segy_files();
    if (files.empty())
        GTEST_SKIP() << no_real_segy_files();
    TempDir dir("real_lossless");
    for (const fs::path& f : files)
        ExpectLossless(f.string(), dir);
}

TEST_F(EngineRoundTrip, GeneratedFilesLosslessInEveryFormatAndByteOrder) {
    TempDir dir("generated_lossless");
    for (const std::int32_t format : {1, 2, 3, 5, 8})
        for (const bool big : {true, false}) {
            SyntheticLineOptions o;
            o.traces = 24;
            o.samples = 200;
            o.format = format;
            o.big_endian = big;
            o.ebcdic = big;
            const std::string path =
                dir / ("line_" + std::to_string(format) + (big ? "_be" : "_le") + ".sgy");
            ASSERT_TRUE(WriteSyntheticLine(path, o));
            ExpectLossless(path, dir);
        }
}

TEST_F(EngineRoundTrip, SamplesOnACommonStepCodedAsTheirMultiples) {
    TempDir dir("step");
    struct Case {
        const char* name;
        int format;
        std::function<double(int, std::uint32_t)> value;
        double step;
        int bits; // at default settings
    };
    const Case cases[] = {
        // 16-bit samples using only their top five bits, as some sub-bottom profilers write them.
        {"top_bits", 3,
         [](int i, std::uint32_t j) { return 2048.0 * std::round(15.0 * std::sin(0.1 * j + i)); }, 2048.0, 5},
        {"ibm_integers", 1, [](int i, std::uint32_t j) { return std::round(Wave(i, j) * 100.0); }, 1.0, 18},
        {"ieee_quarters", 5, [](int i, std::uint32_t j) { return std::round(Wave(i, j) * 4.0) / 4.0; }, 0.25,
         13},
        {"multiples_of_three", 2, [](int i, std::uint32_t j) { return 3.0 * std::round(Wave(i, j)); }, 3.0,
         11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".sgy");
        WriteLine(path, c.format, 12, 300, c.value);
        ConversionEngine e;
        ASSERT_TRUE(e.convert_segy_to_jp2(path, dir.path.string()));
        const auto& cp = *e.jp2->FileInfo->jpeg2000_compression_parameters;
        EXPECT_EQ(cp.transform_gain, 1.0 / c.step);
        EXPECT_EQ(cp.number_of_significant_bits_in_input_stream, c.bits);
        EXPECT_EQ(cp.number_of_bits_per_sample_in_encoding, static_cast<float>(c.bits * 10 / 100.0));
        ExpectLossless(path, dir);
    }
}

TEST_F(EngineRoundTrip, ScaledCopiesKeepBitsAndRelativeError) {
    TempDir dir("scaled");
    std::vector<double> errors;
    for (const int k : {-12, -6, 0, 6, 12}) {
        SCOPED_TRACE(k);
        const std::string path = dir / ("scaled_" + std::to_string(k + 12) + ".sgy");
        WriteLine(path, 5, 12, 300, [k](int i, std::uint32_t j) { return Wave(i, j) * std::pow(10.0, k); });
        ConversionEngine e;
        e.settings.reversible = true;
        e.settings.compression_ratio = 100;
        e.settings.max_bits_per_sample = 16;
        const auto jp2 = e.convert_segy_to_jp2(path, dir.path.string());
        ASSERT_TRUE(jp2);
        EXPECT_EQ(e.last_bits(), 16);
        EXPECT_GE(e.input_segy.getPrecision(), 16);
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        errors.push_back(RelativeError(path, dir / (fs::path(*jp2).stem().string() + "_jp2.sgy")));
    }
    for (const double error : errors) {
        EXPECT_GT(error, 0.0);
        EXPECT_LE(error, std::ldexp(1.0, 1 - 16));
        EXPECT_NEAR(error, errors[2], errors[2] * 0.01);
    }
}

TEST_F(EngineRoundTrip, SpikeNotedAndClippingKeepsTheRest) {
    TempDir dir("spike");
    const std::string path = dir / "spike.sgy";
    WriteLine(path, 5, 200, 100,
              [](int i, std::uint32_t j) { return i == 77 && j == 40 ? 3e38 : Wave(i, j); });
    RecordingObserver scan;
    ConversionEngine reporter;
    reporter.observer = &scan;
    reporter.report(path);
    ASSERT_EQ(scan.notes.size(), 1u);
    EXPECT_NE(scan.notes[0].find("--clip 99.99"), std::string::npos) << scan.notes[0];

    for (const double clip : {100.0, 99.99}) {
        SCOPED_TRACE(clip);
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings.clipping_percent = clip;
        const auto jp2 = e.convert_segy_to_jp2(path, dir.path.string());
        ASSERT_TRUE(jp2);
        // Only the unclipped conversion still has the spike to warn of.
        EXPECT_EQ(seen.notes.size(), clip < 100.0 ? 0u : 1u);
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        CSegyFileIn back;
        ASSERT_TRUE(back.Open(dir / "spike_jp2.sgy"));
        CSegyTrace t;
        back.Read(t, 10);
        const double amplitude = t.GetMaxValue();
        if (clip < 100.0)
            EXPECT_GT(amplitude, 500.0); // the rest keeps its amplitude
        else
            EXPECT_EQ(amplitude, 0.0); // without clipping it drowns in the spike's quantization step
    }
}

TEST_F(EngineRoundTrip, RealFilesDefaultSettingsValidJp2AndNoiseFile) {
    const auto files = real_segy_files();
    if (files.empty())
        GTEST_SKIP() << no_real_segy_files();
    const bool have_jpylyzer = !installed_program("jpylyzer").empty();
    TempDir dir("real_default");
    for (const fs::path& file : files) {
        const std::string f = file.string();
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings.create_noise_file = true;
        const auto jp2 = e.convert_segy_to_jp2(f, dir.path.string());
        ASSERT_TRUE(jp2) << f << (seen.errors.empty() ? "" : ": " + seen.errors[0]);
        EXPECT_TRUE(seen.errors.empty()) << f << ": " << (seen.errors.empty() ? "" : seen.errors[0]);
        if (have_jpylyzer) {
            EXPECT_EQ(jp2_verdict(jpylyzer_report(*jp2)), "True") << *jp2 << " fails jpylyzer validation";
        }
        // The noise file is the source minus the decoded traces.
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        const std::string stem = fs::path(f).stem().string();
        CSegyFileIn src, dec, noise;
        ASSERT_TRUE(src.Open(f));
        ASSERT_TRUE(dec.Open(dir / (fs::path(*jp2).stem().string() + "_jp2.sgy")));
        ASSERT_TRUE(noise.Open(dir / (stem + "_noise.sgy"))) << f;
        EXPECT_EQ(noise.m_nTraces, src.m_nTraces);
        // Written by a new writer: big-endian, and the source reader's text as ASCII.
        EXPECT_TRUE(noise.m_bSwap) << f;
        const auto noise_bytes = Slurp(dir / (stem + "_noise.sgy"));
        ASSERT_GE(noise_bytes.size(), 3200u);
        EXPECT_TRUE(std::equal(noise_bytes.begin(), noise_bytes.begin() + 3200,
                               reinterpret_cast<const unsigned char*>(src.m_pTapeHeader->text)))
            << f;
        const bool integer = src.GetFormat() == 2 || src.GetFormat() == 3 || src.GetFormat() == 8;
        CSegyTrace ts, td, tn;
        for (std::int32_t t = 0; t < src.m_nTraces; ++t) {
            src.Read(ts, -1);
            dec.Read(td, -1);
            noise.Read(tn, -1);
            for (std::uint32_t j = 0; j < ts.GetSamples(); ++j) {
                double expected = ts[j] - td[j];
                if (src.GetFormat() == 8) // the noise keeps the source's format, and its range
                    expected = std::clamp(expected, -128.0, 127.0);
                else if (src.GetFormat() == 3)
                    expected = std::clamp(expected, -32768.0, 32767.0);
                const double tolerance = integer ? 0.5 : std::fabs(expected) * std::ldexp(1.0, -20) + 1e-30;
                ASSERT_LE(std::fabs(tn[j] - expected), tolerance) << f << " trace " << t << " sample " << j;
            }
        }
    }
}

TEST_F(EngineRoundTrip, PartialSectionsByTraceAndTime) {
    TempDir dir("partial");
    SyntheticLineOptions o;
    o.traces = 90; // two seconds apart: 3 minutes of line
    o.samples = 200;
    o.format = 3;
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteSyntheticLine(src, o));
    ConversionEngine e;
    e.settings.reversible = true;
    e.settings.compression_ratio = 100;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);

    ASSERT_TRUE(e.UpdateDateTime(*jp2));
    EXPECT_TRUE(e.settings.selection.time_window_mode);
    e.settings.selection.time_window_mode = false;
    e.settings.selection.start_trace = 10;
    e.settings.selection.end_trace = 10;
    const std::string one = dir / ("line" + partial_section_suffix(e.settings.selection));
    ASSERT_TRUE(e.convert_jp2_to_sgy(*jp2, one));
    EXPECT_EQ(fs::path(one).filename(), "line_subrecord_trace_10_to_10_jp2.sgy");
    CSegyFileIn in, part;
    ASSERT_TRUE(in.Open(src));
    ASSERT_TRUE(part.Open(one));
    ASSERT_EQ(part.m_nTraces, 1);
    CSegyTrace a, b;
    in.Read(a, 10);
    part.Read(b, 0);
    EXPECT_EQ(std::memcmp(a.m_pHeader, b.m_pHeader, 240), 0);
    for (std::uint32_t j = 0; j < a.GetSamples(); ++j)
        ASSERT_EQ(a[j], b[j]);

    // Traces at 06:00:00, :02, ... : the window 06:01 to 06:02 holds the traces stamped 06:01:00 to 06:02:58.
    e.settings.selection.time_window_mode = true;
    e.settings.selection.start_time = {2019, 7, 19, 6, 1, 0, 0};
    e.settings.selection.end_time = {2019, 7, 19, 6, 2, 59, 0};
    const std::string window = dir / "window.sgy";
    ASSERT_TRUE(e.convert_jp2_to_sgy(*jp2, window));
    CSegyFileIn w;
    ASSERT_TRUE(w.Open(window));
    EXPECT_EQ(w.m_nTraces, 60);
    CSegyTrace first;
    w.Read(first, 0);
    EXPECT_EQ(first.m_pHeader->minute, 1);
    EXPECT_EQ(first.m_pHeader->second, 0);

    RecordingObserver seen;
    e.observer = &seen;
    e.settings.selection.end_time = {2019, 7, 19, 6, 1, 30, 0}; // same minute as the start
    EXPECT_FALSE(e.convert_jp2_to_sgy(*jp2, dir / "none.sgy"));
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0], " Check Time Windows");
    EXPECT_FALSE(fs::exists(dir / "none.sgy"));
}

// The real runner, recording each command line and the progress the engine reports while it runs.
struct WatchingRunner : ProcessRunner {
    SubprocessRunner real;
    std::vector<std::string> lines;
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& dir, const std::function<bool()>& cancelled) override {
        lines.push_back(program + " " + join_arguments(arguments));
        real.on_output_line = on_output_line;
        return real.run(program, arguments, dir, cancelled);
    }
};

struct ProgressObserver : EngineObserver {
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    void on_stage(Stage, const std::string&) override { steps.clear(); }
    void on_progress(std::int64_t done, std::int64_t total) override { steps.emplace_back(done, total); }
};

// 300 traces of 500 IBM samples.
bool WriteShortLine(const std::string& path) {
    SyntheticLineOptions o;
    o.traces = 300;
    o.samples = 500;
    o.format = 1;
    return WriteSyntheticLine(path, o);
}

// A partial section decodes only its traces' columns, and is byte for byte the same traces as the whole
// file's decode; progress moves from the start of the decoder to the last trace.
TEST_F(EngineRoundTrip, PartialSectionsAreCutsOfTheWholeDecode) {
    TempDir dir("cuts");
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteShortLine(src));
    WatchingRunner runner;
    ProgressObserver progress;
    ConversionEngine e;
    e.runner = &runner;
    e.observer = &progress;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    // Encoding reports the codec's tile.
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.back(), std::make_pair(std::int64_t{1}, std::int64_t{1}));

    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    EXPECT_EQ(runner.lines.back().find("-region"), std::string::npos) << runner.lines.back();
    const auto whole = Slurp(dir / "line_jp2.sgy");
    const std::size_t record = 240 + 4 * 500;
    ASSERT_EQ(whole.size(), 3600 + 300 * record);
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.front(), std::make_pair(std::int64_t{0}, std::int64_t{2}));
    EXPECT_EQ(progress.steps.back().first, progress.steps.back().second);
    EXPECT_TRUE(
        std::is_sorted(progress.steps.begin(), progress.steps.end(),
                       [](const auto& a, const auto& b) { return a.first * b.second < b.first * a.second; }));

    struct cut {
        std::int64_t first, last;
        const char* region; // expected in the decoder's line; null for the whole image
    };
    const cut cuts[] = {{0, 0, "-region {0,0},{1,0.0033333333333333335}"},
                        {299, 299, "-region {0,0.9966666666666667},{1,0.0033333333333333335}"},
                        {100, 199, "-region {0,0.3333333333333333},{1,0.3333333333333333}"},
                        {250, 1000, "-region {0,0.8333333333333334},{1,0.16666666666666666}"},
                        {0, 299, nullptr}};
    // `e` holds the whole document already (as the window does); a new engine (as the command-line tool)
    // reads only the entries of the section's traces.
    ConversionEngine fresh;
    fresh.runner = &runner;
    for (const auto& c : cuts)
        for (ConversionEngine* engine : {&e, &fresh}) {
            TraceSelection& s = engine->settings.selection;
            s.time_window_mode = false;
            s.start_trace = c.first;
            s.end_trace = c.last;
            const std::string part = dir / "part.sgy";
            ASSERT_TRUE(engine->convert_jp2_to_sgy(*jp2, part)) << c.first;
            const std::string& line = runner.lines.back();
            if (c.region)
                EXPECT_NE(line.find(c.region), std::string::npos) << line;
            else
                EXPECT_EQ(line.find("-region"), std::string::npos) << line;
            const std::int64_t last = std::min<std::int64_t>(c.last, 299);
            std::vector<unsigned char> expected(whole.begin(), whole.begin() + 3600);
            expected.insert(expected.end(),
                            whole.begin() + static_cast<std::ptrdiff_t>(3600 + c.first * record),
                            whole.begin() + static_cast<std::ptrdiff_t>(3600 + (last + 1) * record));
            EXPECT_TRUE(Slurp(part) == expected) << "traces " << c.first << " to " << c.last;
        }

    // A time window: the traces stamped 06:01:00 to 06:02:58 (numbers 30 to 89).
    std::vector<unsigned char> expected(whole.begin(), whole.begin() + 3600);
    expected.insert(expected.end(), whole.begin() + static_cast<std::ptrdiff_t>(3600 + 30 * record),
                    whole.begin() + static_cast<std::ptrdiff_t>(3600 + 90 * record));
    for (ConversionEngine* engine : {&e, &fresh}) {
        TraceSelection& s = engine->settings.selection;
        s.time_window_mode = true;
        s.start_time = {2019, 7, 19, 6, 1, 0, 0};
        s.end_time = {2019, 7, 19, 6, 2, 59, 0};
        const std::string window = dir / "window.sgy";
        ASSERT_TRUE(engine->convert_jp2_to_sgy(*jp2, window));
        EXPECT_NE(runner.lines.back().find("-region {0,0.1},{1,0.2}"), std::string::npos)
            << runner.lines.back();
        EXPECT_TRUE(Slurp(window) == expected);
    }
    // The section's document lacks entries: it is never taken for the whole file's.
    ASSERT_TRUE(fresh.jp2);
    EXPECT_TRUE(fresh.jp2->FileInfo->input_file_contents->segy_contents->section);
    fs::remove(dir / "line_jp2.sgy");
    ASSERT_EQ(fresh.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    EXPECT_TRUE(Slurp(dir / "line_jp2.sgy") == whole);
}

// Tiles of 40 traces, through the real programs; the decoder's arguments can be changed on the way.
struct TilingRunner : ProcessRunner {
    SubprocessRunner real;
    std::vector<std::string> lines;
    std::function<std::vector<std::string>(std::vector<std::string>)> expand_arguments =
        [](std::vector<std::string> a) { return a; };
    bool quiet_tiles = false; // the progress lines are not passed on
    // Faulty decoders: one that announces every tile (of `early_tiles`, its image sized in full) before
    // writing any, and one whose image is cut to half once it ends with success.
    std::int64_t early_tiles = 0, early_bytes = 0;
    bool cut_output = false;
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& dir, const std::function<bool()>& cancelled) override {
        std::vector<std::string> used = expand_arguments(arguments);
        if (program == "kdu_compress")
            used.push_back("Stiles={4294967295,40}");
        lines.push_back(program + " " + join_arguments(used));
        const bool expand = program == "kdu_expand";
        if (expand && early_tiles > 0) {
            fs::resize_file(fs::path(dir) / "exp.rawl", static_cast<std::uintmax_t>(early_bytes));
            for (std::int64_t t = 1; t <= early_tiles; ++t)
                on_output_line("kdu_expand: tile " + std::to_string(t) + " of " +
                               std::to_string(early_tiles) + " done");
        }
        real.on_output_line = [this](const std::string& line) {
            if (!quiet_tiles || line.find(" done") == std::string::npos)
                on_output_line(line);
        };
        ProcessResult result = real.run(program, used, dir, cancelled);
        if (expand && cut_output) {
            const fs::path raw = fs::path(dir) / "exp.rawl";
            fs::resize_file(raw, fs::file_size(raw) / 2);
        }
        return result;
    }
};

// A whole image of several tiles is rebuilt tile by tile while the decoder goes on: the same traces as
// sections decoded on their own, and progress that only moves forward. A decoder that does not write
// in place is caught, not read as zeros.
TEST_F(EngineRoundTrip, TiledImagesAreRebuiltAsTheyAreDecoded) {
    TempDir dir("follow");
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteShortLine(src));
    TilingRunner runner;
    ProgressObserver progress;
    ConversionEngine e;
    e.runner = &runner;
    e.observer = &progress;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    const auto image = read_codestream_info(*jp2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->tile_columns, 40u);

    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    EXPECT_NE(runner.lines.back().find(" -flush_tiles"), std::string::npos) << runner.lines.back();
    const auto whole = Slurp(dir / "line_jp2.sgy");
    const std::size_t record = 240 + 4 * 500;
    ASSERT_EQ(whole.size(), 3600 + 300 * record);
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.back().first, progress.steps.back().second);
    EXPECT_TRUE(
        std::is_sorted(progress.steps.begin(), progress.steps.end(),
                       [](const auto& a, const auto& b) { return a.first * b.second < b.first * a.second; }));

    std::vector<unsigned char> joined(whole.begin(), whole.begin() + 3600);
    for (const auto& [first, last] : {std::pair{0, 129}, std::pair{130, 299}}) {
        TraceSelection s;
        s.start_trace = first;
        s.end_trace = last;
        const std::string part = dir / "part.sgy";
        ASSERT_TRUE(e.convert_jp2_to_sgy(*jp2, part, s));
        EXPECT_EQ(runner.lines.back().find(" -flush_tiles"), std::string::npos) << runner.lines.back();
        const auto cut = Slurp(part);
        ASSERT_EQ(cut.size(), 3600 + static_cast<std::size_t>(last - first + 1) * record);
        joined.insert(joined.end(), cut.begin() + 3600, cut.end());
    }
    EXPECT_TRUE(joined == whole);

    // A decoder that ignores the request to write in place, announcing its tiles or not.
    runner.expand_arguments = [](std::vector<std::string> a) {
        a.erase(std::remove(a.begin(), a.end(), "-flush_tiles"), a.end());
        return a;
    };
    for (const auto& [quiet, reason] : {std::pair{false, "the decoder announced rows it had not written"},
                                        std::pair{true, "the decoder did not write its image in place"}}) {
        runner.quiet_tiles = quiet;
        RecordingObserver seen;
        e.observer = &seen;
        fs::remove(dir / "line_jp2.sgy");
        EXPECT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 1);
        EXPECT_TRUE(std::any_of(seen.errors.begin(), seen.errors.end(), [&](const std::string& m) {
            return m.find(reason) != std::string::npos;
        })) << reason;
        EXPECT_FALSE(fs::exists(dir / "line_jp2.sgy"));
    }

    // A decoder that announces its tiles before writing them: the traces taken early are caught and
    // written again from the finished image, so the file is still the whole line.
    runner.expand_arguments = [](std::vector<std::string> a) { return a; };
    runner.quiet_tiles = true;
    runner.early_tiles = 8;
    runner.early_bytes = static_cast<std::int64_t>(fs::file_size(dir / "line.sgy")); // more than the rows
    {
        RecordingObserver seen;
        e.observer = &seen;
        fs::remove(dir / "line_jp2.sgy");
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        EXPECT_TRUE(Slurp(dir / "line_jp2.sgy") == whole);
        EXPECT_EQ(seen.notes.size(), 1u);
    }
    // A decoder whose image is cut short, whole or by region, and that says it succeeded.
    runner.quiet_tiles = false;
    runner.early_tiles = 0;
    runner.cut_output = true;
    for (const bool section : {false, true}) {
        RecordingObserver seen;
        e.observer = &seen;
        fs::remove(dir / "line_jp2.sgy");
        TraceSelection s;
        s.start_trace = 0;
        s.end_trace = section ? 99 : 299;
        EXPECT_FALSE(e.convert_jp2_to_sgy(*jp2, dir / "line_jp2.sgy", s));
        ASSERT_EQ(seen.errors.size(), 1u);
        EXPECT_NE(seen.errors[0].find("the decoder's image is cut short"), std::string::npos)
            << seen.errors[0];
        EXPECT_FALSE(fs::exists(dir / "line_jp2.sgy"));
    }
}

// Decoding trusts no coded byte its recorded digests do not prove: a damaged tile fails a whole decode and
// every section that reads it, naming it, while sections elsewhere still decode; archives that record
// less say what could not be checked.
TEST_F(EngineRoundTrip, DamagedTilesAreFoundByTheirDigests) {
    TempDir dir("tile_digests");
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteShortLine(src));
    TilingRunner runner;
    ConversionEngine e;
    e.runner = &runner;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    const auto image = read_codestream_info(*jp2);
    ASSERT_TRUE(image);
    std::ifstream in(*jp2, std::ios::binary);
    const auto layout = read_codestream_layout(in, *image);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->tiles, 8u);
    const auto doc = extract_xml_header_class(*jp2);
    ASSERT_TRUE(doc && doc->FileInfo->fixity && doc->FileInfo->fixity->tile_sha256);
    EXPECT_EQ(split_digests(*doc->FileInfo->fixity->tile_sha256).size(), 8u);

    auto bytes = Slurp(*jp2);
    const auto part =
        std::find_if(layout->parts.begin(), layout->parts.end(), [](const auto& p) { return p.tile == 3; });
    ASSERT_NE(part, layout->parts.end());
    bytes[static_cast<std::size_t>(part->position + part->length / 2)] ^= 0x04;
    const std::string damaged = dir / "damaged.jp2";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The same damage under documents that record less: only the whole digest, or none.
    JPEG2000_SEGY whole_only = *doc, unsigned_doc = *doc;
    whole_only.FileInfo->fixity->tile_sha256.reset();
    whole_only.FileInfo->fixity->codestream_header_sha256.reset();
    unsigned_doc.FileInfo->fixity.reset();
    const std::string older = dir / "older.jp2", oldest = dir / "oldest.jp2";
    Forge(damaged, whole_only, older);
    Forge(damaged, unsigned_doc, oldest);

    struct Case {
        std::string file;
        std::int64_t first, last;
        const char* error; // nullptr: decodes
        const char* note;  // what could not be checked
    };
    const Case cases[] = {
        {damaged, 0, 299, "tile 3's SHA-256 is not the one recorded", nullptr},
        {damaged, 130, 139, "tile 3's SHA-256 is not the one recorded", nullptr},
        {damaged, 0, 79, nullptr, nullptr},
        {older, 0, 299, "the codestream's SHA-256 is not the one recorded", nullptr},
        {older, 0, 79, nullptr, "only the whole codestream's digest is recorded"},
        {oldest, 0, 79, nullptr, "no codestream digest recorded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " traces " + std::to_string(c.first) + "-" + std::to_string(c.last));
        ConversionEngine fresh;
        RecordingObserver seen;
        fresh.runner = &runner;
        fresh.observer = &seen;
        TraceSelection s;
        s.start_trace = c.first;
        s.end_trace = c.last;
        const std::string out = dir / "out.sgy";
        fs::remove(out);
        EXPECT_EQ(fresh.convert_jp2_to_sgy(c.file, out, s), c.error == nullptr);
        EXPECT_EQ(fs::exists(out), c.error == nullptr);
        if (c.error) {
            ASSERT_EQ(seen.errors.size(), 1u);
            EXPECT_NE(seen.errors[0].find(c.error), std::string::npos) << seen.errors[0];
        }
        if (c.note) {
            EXPECT_TRUE(std::any_of(seen.notes.begin(), seen.notes.end(), [&](const std::string& n) {
                return n.find(c.note) != std::string::npos;
            })) << (seen.notes.empty() ? "no note" : seen.notes[0]);
        } else {
            EXPECT_TRUE(seen.notes.empty()) << seen.notes[0];
        }
    }
}

TEST_F(EngineRoundTrip, AllZeroFileAndCappedBits) {
    TempDir dir("zero");
    const std::string zero = dir / "zero.sgy";
    WriteFloatLine(zero, [](std::uint32_t) { return 0.0; });
    ConversionEngine e;
    const auto jp2 = e.convert_segy_to_jp2(zero, dir.path.string());
    ASSERT_TRUE(jp2);
    EXPECT_EQ(e.jp2->FileInfo->jpeg2000_compression_parameters->transform_gain, 1.0);
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    CSegyFileIn back;
    ASSERT_TRUE(back.Open(dir / "zero_jp2.sgy"));
    EXPECT_EQ(back.GetMaxValue(), 0.0);

    // Float data spanning far more than 31 bits is encoded at the cap, and the tool says so.
    const std::string wide = dir / "wide.sgy";
    WriteFloatLine(wide, [](std::uint32_t j) { return (j == 5 ? 1e9 : 0.0) + 1e-4 * j; });
    for (bool reversible : {false, true}) {
        RecordingObserver seen;
        ConversionEngine w;
        w.observer = &seen;
        w.settings.max_bits_per_sample = 32;
        w.settings.reversible = reversible;
        ASSERT_TRUE(w.convert_segy_to_jp2(wide, dir.path.string()))
            << (seen.errors.empty() ? "" : seen.errors[0]);
        // Scaled samples keep six wavelet levels: the reversible transform then holds them within 23 bits.
        EXPECT_EQ(w.last_bits(), reversible ? 23 : 31);
        ASSERT_EQ(seen.notes.size(), 1u);
        EXPECT_NE(seen.notes[0].find("capped at"), std::string::npos);
    }
}

TEST_F(EngineRoundTrip, UnipolarVariantsDecodeNonNegative) {
    TempDir dir("unipolar");
    SyntheticLineOptions o;
    o.traces = 50;
    o.samples = 400;
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteSyntheticLine(src, o));
    for (bool envelope : {true, false})
        for (bool reverse : {false, true}) {
            ConversionEngine e;
            e.settings.envelope = envelope;
            e.settings.half_wave = !envelope;
            e.settings.reverse_amplitudes = reverse;
            const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
            ASSERT_TRUE(jp2);
            EXPECT_EQ(fs::path(*jp2).filename(), envelope ? "line_envelope.jp2" : "line_halfwave.jp2");
            EXPECT_NE(encoder_arguments(*e.jp2, e.settings).find(" Ssigned=no "), std::string::npos);
            ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
            CSegyFileIn back;
            ASSERT_TRUE(back.Open(dir / (fs::path(*jp2).stem().string() + "_jp2.sgy")));
            EXPECT_EQ(back.GetFormat(), envelope ? 1 : back.GetFormat());
            CSegyTrace t;
            double min = 0.0, max = 0.0;
            for (int i = 0; i < back.m_nTraces; ++i) {
                back.Read(t, -1);
                for (std::uint32_t j = 0; j < t.GetSamples(); ++j) {
                    min = std::min(min, t[j]);
                    max = std::max(max, t[j]);
                }
            }
            EXPECT_GE(min, 0.0) << (envelope ? "envelope" : "half-wave") << (reverse ? " reversed" : "");
            EXPECT_GT(max, 0.0);
        }
}

TEST_F(EngineRoundTrip, ExtendedTextualHeadersTravelWithTheArchive) {
    TempDir dir("extended");
    SyntheticLineOptions o;
    o.traces = 40;
    o.samples = 300;
    o.format = 3;
    const std::string plain = dir / "plain.sgy";
    ASSERT_TRUE(WriteSyntheticLine(plain, o));
    // The same line with one extended textual header between the file header and the traces.
    auto bytes = Slurp(plain);
    std::vector<unsigned char> ext(3200, 0x40);
    const char* words = "\xC5\xE7\xE3\xC5\xD5\xC4\xC5\xC4"; // EBCDIC "EXTENDED"
    std::memcpy(ext.data(), words, 8);
    bytes.insert(bytes.begin() + 3600, ext.begin(), ext.end());
    bytes[3504] = 0x00;
    bytes[3505] = 0x01;
    const std::string src = dir / "ext.sgy";
    std::ofstream(src, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    RecordingObserver seen;
    ConversionEngine e;
    e.observer = &seen;
    e.settings.reversible = true;
    e.settings.compression_ratio = 100;
    e.settings.create_noise_file = true;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    EXPECT_EQ(Slurp(dir / "ext_jp2.sgy"), bytes)
        << "the rebuilt file, extended header included, is the source";
    CSegyFileIn noise;
    ASSERT_TRUE(noise.Open(dir / "ext_noise.sgy"));
    EXPECT_EQ(noise.GetLayout().data_start, 6800);
    EXPECT_EQ(noise.m_nTraces, 40);
    EXPECT_TRUE(seen.errors.empty());
}

TEST_F(EngineRoundTrip, LineWithoutSampleInterval) {
    TempDir dir("no_interval");
    const std::string src = dir / "nodt.sgy";
    WriteShortLine(src, 0, [](int i, SegyHeaderType& h) {
        h.delay = static_cast<std::int16_t>(i); // meaningless without an interval
    });
    ConversionEngine e;
    e.settings.reversible = true;
    e.settings.compression_ratio = 100;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    EXPECT_EQ(e.jp2->FileInfo->jpeg2000_compression_parameters->padded_trace_length, 120u);
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
    const Compared c = CompareFiles(src, dir / "nodt_jp2.sgy", "no interval");
    EXPECT_EQ(c.traces, 10u);
    EXPECT_EQ(c.max_error, 0.0);
}

// Rows are aligned on the traces' delays at the file's sample interval when packed and when unpacked,
// whatever the trace headers say (a line whose traces after the first had another interval came back
// shifted).
TEST_F(EngineRoundTrip, DelaysAlignedWhereFileAndTraceIntervalsDisagree) {
    struct Case {
        std::int16_t file_dt, trace_dt, later_trace_dt;
    };
    for (const Case& c : {Case{1000, 1000, 1000}, Case{0, 1000, 1000}, Case{1000, 0, 0}, Case{1000, 500, 500},
                          Case{1000, 1000, 500}, Case{1000, 1000, 0}, Case{0, 1000, 500}, Case{0, 0, 1000}}) {
        const std::string what = "file " + std::to_string(c.file_dt) + " us, traces " +
                                 std::to_string(c.trace_dt) + " then " + std::to_string(c.later_trace_dt);
        TempDir dir("intervals");
        const std::string src = dir / "line.sgy";
        WriteShortLine(src, c.file_dt, [&c](int i, SegyHeaderType& h) {
            // The first trace starts last, so that every trace fits the padded length at any interval.
            h.delay = static_cast<std::int16_t>(i == 0 ? 10 : 2 * (i % 4));
            h.sample_interval = i == 0 ? c.trace_dt : c.later_trace_dt;
        });
        SCOPED_TRACE(what);
        ExpectLossless(src, dir); // 16-bit integers: every sample exactly
    }
}

// A file whose sample interval is zero or negative has no time axis, but every byte of it can be carried:
// it is archived with a note and rebuilt as it was; a time window, which needs the traces' times, is
// refused with the reason, and the whole file is selected by trace numbers.
TEST_F(EngineRoundTrip, LinesWithoutAPositiveIntervalAreArchived) {
    for (const std::int16_t dt : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-1000}}) {
        SCOPED_TRACE(dt);
        TempDir dir("bad_interval");
        const fs::path out = dir.path / "out";
        fs::create_directories(out);
        const std::string src = dir / "line.sgy";
        WriteShortLine(src, dt, [dt](int i, SegyHeaderType& h) {
            h.sample_interval = dt;
            h.delay = static_cast<std::int16_t>(100 * i); // far apart at any positive reading of the interval
            h.year = 2021;
            h.day = 100;
            h.hour = 6;
            h.minute = static_cast<std::int16_t>(i);
        });
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings.reversible = true;
        e.settings.compression_ratio = 100;
        ASSERT_EQ(e.process_input_files({src}, out.string()), 0)
            << ::testing::PrintToString(seen.errors) << ::testing::PrintToString(seen.notes);
        EXPECT_TRUE(std::any_of(seen.notes.begin(), seen.notes.end(), [](const std::string& n) {
            return n.find("times are unknown") != std::string::npos;
        })) << ::testing::PrintToString(seen.notes);
        const std::string jp2 = (out / "line.jp2").string();
        ASSERT_TRUE(e.UpdateDateTime(jp2));
        EXPECT_FALSE(e.settings.selection.time_window_mode);
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({jp2}, out.string()), 0);
        // Every byte but the documented replacements, the interval itself included.
        const Compared c = CompareFiles(src, (out / "line_jp2.sgy").string(), "interval");
        EXPECT_EQ(c.traces, 10u);
        EXPECT_EQ(c.max_raw_error, 0.0);
        const auto back = Slurp(out / "line_jp2.sgy"), bytes = Slurp(src);
        ASSERT_EQ(back.size(), bytes.size());
        EXPECT_TRUE(back[3216] == bytes[3216] && back[3217] == bytes[3217]);

        TraceSelection window;
        window.time_window_mode = true;
        window.start_time = {2021, 4, 10, 6, 0, 0, 0};
        window.end_time = {2021, 4, 10, 6, 5, 0, 0};
        EXPECT_FALSE(e.convert_jp2_to_sgy(jp2, (out / "window.sgy").string(), window));
        EXPECT_TRUE(std::any_of(seen.errors.begin(), seen.errors.end(), [](const std::string& m) {
            return m.find("sample interval") != std::string::npos;
        })) << ::testing::PrintToString(seen.errors);
        EXPECT_FALSE(fs::exists(out / "window.sgy"));
    }
}

// Floats at lossless settings are either exact or coded at the full precision asked for. Samples on a grid
// no power of two divides (1/24, 0.1) are coded as their multiples and each comes back as it was stored;
// other floats get every bit the settings allow, whatever the smallest change between neighbours.
TEST_F(EngineRoundTrip, FloatsAtLosslessSettingsExactOrAtFullPrecision) {
    TempDir dir("grid");
    struct Case {
        const char* name;
        int format;
        std::function<double(int, std::uint32_t)> value;
        double gain; // 0: no grid, coded at full precision
    };
    const auto steps = [](int i, std::uint32_t j) { return std::round(Wave(i, j)); };
    const Case cases[] = {
        {"twenty-fourths", 5, [&](int i, std::uint32_t j) { return steps(i, j) / 24.0; }, 24},
        {"tenths as IBM floats", 1, [&](int i, std::uint32_t j) { return steps(i, j) / 10.0; }, 10},
        {"tenths as doubles", 6, [&](int i, std::uint32_t j) { return steps(i, j) / 10.0; }, 10},
        // Coarse neighbour changes (at least 0.5) but no grid: 9 bits would have been chosen from them.
        {"no grid", 5, [](int i, std::uint32_t j) { return 0.5 * j + std::sin(0.1 * i + j); }, 0},
        {"no grid, IBM floats", 1, [](int i, std::uint32_t j) { return 0.5 * j + std::sin(0.1 * i + j); }, 0},
        {"no grid, doubles", 6, [](int i, std::uint32_t j) { return 0.5 * j + std::sin(0.1 * i + j); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string("grid_") + std::to_string(c.format) + ".sgy");
        WriteLine(path, c.format, 12, 300, c.value);
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings = LosslessSettings();
        const auto jp2 = e.convert_segy_to_jp2(path, dir.path.string());
        ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
        const auto& cp = *e.jp2->FileInfo->jpeg2000_compression_parameters;
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        const Compared back = CompareFiles(path, dir / (fs::path(*jp2).stem().string() + "_jp2.sgy"), c.name);
        if (c.gain > 0.0) {
            EXPECT_EQ(cp.transform_gain, c.gain);
            EXPECT_EQ(back.max_raw_error, 0.0) << "every sample as it was stored";
        } else {
            EXPECT_EQ(cp.number_of_significant_bits_in_input_stream, 23);
            EXPECT_LE(back.max_error, std::ldexp(back.max_amplitude, 1 - 23));
        }
        // A note's bound holds, the rounding of the samples' own format included.
        for (const std::string& n : seen.notes) {
            if (const auto at = n.find("come back within "); at != std::string::npos) {
                EXPECT_LE(back.max_raw_error, std::strtod(n.c_str() + at + 17, nullptr)) << n;
            }
        }
    }
}
