// What the tool says it kept, it kept: name collisions, unusable samples, forged documents, empty
// selections and file names that must stay inside the output folder.
#include "engine_test_support.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/sha256.h"
#include "pipelines/archive_check.h"
#include "pipelines/batch.h"
#include "pipelines/conversion.h"
#include "pipelines/header_transcription.h"
#include "segy/SampleGenerator.h"

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace kelpie;
using namespace kelpie::test;

namespace {

// Deriving from WithCodecs makes every Integrity test skip when the codec programs were not built.
class Integrity : public WithCodecs {};

// Writes a 120-sample synthetic line of the given trace count. Different seeds give different
// content, so equally named lines can be told apart, and parent folders are created so nested
// names like "A/line.sgy" work.
std::string Line(const TempDir& dir, const std::string& name, std::int32_t traces, std::uint32_t seed = 1) {
    SyntheticLineOptions o;
    o.traces = traces;
    o.samples = 120;
    o.seed = seed;
    fs::create_directories((dir.path / name).parent_path());
    const std::string path = dir / name;
    EXPECT_TRUE(WriteSyntheticLine(path, o));
    return path;
}

// Runs a batch whose per-file step converts into `out` and returns the engine's outcome. `jobs`
// sets how many files run at once, and no_clobber skips outputs that already exist. Capturing out
// by reference is sound because run_batch returns before Encode does.
BatchResult Encode(const std::vector<std::string>& inputs, const std::string& out, RecordingObserver& seen,
                   ConversionSettings s = {}, int jobs = 1, bool no_clobber = false) {
    return run_batch(
        inputs, out, s, jobs, seen,
        [&out](ConversionEngine& e, const std::string& p) {
            e.convert_segy_to_jp2(p, out);
            return e.last_outcome();
        },
        nullptr, no_clobber);
}

// With b left empty, find(b) matches at position 0, so the one-argument form is a plain substring
// search over the lines.
bool Contains(const std::vector<std::string>& lines, const std::string& a, const std::string& b = {}) {
    for (const auto& l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
            return true;
    return false;
}

std::int32_t TracesIn(const std::string& segy) {
    CSegyFileIn in;
    // Returns -1 when the file cannot be opened, so a missing file is not mistaken for an empty
    // one.
    return in.Open(segy) ? in.m_nTraces : -1;
}

// Everything in the folder but the named files: no working folders, no half-made files.
std::vector<std::string> Leftovers(const fs::path& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    // With an error_code, a folder that cannot be read gives an empty listing instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (std::find(expected.begin(), expected.end(), e.path().filename().string()) == expected.end())
            extra.push_back(e.path().filename().string());
    return extra;
}

} // namespace

// All four inputs map to line.jp2: two different lines, a copy of B under another extension, and a
// second spelling of A's path. The expected counts are one converted, two failed, and the
// duplicate only noted. Runs with one and two jobs, since the winner may vary when files run in
// parallel; the test identifies the winner from the archived trace count, 20 for A and 30 for B.
TEST_F(Integrity, InputsOfOneRunNeverShareAnOutput) {
    TempDir dir("collide");
    const std::string a = Line(dir, "A/line.sgy", 20), b = Line(dir, "B/line.sgy", 30, 2),
                      c = dir / "line.seg";
    fs::copy_file(b, c);
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        const fs::path out = dir.path / ("out" + std::to_string(jobs));
        fs::create_directories(out);
        RecordingObserver seen;
        ConversionSettings s;
        // The noise file adds a second contested name, line_noise.sgy, which must also be written
        // only once.
        s.create_noise_file = true;
        const BatchResult r =
            Encode({a, b, c, (dir.path / "A/../A/line.sgy").string()}, out.string(), seen, s, jobs);
        EXPECT_EQ(r.converted, 1);
        EXPECT_EQ(r.failed, 2);
        EXPECT_TRUE(Contains(seen.notes, "listed more than once"));
        // The one that got the name is the one whose traces are in the archive.
        const auto doc = extract_xml_header_class((out / "line.jp2").string());
        ASSERT_TRUE(doc);
        const std::uint32_t traces = doc->FileInfo->bounding_box->number_of_traces;
        const std::string winner = traces == 20 ? a : b;
        for (const std::string& loser : {a, b, c}) {
            if (loser != winner) {
                EXPECT_TRUE(Contains(seen.errors, loser + ": not converted", "is written by " + winner))
                    << loser;
            }
        }
        // Only the winner's two outputs may remain: the losers leave no working folders or
        // half-written files.
        EXPECT_TRUE(Leftovers(out, {"line.jp2", "line_noise.sgy"}).empty());
    }
}

// Checks both modes: with no_clobber, an existing output counts as skipped (not failed) and keeps
// its bytes; without it, the same output is replaced by a valid archive.
TEST_F(Integrity, NoClobberSkipsWhatEarlierRunsLeft) {
    TempDir dir("noclobber");
    const std::string a = Line(dir, "line.sgy", 20);
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    std::ofstream(out / "line.jp2") << "kept";
    RecordingObserver seen;
    BatchResult r = Encode({a}, out.string(), seen, {}, 1, true);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.failed, 0);
    // 4 is the length of "kept", the placeholder written above.
    EXPECT_EQ(Slurp((out / "line.jp2").string()).size(), 4u);
    EXPECT_TRUE(Contains(seen.notes, "skipped", "exists"));
    // Without it an earlier run's output is replaced, as before.
    r = Encode({a}, out.string(), seen);
    EXPECT_EQ(r.converted, 1);
    EXPECT_TRUE(check_archive_file((out / "line.jp2").string()));
}

// Single floats that are no number, and 8-byte floats beyond the single range (a value of 1e300 took
// every other sample's levels; an infinite one made the gain infinite and the file refused).
TEST_F(Integrity, UnusableSamplesAreCountedAndArchivedAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int format;
        double first, second;
    };
    // Each case puts two extreme values at trace 2 sample 5 and trace 4 sample 7, plus a NaN at
    // trace 5 sample 9, in an 8-trace, 64-sample line. Format 5 carries the infinities, and format
    // 6 carries 1e300 and -4e38, values beyond the single range.
    for (const Case& c : {Case{5, inf, -inf}, Case{6, 1e300, -inf}, Case{6, inf, -4e38}}) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << ": " << c.first << ", " << c.second);
        TempDir dir("nonfinite");
        const std::string src = dir / "inf.sgy";
        WriteLine(src, c.format, 8, 64, [&c](int i, std::uint32_t j) {
            if (i == 2 && j == 5)
                return c.first;
            if (i == 4 && j == 7)
                return c.second;
            if (i == 5 && j == 9)
                return std::numeric_limits<double>::quiet_NaN();
            return 100.0 * std::sin(0.3 * j + i);
        });
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings.reversible = true;
        e.settings.compression_ratio = 100;
        const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
        ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
        // Three per case: the two extreme values and the NaN.
        EXPECT_TRUE(Contains(seen.notes, "3 samples are NaN, infinite"));
        const double gain = e.jp2->FileInfo->jpeg2000_compression_parameters->transform_gain;
        EXPECT_TRUE(std::isfinite(gain) && gain > 0.0);
        // The tolerance is the sine's amplitude of 100 times 2^(1-bits); at 16 bits it comes to
        // about 0.003.
        const double tolerance = 100.0 * std::ldexp(1.0, 1 - e.last_bits());
        // The count returned is 0 here and 1 in the forged-document test for its single refused
        // file.
        ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.path.string()), 0);
        CSegyFileIn back;
        ASSERT_TRUE(back.Open(dir / "inf_jp2.sgy"));
        CSegyTrace t;
        for (int i = 0; i < 8; ++i) {
            back.Read(t, -1);
            for (std::uint32_t j = 0; j < 64; ++j) {
                const bool unusable = (i == 2 && j == 5) || (i == 4 && j == 7) || (i == 5 && j == 9);
                const double expected = unusable ? 0.0 : 100.0 * std::sin(0.3 * j + i);
                EXPECT_NEAR(t[j], expected, tolerance) << i << "," << j;
            }
        }
        const std::string report = e.report(src).text;
        EXPECT_NE(report.find("Unusable Samples"), std::string::npos);
    }
}

// Each forgery pairs an image with a document that does not match it: either b's image carries a's
// document, or a's document is altered. Whole decoding, decoding a section and scanning for a
// report must all refuse it with the expected reason and write nothing.
TEST_F(Integrity, DocumentsThatDoNotDescribeTheirImageAreRefused) {
    TempDir dir("forged");
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    RecordingObserver seen;
    // The two lines differ in trace count (20 against 30), so a's document on b's image disagrees
    // on the number of traces.
    ASSERT_EQ(Encode({Line(dir, "a.sgy", 20), Line(dir, "b.sgy", 30, 2)}, out.string(), seen).converted, 2);
    const std::string a = (out / "a.jp2").string(), b = (out / "b.jp2").string();
    const auto doc = extract_xml_header_class(a);
    ASSERT_TRUE(doc);
    using Cp = JPEG2000CompressionParameters;
    struct Case {
        const char* name;
        std::string image;
        std::function<void(JPEG2000_SEGY&)> mutate;
        const char* reason;
    };
    // A shortcut to the compression-parameter block of the document copy being altered.
    auto cp = [](JPEG2000_SEGY& d) -> Cp& { return *d.FileInfo->jpeg2000_compression_parameters; };
    const Case cases[] = {
        {"foreign image", b, [](JPEG2000_SEGY&) {}, "number of traces"},
        {"NaN gain", a, [&](JPEG2000_SEGY& d) { cp(d).transform_gain = std::nan(""); }, "transform gain"},
        {"zero gain", a, [&](JPEG2000_SEGY& d) { cp(d).transform_gain = 0.0; }, "transform gain"},
        {"format 99", a,
         [](JPEG2000_SEGY& d) {
             d.FileInfo->input_file_contents->segy_contents->binary_file_header->data_sample_format_code = 99;
         },
         "sample format code 99"},
        {"huge padded length", a, [&](JPEG2000_SEGY& d) { cp(d).padded_trace_length = 2147483647u; },
         "padded trace length"},
        {"bits", a, [&](JPEG2000_SEGY& d) { cp(d).number_of_significant_bits_in_input_stream += 1; },
         "bits per sample"},
        {"samples beyond the padded length", a,
         [&](JPEG2000_SEGY& d) {
             d.FileInfo->input_file_contents->segy_contents->binary_trace[3].number_of_samples_in_trace =
                 static_cast<std::uint16_t>(cp(d).padded_trace_length + 1);
             d.FileInfo->input_file_contents->segy_contents->binary_trace[3]
                 .number_of_samples_in_traceSpecified = true;
         },
         "trace 3"},
        {"no samples in the first trace", a,
         [](JPEG2000_SEGY& d) {
             d.FileInfo->input_file_contents->segy_contents->binary_trace[0].number_of_samples_in_trace = 0;
         },
         "trace 0 of the metadata document has no samples"},
        {"no samples in a later trace", a,
         [](JPEG2000_SEGY& d) {
             d.FileInfo->input_file_contents->segy_contents->binary_trace[3].number_of_samples_in_trace = 0;
             d.FileInfo->input_file_contents->segy_contents->binary_trace[3]
                 .number_of_samples_in_traceSpecified = true;
         },
         "trace 3 of the metadata document has no samples"},
        {"lost trace entries", a,
         [](JPEG2000_SEGY& d) { d.FileInfo->input_file_contents->segy_contents->binary_trace.pop_back(); },
         "trace header entries"},
        {"unipolar claim", a, [&](JPEG2000_SEGY& d) { cp(d).input_trace_bipolar = false; }, "unipolar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case alters a fresh copy of the genuine document.
        JPEG2000_SEGY forged = *doc;
        c.mutate(forged);
        const fs::path target = dir.path / "forged.jp2";
        // Because Forge refreshes any recorded digest, a refusal has to come from the mismatch
        // itself.
        Forge(c.image, forged, target.string());
        const fs::path back = dir.path / "back";
        // Emptying the folder for each case lets is_empty judge only this case's output.
        fs::remove_all(back);
        fs::create_directories(back);
        RecordingObserver r;
        ConversionEngine e;
        e.observer = &r;
        EXPECT_EQ(e.Convert_Chosen_JP2_to_SEGY({target.string()}, back.string()), 1);
        EXPECT_TRUE(Contains(r.errors, c.reason)) << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_TRUE(fs::is_empty(back)) << "nothing written";
        // So is a section read on its own, even when the faulty entry lies outside it.
        RecordingObserver part;
        ConversionEngine section;
        section.observer = &part;
        TraceSelection traces;
        // Traces 10 to 12 lie away from traces 0 and 3, so the document must be checked as a
        // whole, not only within the selection.
        traces.start_trace = 10;
        traces.end_trace = 12;
        EXPECT_FALSE(section.convert_jp2_to_sgy(target.string(), (back / "part.sgy").string(), traces));
        EXPECT_TRUE(Contains(part.errors, c.reason)) << (part.errors.empty() ? "" : part.errors[0]);
        EXPECT_TRUE(fs::is_empty(back)) << "nothing written";
        // A scan says the same.
        RecordingObserver scan;
        e.observer = &scan;
        // Only the errors the scan raises are checked; its returned report is not used.
        e.report(target.string());
        EXPECT_TRUE(Contains(scan.errors, c.reason));
    }
}

// Both selections hold no traces, so each must fail with a message naming the file's range (0 to
// 19 for 20 traces) and create no output file.
TEST_F(Integrity, EmptySelectionsSayWhatTheFileHolds) {
    TempDir dir("empty");
    RecordingObserver seen;
    ASSERT_EQ(Encode({Line(dir, "line.sgy", 20)}, dir.path.string(), seen).converted, 1);
    struct Case {
        const char* name;
        std::function<void(ConversionSettings&)> set;
    };
    const Case cases[] = {
        {"traces past the end",
         [](ConversionSettings& s) {
             s.selection.start_trace = 500;
             s.selection.end_trace = 600;
         }},
        {"window before the line",
         [](ConversionSettings& s) {
             s.selection.time_window_mode = true;
             s.selection.start_time = {2001, 1, 1, 0, 0, 0, 0};
             s.selection.end_time = {2001, 1, 2, 0, 0, 0, 0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingObserver r;
        ConversionEngine e;
        e.observer = &r;
        c.set(e.settings);
        const fs::path out = dir.path / "part.sgy";
        // The archive lies in dir.path because Encode was given that folder as its output.
        EXPECT_FALSE(e.convert_jp2_to_sgy(dir / "line.jp2", out.string()));
        EXPECT_TRUE(Contains(r.errors,
                             "the selection holds no traces: the file holds traces 0 to 19, recorded from"));
        EXPECT_FALSE(fs::exists(out));
    }
    // A selection that overlaps the end keeps what there is.
    ConversionEngine e;
    e.settings.selection.start_trace = 15;
    e.settings.selection.end_trace = 600;
    // A range of 15 to 600 over traces 0 to 19 keeps traces 15 to 19, which is 5 traces.
    ASSERT_TRUE(e.convert_jp2_to_sgy(dir / "line.jp2", dir / "tail.sgy"));
    EXPECT_EQ(TracesIn(dir / "tail.sgy"), 5);
}

TEST(AutomaticNames, StayInsideTheOutputFolder) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"HE/123", "HE_123"},
        {"../../X", "___.._X"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"Poseidon\tP1", "Poseidon_P1"},
        {"Ægir-ü 7", "Ægir-ü 7"},
        {"..", "__"},
        {".hidden", "_hidden"},
        {"", "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
        EXPECT_EQ(fs::path(safe_file_name(c.in)).filename().string(), safe_file_name(c.in));
    }
}

// With auto_file_name, the sanitized expedition id starts the output name, followed by
// "_SEISMIC_HUNTEC_". Even a hostile id must land directly in out.
TEST_F(Integrity, AutomaticNamesFromHostileExpeditionIds) {
    TempDir dir("autoname");
    const std::string src = Line(dir, "line.sgy", 10);
    for (const std::string id : {"../../X", "HE/123", "a \"quoted\" -id"}) {
        SCOPED_TRACE(id);
        const fs::path out = dir.path / "deep" / "out";
        fs::remove_all(dir.path / "deep");
        fs::create_directories(out);
        RecordingObserver seen;
        ConversionEngine e;
        e.observer = &seen;
        e.settings.auto_file_name = true;
        e.settings.expedition_id = id;
        const auto jp2 = e.convert_segy_to_jp2(src, out.string());
        ASSERT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
        EXPECT_EQ(fs::path(*jp2).parent_path(), out);
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(fs::path(*jp2).filename().string().rfind(safe_file_name(id) + "_SEISMIC_HUNTEC_", 0), 0u)
            << *jp2;
        // deep must hold only out, so an id with ".." created nothing beside it.
        EXPECT_EQ(Leftovers(dir.path / "deep", {"out"}).size(), 0u);
    }
}

// Another run that publishes the same name while this one works wins: this one fails naming the output and
// leaves nothing, with or without no-clobber, and an earlier run's file is replaced only while unchanged.
TEST_F(Integrity, RunsNeverOverwriteEachOther) {
    TempDir dir("race");
    const std::string a = Line(dir, "A/line.sgy", 20), b = Line(dir, "B/line.sgy", 30, 2);
    // Wraps the real runner and, just before the encoder is run, performs another conversion of b
    // into the same folder, so that conversion publishes line.jp2 while this one is still working.
    struct RacingRunner : ProcessRunner {
        SubprocessRunner real;
        std::function<void()> meanwhile; // run once, before the encoder
        ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& dir, const std::function<bool()>& cancelled) override {
            if (program == "kdu_compress" && meanwhile)
                std::exchange(meanwhile, nullptr)();
            // Passes on the output-line callback, so the engine still receives the program's
            // output through the wrapper.
            real.on_output_line = on_output_line;
            return real.run(program, arguments, dir, cancelled);
        }
    };
    for (const bool earlier : {false, true})
        for (const bool no_clobber : {false, true}) {
            SCOPED_TRACE(std::string(earlier ? "over an earlier file" : "into an empty name") +
                         (no_clobber ? ", no-clobber" : ""));
            const fs::path out = dir.path / ("out" + std::to_string(earlier) + std::to_string(no_clobber));
            fs::create_directories(out);
            if (earlier)
                std::ofstream(out / "line.jp2") << "an earlier run's";
            // That combination finds the earlier file when claiming the name and skips before
            // encoding, so there is no race to stage.
            if (earlier && no_clobber)
                continue; // skipped at the claim, as NoClobberSkipsWhatEarlierRunsLeft shows
            RacingRunner runner;
            runner.meanwhile = [&] {
                // The other run: another source of the same name, published first.
                ConversionEngine other;
                ASSERT_TRUE(other.convert_segy_to_jp2(b, out.string()));
            };
            ConversionSettings s;
            s.create_noise_file = true;
            ConversionEngine e(s);
            // The claims object carries the no_clobber choice into this engine's claim on its
            // output names.
            OutputClaims claims(no_clobber);
            RecordingObserver seen;
            e.runner = &runner;
            e.claims = &claims;
            e.observer = &seen;
            // This run must fail, the rival's 30-trace archive must stay under the name, and
            // nothing else may remain, not even this run's noise file.
            EXPECT_FALSE(e.convert_segy_to_jp2(a, out.string()));
            EXPECT_TRUE(Contains(seen.errors, (out / "line.jp2").string(), "was written by another run"));
            const auto doc = extract_xml_header_class((out / "line.jp2").string());
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->FileInfo->bounding_box->number_of_traces, 30u); // the other run's archive
            EXPECT_EQ(Leftovers(out, {"line.jp2"}), std::vector<std::string>{});
        }
}

// Each entry gives a staged file, its final name, and the claimed state of that name: nullopt
// means the name was claimed empty, while an identity means it held that file. Either every entry
// is published or none is.
TEST(Publish, AllOrNothingAndNeverOverAnotherRunsFile) {
    TempDir dir("publish");
    const auto make = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path / name) << text;
        return dir.path / name;
    };
    // An empty name is filled; a name that held a file is replaced while it holds that file.
    const fs::path earlier = make("b.out", "earlier");
    // Records which file b.out is at claim time, so publishing may replace it only while it is
    // still that file.
    const auto claimed = identity_of(earlier);
    EXPECT_TRUE(publish_files(
        {{make("a.tmp", "A"), dir.path / "a.out", std::nullopt}, {make("b.tmp", "B"), earlier, claimed}}));
    EXPECT_EQ(Slurp((dir.path / "a.out").string()).size(), 1u);
    EXPECT_EQ(Slurp(earlier.string()).size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path / "a.tmp"));
    // The second name changed since the claim: nothing is published, the first name is empty again.
    const auto stale = claimed; // b.out is another file now
    const status why = publish_files(
        {{make("c.tmp", "C"), dir.path / "c.out", std::nullopt}, {make("d.tmp", "D"), earlier, stale}});
    ASSERT_FALSE(why);
    EXPECT_NE(why.message().find("b.out was written by another run"), std::string::npos) << why.message();
    // The first entry is undone: c.out is gone and c.tmp is back in place.
    EXPECT_FALSE(fs::exists(dir.path / "c.out"));
    EXPECT_TRUE(fs::exists(dir.path / "c.tmp"));
    // b.out still holds "B" from the first, successful publish.
    EXPECT_EQ(Slurp(earlier.string())[0], 'B');
    // A name claimed empty that another run filled is not replaced.
    ASSERT_FALSE(publish_files({{make("e.tmp", "E"), dir.path / "a.out", std::nullopt}}));
    EXPECT_EQ(Slurp((dir.path / "a.out").string())[0], 'A');
}

// One file's conversion is a function of its request: the result says what happened (outputs, digests of
// the bytes written, bits, the reason of a failure or skip), and nothing one call changes reaches the next.
TEST_F(Integrity, ConversionsAreRequestsAndResults) {
    TempDir dir("requests");
    const std::string a = Line(dir, "a.sgy", 20);
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    RecordingObserver seen;
    ConversionServices services;
    services.observer = &seen;
    // With digest_outputs set, the result carries the SHA-256 of the bytes written, compared here
    // with a fresh digest of the file.
    services.digest_outputs = true;
    ConversionRequest encode{ConversionKind::encode, a, out.string(), {}, std::nullopt};
    const ConversionResult made = convert_file(encode, services);
    ASSERT_EQ(made.outcome, FileOutcome::converted) << made.reason;
    EXPECT_EQ(made.output, (out / "a.jp2").string());
    EXPECT_EQ(made.output_sha256, sha256_of_file(made.output));
    EXPECT_EQ(made.output_bytes, static_cast<std::int64_t>(fs::file_size(made.output)));
    EXPECT_EQ(made.source_sha256, sha256_of_file(a));
    EXPECT_GT(made.bits, 0);

    // The selection turns time-window mode off and asks for traces 2 to 4; the range is inclusive,
    // so 3 traces are decoded.
    ConversionRequest decode{
        ConversionKind::decode, made.output, out.string(), {}, TraceSelection{false, {}, {}, 2, 4}};
    const ConversionResult part = convert_file(decode, services);
    ASSERT_EQ(part.outcome, FileOutcome::converted) << part.reason;
    EXPECT_EQ(TracesIn(part.output), 3);
    // Decoding reports the same bit depth that encoding recorded in the archive.
    EXPECT_EQ(part.bits, made.bits);

    // A failure and a skip carry their reasons.
    ConversionRequest missing = encode;
    missing.input = (dir.path / "missing.sgy").string();
    const ConversionResult failed = convert_file(missing, services);
    EXPECT_EQ(failed.outcome, FileOutcome::failed);
    EXPECT_NE(failed.reason.find("does not exist"), std::string::npos) << failed.reason;
    OutputClaims no_clobber(true);
    // A copy of the services with no-clobber claims, so the a.jp2 written by the first call is
    // found and skipped.
    ConversionServices again = services;
    again.claims = &no_clobber;
    const ConversionResult skipped = convert_file(encode, again);
    EXPECT_EQ(skipped.outcome, FileOutcome::skipped);
    EXPECT_NE(skipped.reason.find("exists (no-clobber)"), std::string::npos) << skipped.reason;

    // A local copy whose name is taken is refused once, and the run's later files are converted where
    // they lie: the request of the next file is not changed by the first.
    ConversionRequest local = encode;
    local.settings.make_local_copy = true;
    // Using the source's own folder as the output gives the local copy the source's name, which is
    // already taken.
    local.output_dir = dir.path.string(); // the copy's name is the source itself
    const ConversionResult refused = convert_file(local, services);
    EXPECT_TRUE(refused.local_copy_refused);
    // The refusal is reported in the result only; the caller's request still asks for a local
    // copy.
    EXPECT_TRUE(local.settings.make_local_copy);
}
