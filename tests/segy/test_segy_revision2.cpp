// The reader and writer on files of SEG-Y revision 2: its sample formats in both byte orders, extended
// textual headers, additional trace headers, trailer stanzas, and the layouts of damaged files.
#include "segy/SegyFile.h"
#include "segy_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>

using namespace kelpie;
using namespace kelpie::test;

namespace {

namespace fs = std::filesystem;

// Builds a path in the test temp directory with the process id in its name, so separate test
// processes write separate files; within a test the same name is overwritten case after case.
std::string TempFile(const std::string& name) {
    return (fs::path(::testing::TempDir()) / ("kelpie_rev2_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Reads a whole file as bytes; an unopenable file gives an empty vector, because both iterators
// are then at end.
std::vector<unsigned char> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A sample format code with the lowest and highest value the fixture's samples span.
struct FormatCase {
    int format;
    double lo, hi;
};

// Every readable format over its whole range (integers of up to 64 bits only within the double's 53).
const FormatCase kFormats[] = {
    {1, -1000, 1000},
    {2, -2147483648.0, 2147483647.0},
    {3, -32768, 32767},
    {5, -1000, 1000},
    {6, -1e6, 1e6},
    {7, -8388608, 8388607},
    {8, -128, 127},
    {9, -9007199254740991.0, 9007199254740991.0},
    {10, 0, 4294967295.0},
    {11, 0, 65535},
    {12, 0, 9007199254740991.0},
    {15, 0, 16777215},
    {16, 0, 255},
};

} // namespace

// 13 formats, two byte orders, with and without the order constant: 52 files, each opened, checked
// sample by sample, and copied through the writer.
TEST(Revision2, EveryFormatReadsAndWritesBackInBothByteOrders) {
    for (const FormatCase& c : kFormats)
        for (const bool big : {true, false})
            for (const bool constant : {false, true}) {
                SegyFixture f;
                f.format = c.format;
                f.big = big;
                f.lo = c.lo;
                f.hi = c.hi;
                f.revision2 = true;
                f.order_constant = constant;
                const std::string what = "format " + std::to_string(c.format) + (big ? " big" : " little") +
                                         (constant ? " with order constant" : "");
                // The built bytes are kept as the reference that the copy must equal.
                const auto bytes = BuildSegy(f);
                const std::string path = TempFile("fmt.sgy");
                WriteBytes(path, bytes);

                CSegyFileIn in;
                ASSERT_TRUE(in.Open(path)) << what << ": " << in.GetLayout().error;
                // m_bSwap is expected to be set exactly for the big-endian files, and constant
                // trace length must be detected in every format.
                EXPECT_EQ(in.m_bSwap, big) << what;
                EXPECT_EQ(in.GetFormat(), c.format) << what;
                EXPECT_EQ(in.m_nTraces, f.traces) << what;
                EXPECT_TRUE(in.m_bConstantLength) << what;

                // Written back through the writer, in the same format and order, the file is the source.
                const std::string copy = TempFile("fmt_copy.sgy");
                {
                    // The enclosing block ends the writer's lifetime before the copy is read back.
                    CSegyFileOut out;
                    ASSERT_TRUE(out.Open(copy));
                    out.m_bSwap = big;
                    // The header is copied raw in file order, then reversed for a big-endian
                    // source, so that with m_bSwap set the output is expected to match the source
                    // byte for byte.
                    std::memcpy(out.m_pTapeHeader.get(), bytes.data(), 3600);
                    if (big)
                        out.SwapFileHeader();
                    CSegyTrace t;
                    in.Rewind();
                    for (int k = 0; k < f.traces; ++k) {
                        // After Rewind, Read with -1 takes the next trace, as this loop relies on;
                        // the ASSERT stops at the first trace that cannot be read.
                        in.Read(t, -1);
                        ASSERT_FALSE(in.m_bAtEnd) << what;
                        for (int i = 0; i < f.samples; ++i)
                            ASSERT_EQ(t[static_cast<std::uint32_t>(i)], FixtureSample(f, k, i))
                                << what << " trace " << k << " sample " << i;
                        out.Write(t);
                    }
                }
                // Equality covers the file header, every trace header and every sample.
                EXPECT_EQ(Contents(copy), bytes) << what;
            }
}

// Each case writes one trace of one sample in the given format and reads it back: values out of
// range come back at the format's limit, 2.5 comes back as 3, and NaN comes back as 0.
TEST(Revision2, WriterSaturatesAtEachFormatsRange) {
    struct Case {
        int format;
        double value;
        double back;
    };
    const Case cases[] = {
        {7, 1e9, 8388607},
        {7, -1e9, -8388608},
        {7, 2.5, 3},
        {10, -5, 0},
        {10, 1e12, 4294967295.0},
        {11, 70000, 65535},
        {15, -1, 0},
        {15, 2e7, 16777215},
        {16, 300, 255},
        {16, -3, 0},
        {9, 1e30, 9223372036854775807.0},
        {12, -1, 0},
        {11, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        const std::string path = TempFile("sat.sgy");
        {
            CSegyFileOut out;
            ASSERT_TRUE(out.Open(path));
            // Only the format, sample count and interval are set on the writer's header before the
            // trace is written.
            out.m_pTapeHeader->format = static_cast<std::int16_t>(c.format);
            out.SetSamples(1);
            out.SetSampleInterval(1000);
            CSegyTrace t(1);
            t[0] = c.value;
            out.Write(t);
        }
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.format;
        CSegyTrace t;
        // Read with 0 reads trace 0 by its index.
        in.Read(t, 0);
        EXPECT_EQ(t[0], c.back) << "format " << c.format << " value " << c.value;
    }
}

TEST(Revision2, LayoutOfHeadersAndTrailers) {
    struct Case {
        const char* name;
        SegyFixture f;
        std::int64_t start;   // where trace 0 must be found
        std::int64_t trailer; // bytes after the traces
    };
    // Every case starts as a revision 2 fixture, and the lambda then changes it.
    auto fixture = [](auto change) {
        SegyFixture f;
        f.revision2 = true;
        change(f);
        return f;
    };
    const Case cases[] = {
        // Both layouts tile (256-byte traces): the declared count wins.
        {"two declared, both tile", fixture([](SegyFixture& f) {
             f.samples = 4;
             f.format = 5;
             f.extended_blocks = 2;
             f.extended_declared = 2;
             f.traces = 30;
         }),
         10000, 0},
        {"junk count, only the plain layout tiles", fixture([](SegyFixture& f) {
             f.revision2 = false;
             f.extended_declared = 3;
         }),
         3600, 0},
        {"-1, ended by the stanza", fixture([](SegyFixture& f) {
             f.extended_blocks = 3;
             f.extended_declared = -1;
         }),
         3600 + 3 * 3200, 0},
        // Text blocks read as traces changed samples: the one layout that tiles and whose first trace
        // header gives the file's sample count is taken, as for other counts in doubt.
        {"-1 without its stanza", fixture([](SegyFixture& f) {
             f.extended_blocks = 2;
             f.extended_declared = -1;
             f.end_stanza = false;
         }),
         3600 + 2 * 3200, 0},
        {"-1 without its stanza, revision 1", fixture([](SegyFixture& f) {
             f.revision2 = false;
             f.extended_blocks = 1;
             f.extended_declared = -1;
             f.end_stanza = false;
             f.format = 5;
         }),
         3600 + 3200, 0},
        {"-1 as junk of an old file", fixture([](SegyFixture& f) {
             f.revision2 = false;
             f.extended_declared = -1;
         }),
         3600, 0},
        {"first trace offset given", fixture([](SegyFixture& f) {
             f.extended_blocks = 1;
             f.extended_declared = 1;
             f.declare_first_offset = true;
         }),
         6800, 0},
        {"one additional trace header", fixture([](SegyFixture& f) {
             f.extra_headers = 1;
             f.traces = 25;
         }),
         3600, 0},
        {"two additional trace headers", fixture([](SegyFixture& f) {
             f.extra_headers = 2;
             f.format = 7;
         }),
         3600, 0},
        {"two trailer stanzas", fixture([](SegyFixture& f) {
             f.trailer_blocks = 2;
             f.trailer_declared = 2;
         }),
         3600, 6400},
        {"variable trailer with the trace count", fixture([](SegyFixture& f) {
             f.trailer_blocks = 1;
             f.trailer_declared = -1;
             f.declare_traces = true;
         }),
         3600, 3200},
        {"everything at once", fixture([](SegyFixture& f) {
             f.big = false;
             f.order_constant = true;
             f.format = 11;
             f.lo = 0;
             f.hi = 65535;
             f.extended_blocks = 2;
             f.extended_declared = -1;
             f.extra_headers = 1;
             f.trailer_blocks = 1;
             f.trailer_declared = 1;
             f.declare_traces = true;
             f.declare_first_offset = true;
         }),
         10000, 3200},
    };
    for (const Case& c : cases) {
        const auto bytes = BuildSegy(c.f);
        const std::string path = TempFile("layout.sgy");
        WriteBytes(path, bytes);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.name << ": " << in.GetLayout().error;
        EXPECT_EQ(in.GetLayout().data_start, c.start) << c.name;
        // The trailer's size is whatever lies between data_end and the end of the file.
        EXPECT_EQ(in.m_nFileSize - in.GetLayout().data_end, c.trailer) << c.name;
        // An additional header count is expected only for revision 2 files.
        EXPECT_EQ(in.GetLayout().extra_headers, c.f.revision2 ? c.f.extra_headers : 0) << c.name;
        in.PreScan(false, 1.0);
        EXPECT_EQ(in.m_nTraces, c.f.traces) << c.name;
        EXPECT_EQ(in.GetScanResult().partial_trace_bytes, 0) << c.name;
        in.Rewind();
        CSegyTrace t;
        for (int k = 0; k < c.f.traces; ++k) {
            in.Read(t, -1);
            ASSERT_FALSE(in.m_bAtEnd) << c.name << " trace " << k;
            // Sequence numbers from 1 show every trace was read in order, with none skipped or
            // repeated.
            EXPECT_EQ(t.m_pHeader->trace_sequence_line, k + 1) << c.name;
            // Additional headers are held on the trace as 240 raw bytes each.
            EXPECT_EQ(t.m_extraHeaders.size(), 240u * static_cast<std::size_t>(c.f.extra_headers)) << c.name;
            // Sample 5, or the last sample for fixtures shorter than six: 4 samples give index 3.
            const int i = std::min(5, c.f.samples - 1);
            EXPECT_EQ(t[static_cast<std::uint32_t>(i)], FixtureSample(c.f, k, i)) << c.name << " trace " << k;
        }
        in.Read(t, -1);
        EXPECT_TRUE(in.m_bAtEnd) << c.name << ": the trailer is not read as a trace";
    }
}

// Each fixture must fail to open, and the layout error must contain the given phrase.
TEST(Revision2, RefusalsSayWhichCheckFailed) {
    struct Case {
        const char* name;
        SegyFixture f;
        const char* reason;
    };
    auto fixture = [](auto change) {
        SegyFixture f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"format 4", fixture([](SegyFixture& f) { f.format = 4; }),
         "sample format 4 (4-byte fixed point with gain)"},
        {"format 13", fixture([](SegyFixture& f) { f.format = 13; }), "unknown sample format code"},
        {"first trace offset inside the header", fixture([](SegyFixture& f) {
             f.revision2 = true;
             f.declare_first_offset = true;
             f.extended_blocks = 1;
             f.extended_declared = 1;
             f.traces = 0;
             f.drop_bytes = 3200;
         }),
         "bytes 3521-3528"},
        {"more trailers than bytes", fixture([](SegyFixture& f) {
             f.revision2 = true;
             // 500 stanzas of 3200 bytes would need 1,600,000 bytes after the traces, more than
             // the file holds.
             f.trailer_declared = 500;
         }),
         "trailer stanzas"},
    };
    for (const Case& c : cases) {
        const std::string path = TempFile("refused.sgy");
        WriteBytes(path, BuildSegy(c.f));
        CSegyFileIn in;
        EXPECT_FALSE(in.Open(path)) << c.name;
        EXPECT_NE(in.GetLayout().error.find(c.reason), std::string::npos)
            << c.name << ": " << in.GetLayout().error;
    }
    // -1 without the stanza where two layouts tile and both first trace headers give the file's count
    // (traces of exactly 3200 bytes, and a text block whose bytes 115-116 read 1480): refused, not guessed.
    {
        SegyFixture g;
        g.revision2 = true;
        g.samples = 1480;
        g.extended_blocks = 1;
        g.extended_declared = -1;
        g.end_stanza = false;
        auto text_like_trace = BuildSegy(g);
        // Bytes 115-116 of the text block (3714-3715 from 0) are set to 0x05C8, which is 1480, the
        // file's sample count.
        text_like_trace[3600 + 114] = 0x05;
        text_like_trace[3600 + 115] = 0xC8;
        const std::string path = TempFile("refused.sgy");
        WriteBytes(path, text_like_trace);
        CSegyFileIn in;
        EXPECT_FALSE(in.Open(path));
        // The error names the missing end stanza.
        EXPECT_NE(in.GetLayout().error.find("((SEG: EndText))"), std::string::npos) << in.GetLayout().error;
        // Revision 0 had no extended textual headers: its -1 is junk and the traces follow the file header.
        text_like_trace[3500] = text_like_trace[3501] = 0;
        WriteBytes(path, text_like_trace);
        CSegyFileIn old;
        ASSERT_TRUE(old.Open(path)) << old.GetLayout().error;
        EXPECT_EQ(old.GetLayout().data_start, 3600);
    }
    // Revision 2's 32-bit sample count beyond what a trace header can hold.
    SegyFixture f;
    f.revision2 = true;
    auto bytes = BuildSegy(f);
    // 0x00011170 is 70000.
    bytes[3268] = 0x00;
    bytes[3269] = 0x01;
    bytes[3270] = 0x11;
    bytes[3271] = 0x70; // 70000, big-endian
    const std::string path = TempFile("refused.sgy");
    WriteBytes(path, bytes);
    CSegyFileIn in;
    EXPECT_FALSE(in.Open(path));
    EXPECT_NE(in.GetLayout().error.find("70000 samples per trace (bytes 3269-3272)"), std::string::npos)
        << in.GetLayout().error;
}

TEST(Revision2, FixedLayoutWinsOverOddTraceHeaders) {
    struct Case {
        const char* name;
        SegyFixture f;
        int traces;
        std::int32_t odd;
        std::int64_t partial, missing;
    };
    auto fixture = [](auto change) {
        SegyFixture f;
        f.traces = 20;
        f.samples = 100;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"one corrupt header",
         fixture([](SegyFixture& f) { f.header_samples = {100, 100, 100, 100, 100, 100, 500}; }), 20, 1, 0,
         0},
        {"headers all wrong but the first zero", fixture([](SegyFixture& f) {
             // The first header's zero is not counted as odd; the other two headers are the 2 odd
             // ones.
             f.traces = 3;
             f.samples = 6000;
             f.format = 2;
             f.header_samples = {0, 1975, 6187};
         }),
         3, 2, 0, 0},
        {"partial last trace", fixture([](SegyFixture& f) { f.drop_bytes = 50; }), 19, 0, 390, 50},
    };
    for (const Case& c : cases) {
        const std::string path = TempFile("odd.sgy");
        WriteBytes(path, BuildSegy(c.f));
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.name << ": " << in.GetLayout().error;
        in.PreScan(false, 1.0);
        EXPECT_EQ(in.m_nTraces, c.traces) << c.name;
        EXPECT_EQ(in.GetScanResult().odd_header_count, c.odd) << c.name;
        EXPECT_EQ(in.GetScanResult().partial_trace_bytes, c.partial) << c.name;
        EXPECT_EQ(in.GetScanResult().partial_trace_missing, c.missing) << c.name;
    }
    // The odd header is named with its trace number (from 1) and its count.
    SegyFixture f = cases[0].f;
    WriteBytes(TempFile("odd.sgy"), BuildSegy(f));
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(TempFile("odd.sgy")));
    in.PreScan(false, 1.0);
    ASSERT_EQ(in.GetScanResult().odd_headers.size(), 1u);
    // Trace 7, counted from 1, is the seventh entry of header_samples, paired with the 500 it
    // claims.
    EXPECT_EQ(in.GetScanResult().odd_headers[0], (std::pair<std::int32_t, std::uint32_t>{7, 500}));
}

TEST(Revision2, GenuinelyVariableFilesStayVariable) {
    // Traces of 100 and 150 samples: no fixed layout tiles, so each trace is read with its own count.
    SegyFixture f;
    f.traces = 2;
    f.samples = 100;
    auto bytes = BuildSegy(f);
    SegyFixture g = f;
    g.samples = 150;
    g.traces = 1;
    const auto longer = BuildSegy(g);
    // Appends g's single trace without its 3600-byte file header: two traces of 100 samples, then
    // one of 150.
    bytes.insert(bytes.end(), longer.begin() + 3600, longer.end());
    const std::string path = TempFile("variable.sgy");
    WriteBytes(path, bytes);
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    EXPECT_FALSE(in.m_bConstantLength);
    in.PreScan(false, 1.0);
    // All three traces are counted, and none is odd, since each header's count fits its own trace.
    EXPECT_EQ(in.m_nTraces, 3);
    EXPECT_EQ(in.GetScanResult().odd_header_count, 0);
    EXPECT_EQ(in.GetScanResult().partial_trace_bytes, 0);
}

TEST(Revision2, TruncationAtEveryByteFailsCleanly) {
    SegyFixture f;
    f.revision2 = true;
    f.format = 7;
    f.traces = 3;
    f.samples = 5;
    f.extended_blocks = 1;
    f.extended_declared = -1;
    f.extra_headers = 1;
    f.trailer_blocks = 1;
    f.trailer_declared = 1;
    f.declare_traces = true;
    const auto bytes = BuildSegy(f);
    const std::string path = TempFile("cut.sgy");
    // Every byte across the traces and the start of the trailer, coarser steps through the text blocks.
    const std::size_t traces_end = bytes.size() - 3200;
    // traces_end excludes the one trailer stanza. Below 6800 (header plus one block) the size
    // steps by 97 but lands exactly on 6800. From there to 240 bytes past the traces it steps by
    // 1. After that it steps by 97 again but stops exactly at the full size, the last size tried.
    for (std::size_t size = 0; size <= bytes.size();
         size = size >= 6800 && size < traces_end + 240
                    ? size + 1
                    : std::min(size + 97, std::max(size + 1, size < 6800 ? 6800 : bytes.size()))) {
        WriteBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        CSegyFileIn in;
        // A refused file must still say why.
        if (!in.Open(path)) {
            EXPECT_FALSE(in.GetLayout().error.empty()) << size;
            continue;
        }
        in.PreScan(false, 1.0);
        // A cut file must never report more traces than were written, and each trace it counts
        // must read.
        EXPECT_LE(in.m_nTraces, f.traces) << size;
        in.Rewind();
        CSegyTrace t;
        for (int k = 0; k < in.m_nTraces; ++k) {
            in.Read(t, -1);
            ASSERT_FALSE(in.m_bAtEnd) << size;
        }
        // Only the whole file must give all three traces with no partial bytes.
        if (size == bytes.size()) {
            EXPECT_EQ(in.m_nTraces, f.traces);
            EXPECT_EQ(in.GetScanResult().partial_trace_bytes, 0);
        }
    }
}

TEST(Revision2, JunkInTheLaterFieldsOfOldFilesIsIgnored) {
    // A revision 1 file with junk where revision 2 keeps its additional-header count, trace count, first
    // trace offset and trailer count reads as before.
    SegyFixture f;
    auto bytes = BuildSegy(f);
    // Sets bytes 3506-3531 (from 0) of the binary header to 0xFF.
    for (std::size_t i = 3506; i < 3532; ++i)
        bytes[i] = 0xFF;
    const std::string path = TempFile("junk.sgy");
    WriteBytes(path, bytes);
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path)) << in.GetLayout().error;
    EXPECT_EQ(in.GetLayout().data_start, 3600);
    // data_end at the file's end means no trailer is taken from the junk.
    EXPECT_EQ(in.GetLayout().data_end, in.m_nFileSize);
    EXPECT_EQ(in.GetLayout().extra_headers, 0);
    EXPECT_EQ(in.m_nTraces, f.traces);

    // A revision 2 file whose additional-header count leaves no room for a trace reads no trace, without
    // trying to hold the headers it announces.
    SegyFixture g;
    g.revision2 = true;
    auto huge = BuildSegy(g);
    // Bytes 3506-3509 read 0x7FFFFFFF big-endian, the largest positive 32-bit count.
    huge[3506] = 0x7F;
    huge[3507] = huge[3508] = huge[3509] = 0xFF;
    WriteBytes(path, huge);
    CSegyFileIn big;
    ASSERT_TRUE(big.Open(path)) << big.GetLayout().error;
    big.PreScan(false, 1.0);
    // Open still succeeds; the scan then finds no trace.
    EXPECT_EQ(big.m_nTraces, 0);
}
