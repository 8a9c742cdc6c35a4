// Revision 2 SEG-Y files through the whole engine and the real codec programs: archived and rebuilt byte
// for byte at lossless settings, or refused with the reason. The fixtures are built byte by byte
// (tests/segy/segy_fixture.h); the table below is the list of them.
#include "engine_test_support.h"

#include "pipelines/header_transcription.h"

#include "../segy/segy_fixture.h"

#include <cmath>

using namespace kelpie;
using namespace kelpie::test;

namespace {

using Revision2RoundTrip = WithCodecs;

// A fixed-length file of 20 traces whose 7th trace header says 500 samples instead of 100.
SegyFixture OneCorruptHeader() {
    // header_samples gives the counts of the first seven trace headers, so trace 7, with 500, is
    // the one that disagrees with the file's 100.
    SegyFixture f;
    f.traces = 20;
    f.samples = 100;
    f.header_samples = {100, 100, 100, 100, 100, 100, 500};
    return f;
}

// jp2 stays empty when the archive is refused, and rebuilt stays empty when either step fails. A
// later FirstDifference against the source then reports offset 0 rather than −1.
struct Outcome {
    std::optional<std::string> jp2;
    std::vector<unsigned char> rebuilt;
    RecordingObserver seen;
};

// Archives `source` losslessly and rebuilds it.
void ArchiveAndRebuild(const TempDir& dir, const std::string& source, Outcome& r) {
    // Reversible coding, ratio 100 and up to 32 bits per sample are the lossless settings. The
    // rebuild is read back as the source stem plus _jp2.sgy in the same folder, the name the tests
    // below open.
    ConversionEngine e;
    e.observer = &r.seen;
    e.settings.reversible = true;
    e.settings.compression_ratio = 100;
    e.settings.max_bits_per_sample = 32;
    r.jp2 = e.convert_segy_to_jp2(source, dir.path.string());
    if (!r.jp2)
        return;
    // A nonzero return from the rebuild leaves rebuilt empty.
    if (e.Convert_Chosen_JP2_to_SEGY({*r.jp2}, dir.path.string()) != 0)
        return;
    r.rebuilt = Slurp(dir / (fs::path(source).stem().string() + "_jp2.sgy"));
}

// Sets revision 2, the format code, the byte order and the lo and hi sample bounds. Every other
// field keeps SegyFixture's defaults.
SegyFixture Rev2(int format, bool big, double lo, double hi) {
    SegyFixture f;
    f.revision2 = true;
    f.format = format;
    f.big = big;
    f.lo = lo;
    f.hi = hi;
    return f;
}

} // namespace

// The first byte at which two files differ, or -1 when they are equal; keeps failure messages short.
long FirstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // Only the common prefix is compared. If it matches but the sizes differ, the shorter length
    // is returned, so sizes 10 and 12 with equal first 10 bytes give 10.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Every integer format in both byte orders, with data within the codec's reversible 24 bits.
TEST_F(Revision2RoundTrip, EveryIntegerFormatComesBackByteForByte) {
    // Codes 3, 8, 11 and 16 use their whole range. The wider codes are held to 8388607 (2^23 − 1)
    // in magnitude, so every value fits 24 signed bits and can come back exactly.
    struct Case {
        int format;
        double lo, hi;
    };
    const Case cases[] = {
        {2, -8388607, 8388607}, {3, -32768, 32767}, {7, -8388607, 8388607}, {8, -128, 127},
        {9, -8388607, 8388607}, {10, 0, 8388607},   {11, 0, 65535},         {12, 0, 8388607},
        {15, 0, 8388607},       {16, 0, 255},
    };
    TempDir dir("rev2_formats");
    for (const Case& c : cases)
        for (const bool big : {true, false}) {
            const std::string what = "format " + std::to_string(c.format) + (big ? " big" : " little");
            const SegyFixture f = Rev2(c.format, big, c.lo, c.hi);
            const auto bytes = BuildSegy(f);
            // The name carries format and byte order, so each case has its own source, archive and
            // rebuild.
            const std::string src = dir / ("f" + std::to_string(c.format) + (big ? "b" : "l") + ".sgy");
            WriteBytes(src, bytes);
            Outcome r;
            ArchiveAndRebuild(dir, src, r);
            // ASSERT stops at the first refused case and prints its first error.
            ASSERT_TRUE(r.jp2) << what << ": " << (r.seen.errors.empty() ? "" : r.seen.errors[0]);
            EXPECT_EQ(FirstDifference(r.rebuilt, bytes), -1) << what;
            EXPECT_TRUE(r.seen.errors.empty()) << what;
        }
}

// Float formats come back in their own format with every header byte, and samples within half a step
// of the image the document describes.
TEST_F(Revision2RoundTrip, FloatFormatsComeBackWithinTheStep) {
    // All six cases reuse d.sgy, so each run overwrites the previous archive and rebuild.
    TempDir dir("rev2_float");
    for (const int format : {1, 5, 6})
        for (const bool big : {true, false}) {
            const std::string what = "format " + std::to_string(format) + (big ? " big" : " little");
            const SegyFixture f = Rev2(format, big, -1000, 1000);
            const auto bytes = BuildSegy(f);
            const std::string src = dir / "d.sgy";
            WriteBytes(src, bytes);
            Outcome r;
            ArchiveAndRebuild(dir, src, r);
            ASSERT_TRUE(r.jp2) << what;
            const auto doc = extract_xml_header_class(*r.jp2);
            ASSERT_TRUE(doc) << what;
            // The step is 1 / transform_gain, taken from the archive's own document. A sample may
            // differ by half a step, with 0.01% slack for rounding.
            const double gain = doc->FileInfo->jpeg2000_compression_parameters->transform_gain;
            ASSERT_EQ(r.rebuilt.size(), bytes.size()) << what;
            // The first 3600 bytes, the textual and binary file headers, must match exactly.
            EXPECT_EQ(FirstDifference(std::vector<unsigned char>(r.rebuilt.begin(), r.rebuilt.begin() + 3600),
                                      std::vector<unsigned char>(bytes.begin(), bytes.begin() + 3600)),
                      -1)
                << what;
            CSegyFileIn a, b;
            ASSERT_TRUE(a.Open(src));
            ASSERT_TRUE(b.Open(dir / "d_jp2.sgy"));
            EXPECT_EQ(b.GetFormat(), format) << what;
            CSegyTrace ta, tb;
            for (int k = 0; k < f.traces; ++k) {
                a.Read(ta, -1);
                b.Read(tb, -1);
                // Every 240-byte trace header must match exactly even though the samples may not.
                EXPECT_EQ(std::memcmp(ta.m_pHeader, tb.m_pHeader, 240), 0) << what << " trace " << k;
                for (int i = 0; i < f.samples; ++i)
                    ASSERT_NEAR(tb[static_cast<std::uint32_t>(i)], ta[static_cast<std::uint32_t>(i)],
                                0.5 / gain * 1.0001)
                        << what << " trace " << k << " sample " << i;
            }
        }
}

// Wider integers than the codec's reversible 24 bits: archived with a note that states the bound, and the
// bound holds.
TEST_F(Revision2RoundTrip, WideIntegersComeBackWithinTheStatedBound) {
    // Each maximum is beyond 24 signed bits: 16777215 for code 15, 2147483647 for code 2 and
    // 4294967295 for code 10.
    TempDir dir("rev2_wide");
    for (const int format : {2, 10, 15}) {
        const SegyFixture f = Rev2(format, true, 0,
                                   format == 15  ? 16777215
                                   : format == 2 ? 2147483647.0
                                                 : 4294967295.0);
        const std::string src = dir / "w.sgy";
        WriteBytes(src, BuildSegy(f));
        Outcome r;
        ArchiveAndRebuild(dir, src, r);
        ASSERT_TRUE(r.jp2) << format;
        std::string note;
        // The last note containing "come back within" is taken, and the bound is the number right
        // after "within ". stod reads only the leading numeric text.
        for (const std::string& n : r.seen.notes)
            if (n.find("come back within") != std::string::npos)
                note = n;
        ASSERT_FALSE(note.empty()) << "format " << format << ": no note of the bound; "
                                   << ::testing::PrintToString(r.seen.notes);
        const double bound = std::stod(note.substr(note.find("within ") + 7));
        CSegyFileIn a, b;
        ASSERT_TRUE(a.Open(src));
        ASSERT_TRUE(b.Open(dir / "w_jp2.sgy"));
        EXPECT_EQ(b.GetFormat(), format);
        CSegyTrace ta, tb;
        // worst is the largest absolute sample difference over every trace and sample. It must
        // stay within the stated bound yet exceed 0, showing the data was too wide to come back
        // exactly.
        double worst = 0;
        for (int k = 0; k < f.traces; ++k) {
            a.Read(ta, -1);
            b.Read(tb, -1);
            for (int i = 0; i < f.samples; ++i)
                worst = std::max(
                    worst, std::fabs(tb[static_cast<std::uint32_t>(i)] - ta[static_cast<std::uint32_t>(i)]));
        }
        EXPECT_LE(worst, bound) << "format " << format;
        EXPECT_GT(worst, 0.0) << "format " << format << ": wide data cannot come back exactly";
    }
}

// Extended textual headers, additional trace headers and trailer stanzas travel with the archive.
TEST_F(Revision2RoundTrip, HeadersAndTrailersComeBackByteForByte) {
    // Each case is a captureless lambda, held as a plain function pointer, that alters the base
    // fixture: format 3, big-endian, samples within ±1000.
    struct Case {
        const char* name;
        void (*change)(SegyFixture&);
    };
    const Case cases[] = {
        {"declared extended headers, both layouts tile",
         [](SegyFixture& f) {
             f.samples = 4;
             f.format = 2;
             f.extended_blocks = 2;
             f.extended_declared = 2;
             f.traces = 30;
         }},
        {"junk extended count",
         [](SegyFixture& f) {
             // An extended count in a file not marked revision 2, with no extended blocks present,
             // must still come back byte for byte.
             f.revision2 = false;
             f.extended_declared = 7;
         }},
        {"-1 extended headers",
         [](SegyFixture& f) {
             // A count of −1 declares a variable number of extended headers; the next case repeats
             // it without the end stanza.
             f.extended_blocks = 2;
             f.extended_declared = -1;
         }},
        {"-1 extended headers without the stanza",
         [](SegyFixture& f) {
             f.extended_blocks = 2;
             f.extended_declared = -1;
             f.end_stanza = false;
         }},
        {"first trace offset",
         [](SegyFixture& f) {
             f.extended_blocks = 1;
             f.extended_declared = 1;
             f.declare_first_offset = true;
         }},
        {"one additional trace header",
         [](SegyFixture& f) {
             f.extra_headers = 1;
             f.traces = 25;
         }},
        {"two additional trace headers, little-endian",
         [](SegyFixture& f) {
             f.extra_headers = 2;
             f.big = false;
             f.order_constant = true;
         }},
        {"trailer stanzas",
         [](SegyFixture& f) {
             f.trailer_blocks = 2;
             f.trailer_declared = 2;
             f.declare_traces = true;
         }},
        {"variable trailer",
         [](SegyFixture& f) {
             f.trailer_blocks = 1;
             f.trailer_declared = -1;
             f.declare_traces = true;
         }},
        {"all of them",
         [](SegyFixture& f) {
             f.format = 7;
             f.lo = -5000;
             f.hi = 5000;
             f.extended_blocks = 2;
             f.extended_declared = -1;
             f.extra_headers = 1;
             f.trailer_blocks = 1;
             f.trailer_declared = 1;
             f.declare_traces = true;
             f.declare_first_offset = true;
         }},
    };
    TempDir dir("rev2_headers");
    // Each case overwrites h.sgy and its archive.
    for (const Case& c : cases) {
        SegyFixture f = Rev2(3, true, -1000, 1000);
        c.change(f);
        const auto bytes = BuildSegy(f);
        const std::string src = dir / "h.sgy";
        WriteBytes(src, bytes);
        Outcome r;
        ArchiveAndRebuild(dir, src, r);
        ASSERT_TRUE(r.jp2) << c.name << ": " << (r.seen.errors.empty() ? "" : r.seen.errors[0]);
        EXPECT_EQ(FirstDifference(r.rebuilt, bytes), -1) << c.name;
    }
}

// Damaged files: the complete traces are archived and the damage is reported; files without a complete
// trace are refused before the codec.
TEST_F(Revision2RoundTrip, DamageIsReportedOrRefused) {
    TempDir dir("rev2_damage");
    {
        // One corrupt trace header in a fixed-length file: all traces archived, the header named.
        const SegyFixture f = OneCorruptHeader();
        const std::string src = dir / "odd.sgy";
        WriteBytes(src, BuildSegy(f));
        Outcome r;
        ArchiveAndRebuild(dir, src, r);
        ASSERT_TRUE(r.jp2);
        // Reopening the rebuild shows all 20 traces kept, and a note names trace 7 with its count
        // of 500.
        CSegyFileIn back;
        ASSERT_TRUE(back.Open(dir / "odd_jp2.sgy"));
        EXPECT_EQ(back.m_nTraces, 20);
        bool named = false;
        for (const std::string& n : r.seen.notes)
            named = named || n.find("trace 7 (500)") != std::string::npos;
        EXPECT_TRUE(named);
    }
    {
        // A partial last trace: the complete ones archived, the missing bytes reported.
        SegyFixture f;
        f.traces = 10;
        f.drop_bytes = 30;
        const std::string src = dir / "cut.sgy";
        const auto bytes = BuildSegy(f);
        WriteBytes(src, bytes);
        Outcome r;
        ArchiveAndRebuild(dir, src, r);
        ASSERT_TRUE(r.jp2);
        // Default traces are 240 header bytes plus 50 two-byte samples, 340 bytes. Dropping 30
        // leaves a partial last trace of 310 bytes, so the rebuild must equal the source minus
        // those 310 bytes, that is, the nine complete traces.
        const std::size_t trace_bytes = 240 + 2 * 50;
        EXPECT_EQ(
            FirstDifference(r.rebuilt, std::vector<unsigned char>(
                                           bytes.begin(), bytes.end() - static_cast<long>(trace_bytes - 30))),
            -1);
        bool reported = false;
        for (const std::string& n : r.seen.notes)
            reported = reported || n.find("30 bytes missing") != std::string::npos;
        EXPECT_TRUE(reported);
    }
    struct Refused {
        const char* name;
        SegyFixture f;
        const char* reason;
    };
    // Each of these must be refused before any archive exists: jp2 stays empty and the first error
    // holds the reason.
    SegyFixture header_only;
    header_only.traces = 0;
    SegyFixture too_many_extra;
    // One revision 2 trace that declares an additional header.
    too_many_extra.revision2 = true;
    too_many_extra.traces = 1;
    too_many_extra.extra_headers = 1;
    too_many_extra.drop_bytes = 240; // the declared additional header does not fit
    SegyFixture format4;
    format4.format = 4;
    const Refused refused[] = {
        {"header only", header_only, "holds no complete trace"},
        {"no room for the additional headers", too_many_extra, "holds no complete trace"},
        {"format 4", format4, "sample format 4"},
    };
    for (const Refused& c : refused) {
        auto bytes = BuildSegy(c.f);
        if (bytes.size() < 3840)
            bytes.resize(3840, 0); // long enough to be taken for SEG-Y at all
        const std::string src = dir / "refused.sgy";
        WriteBytes(src, bytes);
        Outcome r;
        ArchiveAndRebuild(dir, src, r);
        EXPECT_FALSE(r.jp2) << c.name;
        ASSERT_FALSE(r.seen.errors.empty()) << c.name;
        EXPECT_NE(r.seen.errors[0].find(c.reason), std::string::npos) << c.name << ": " << r.seen.errors[0];
    }
}

// A section of a revision 2 file says how many traces it holds, keeps the additional headers and the
// trailer; the rejected-energy file keeps the source's layout.
TEST_F(Revision2RoundTrip, SectionsAndRejectedEnergyKeepTheLayout) {
    // The source has one additional header per trace, one 3200-byte trailer block and a declared
    // trace count. create_noise_file makes the engine also write s_noise.sgy next to the archive.
    TempDir dir("rev2_section");
    SegyFixture f = Rev2(3, false, -1000, 1000);
    f.order_constant = true;
    f.extra_headers = 1;
    f.trailer_blocks = 1;
    f.trailer_declared = 1;
    f.declare_traces = true;
    const auto bytes = BuildSegy(f);
    const std::string src = dir / "s.sgy";
    WriteBytes(src, bytes);
    ConversionEngine e;
    e.settings.reversible = true;
    e.settings.compression_ratio = 100;
    e.settings.create_noise_file = true;
    const auto jp2 = e.convert_segy_to_jp2(src, dir.path.string());
    ASSERT_TRUE(jp2);
    // UpdateDateTime must succeed on the archive before the section is taken from it.
    ASSERT_TRUE(e.UpdateDateTime(*jp2));
    e.settings.selection.time_window_mode = false;
    // Traces 3 to 6 inclusive make 4 traces. The section's first trace equals the source trace
    // that follows three whole traces.
    e.settings.selection.start_trace = 3;
    e.settings.selection.end_trace = 6;
    const std::string part = dir / "part.sgy";
    ASSERT_TRUE(e.convert_jp2_to_sgy(*jp2, part));
    const auto section = Slurp(part);
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(part)) << in.GetLayout().error;
    EXPECT_EQ(in.GetLayout().declared_traces, 4);
    EXPECT_EQ(in.m_nTraces, 4);
    EXPECT_EQ(in.m_nFileSize - in.GetLayout().data_end, 3200);
    // Each trace is two 240-byte headers plus 50 two-byte samples, 580 bytes. The section is the
    // 3600-byte header, four traces and the 3200-byte trailer.
    const std::size_t trace_bytes = 480 + 2 * 50;
    ASSERT_EQ(section.size(), 3600 + 4 * trace_bytes + 3200);
    const long traces_bytes = 4 * static_cast<long>(trace_bytes);
    EXPECT_TRUE(std::equal(section.begin() + 3600, section.begin() + 3600 + traces_bytes,
                           bytes.begin() + 3600 + 3 * static_cast<long>(trace_bytes)))
        << "traces 3-6 with their additional headers";
    EXPECT_TRUE(std::equal(section.end() - 3200, section.end(), bytes.end() - 3200)) << "the trailer";

    // The rejected-energy file holds every trace, keeps one additional header per trace and is
    // exactly the source's size.
    CSegyFileIn noise;
    ASSERT_TRUE(noise.Open(dir / "s_noise.sgy")) << noise.GetLayout().error;
    EXPECT_EQ(noise.m_nTraces, f.traces);
    EXPECT_EQ(noise.GetLayout().extra_headers, 1);
    EXPECT_EQ(noise.m_nFileSize, static_cast<std::int64_t>(bytes.size()));
}

// The scan report names odd trace headers and a partial last trace, and says them on the note channel
// too; a refused file's report gives the reason.
TEST(Revision2Report, ScanReportNamesTheDamage) {
    // The corrupt-header fixture loses 10 bytes, leaving 19 complete traces and a partial trace 20
    // of 240 + 2 × 100 − 10 = 430 bytes. Both findings also go to the note channel, two notes in
    // all.
    TempDir dir("rev2_report");
    SegyFixture f = OneCorruptHeader();
    f.drop_bytes = 10;
    const std::string src = dir / "damaged.sgy";
    WriteBytes(src, BuildSegy(f));
    RecordingObserver seen;
    ConversionEngine e;
    e.observer = &seen;
    const auto text = e.Update_Text_Box_with_Scan_info(src);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Number of Traces        : \t\t\t19"), std::string::npos) << *text;
    EXPECT_NE(text->find("1 trace header gives a sample count other than the file's 100, read with the "
                         "file's count: trace 7 (500)"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("the file ends in a partial trace 20: 430 bytes, 10 bytes missing"),
              std::string::npos)
        << *text;
    EXPECT_EQ(seen.notes.size(), 2u);

    // A format 4 file gets the general refusal text from report, plus exactly one error naming the
    // format.
    SegyFixture four;
    four.format = 4;
    WriteBytes(dir / "four.sgy", BuildSegy(four));
    RecordingObserver refused;
    e.observer = &refused;
    EXPECT_EQ(e.report(dir / "four.sgy").text, dir / "four.sgy" + " is not a valid jp2 or segy file ");
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_NE(refused.errors[0].find("sample format 4"), std::string::npos) << refused.errors[0];
}
