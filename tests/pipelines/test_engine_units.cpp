/*
 * Unit tests for the engine's parts, each checked on its own: the encoder command line, number and
 * time formatting, coded-time conversion, SEG-Y identification, thumbnail reduction, packing
 * traces into raw rows, section file names, encoder failures, refused inputs, reports, codec
 * progress lines and the free-space check. Two local helpers build inputs. EncoderDoc fills only
 * the document fields the command line reads. WriteHeaderFile writes a zeroed file with a few
 * 16-bit header fields set. Engine runs get a FakeRunner and a RecordingObserver, so the tests can
 * inspect the codec calls, notes and errors.
 */
#include "engine_test_support.h"

#include "jp2/JPEG2000_Manage.h"
#include "segy/SampleGenerator.h"

#include <cmath>
#include <cstring>

using namespace kelpie;
using namespace kelpie::test;

namespace {

// Builds a document that sets only the file name, the trace count and the compression parameters,
// leaving every other field at its default. bits is narrowed to uint8_t, so a value above 255
// would wrap.
JPEG2000_SEGY EncoderDoc(const std::string& name, std::uint32_t traces, std::uint32_t padded, int bits,
                         float rate) {
    JPEG2000_SEGY doc;
    // FileInfo and bounding_box are assigned first so that the -> writes below have an object to
    // land in.
    doc.FileInfo = JPEG2000_SEGYFileInfo{};
    doc.FileInfo->file_name = name;
    doc.FileInfo->bounding_box = BoundingBox{};
    doc.FileInfo->bounding_box->number_of_traces = traces;
    JPEG2000CompressionParameters cp;
    cp.padded_trace_length = padded;
    cp.number_of_significant_bits_in_input_stream = static_cast<std::uint8_t>(bits);
    cp.number_of_bits_per_sample_in_encoding = rate;
    doc.FileInfo->jpeg2000_compression_parameters = cp;
    return doc;
}

// Writes `size` zero bytes with five 16-bit fields stored low byte first. They sit at the SEG-Y
// offsets of the binary header's sample interval (3216), sample count (3220) and format code
// (3224), and of the first trace header's sample count (3714) and interval (3716). A byte-swapped
// value, such as 0x0100 for 1, imitates a big-endian file.
void WriteHeaderFile(const std::string& path, std::size_t size, std::uint16_t format_le, std::uint16_t dt_le,
                     std::uint16_t ns_le, std::uint16_t trace_ns_le = 0, std::uint16_t trace_dt_le = 0) {
    std::vector<unsigned char> b(size, 0);
    // A field whose two bytes would pass the end is skipped, so a file shorter than 3718 bytes
    // loses the trace-header fields rather than being written out of range.
    auto put = [&](std::size_t off, std::uint16_t v) {
        if (off + 1 < b.size()) {
            b[off] = static_cast<unsigned char>(v & 0xFF);
            b[off + 1] = static_cast<unsigned char>(v >> 8);
        }
    };
    put(3224, format_le);
    put(3216, dt_le);
    put(3220, ns_le);
    put(3714, trace_ns_le);
    put(3716, trace_dt_le);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // caller reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace

// With default settings the expected line shows the float rate 1.6 widened to double as
// 1.60000002384186, then a tenth of it. It also shows Sdims as trace count then padded length,
// Ssigned=yes and no Creversible. The Qstep 1.52587890625E-05 is exactly 2^-16, next to
// Sprecision=16.
TEST(EncoderCommandLine, MatchesTheFixedForm) {
    ConversionSettings s;
    // 16 * 0.1 is computed in double and then narrowed to float, and the double form of that float
    // is what appears in the expected text.
    const JPEG2000_SEGY doc = EncoderDoc("LINE1.jp2", 1200, 4000, 16, static_cast<float>(16 * 0.1));
    EXPECT_EQ(
        encoder_arguments(doc, s),
        "-i \"segy.rawl\"  -o  \"LINE1.jp2\"  -rate  1.60000002384186,0.160000002384186 Clayers=10 Clevels=6 "
        "Sprecision=16 Qstep=1.52587890625E-05 Sdims={1200,4000} -precise  -no_weights Cblk={64,64}  "
        "Ssigned=yes   "
        "ORGgen_plt=yes -flush_period 1024 Corder=RPCL  -rotate -90");
    // Envelope turns Ssigned to no, reversible adds Creversible=yes after Corder, and
    // quality_layers replaces Clayers=10. Only these fragments are checked, since the rest of the
    // line is fixed above.
    s.envelope = true;
    s.reversible = true;
    s.quality_layers = 3;
    const std::string unipolar = encoder_arguments(doc, s);
    EXPECT_NE(unipolar.find("Cblk={64,64}  Ssigned=no   ORGgen_plt"), std::string::npos) << unipolar;
    EXPECT_NE(unipolar.find("Corder=RPCL Creversible=yes   -rotate -90"), std::string::npos) << unipolar;
    EXPECT_NE(unipolar.find(" Clayers=3 "), std::string::npos);
}

// format_general keeps up to 15 significant digits (1/3 gives fifteen 3s) and drops trailing zeros
// and a bare decimal point. It switches to E notation for large exponents only: 99999999999 stays
// plain while 1e38 becomes 1E+38.
TEST(Formats, GeneralNumbersAndTimes) {
    struct Case {
        double v;
        const char* text;
    };
    for (const Case& c :
         {Case{1.52587890625E-05, "1.52587890625E-05"}, Case{1.60000002384186, "1.60000002384186"},
          Case{250.0, "250"}, Case{0.0, "0"}, Case{-0.5, "-0.5"}, Case{99999999999.0, "99999999999"},
          Case{1e38, "1E+38"}, Case{0.0001, "0.0001"}, Case{1.0 / 3.0, "0.333333333333333"}})
        EXPECT_EQ(format_general(c.v), c.text) << c.v;
    // The float is printed in its own short form, 1.6, not as its widened double.
    EXPECT_EQ(format_single(1.6F), "1.6");
    // Report times are month/day/year on a 12-hour clock. Hour 0 reads 12 AM and hour 13 reads 1
    // PM, minutes and seconds take two digits, and years below 1000 are padded to four digits.
    EXPECT_EQ(format_report_time({2012, 2, 14, 7, 5, 9, 0}), "2/14/2012 7:05:09 AM");
    EXPECT_EQ(format_report_time({2012, 2, 14, 0, 5, 9, 0}), "2/14/2012 12:05:09 AM");
    EXPECT_EQ(format_report_time({2012, 2, 14, 13, 0, 0, 0}), "2/14/2012 1:00:00 PM");
    EXPECT_EQ(format_report_time({11, 12, 19, 13, 0, 0, 0}), "12/19/0011 1:00:00 PM");
    EXPECT_EQ(format_report_time({987, 1, 2, 0, 0, 0, 0}), "1/2/0987 12:00:00 AM");
}

TEST(CodedTime, Conversion) {
    struct Case {
        double coded;
        date_time expected;
        bool no_time;
    };
    // Coded times read as year, three-digit day of year, hours, minutes and seconds. For example,
    // 2012100134530 is day 100 of 2012 at 13:45:30. Since 2012 is a leap year, January to March
    // hold 31 + 29 + 31 = 91 days, which makes day 100 April 9.
    const Case cases[] = {
        {2012100134530.0, {2012, 4, 9, 13, 45, 30, 0}, false},
        {2012045070509.0, {2012, 2, 14, 7, 5, 9, 0}, false},
        {2011365235959.5, {2011, 12, 31, 23, 59, 59, 5000000}, false},
        {2012366000000.0, {2012, 12, 31, 0, 0, 0, 0}, false}, // leap year
        {0.0, {1906, 1, 1, 0, 1, 0, 0}, true},
        {1000000.0, {1906, 1, 1, 0, 1, 0, 0}, true},
    };
    // The fraction of a second lands in the last field, so 0.5 s becomes 5000000. The coded values
    // 0 and 1000000 both give no_time with the fallback 1906-01-01 00:01:00.
    for (const Case& c : cases) {
        const CodedTimeResult r = convert_coded_time(c.coded);
        EXPECT_EQ(r.time, c.expected) << format_general(c.coded);
        EXPECT_EQ(r.no_time, c.no_time);
    }
    // February 14 is day 31 + 14 = 45.
    EXPECT_EQ(day_of_year({2012, 2, 14, 0, 0, 0, 0}), 45);
}

// Each case rewrites f.sgy and checks both the verdict and that the reason text contains the
// expected fragment. An empty fragment matches any text, so accepted cases only check the verdict.
TEST(Identification, IsSegy) {
    TempDir dir("identify");
    struct Case {
        const char* name;
        std::size_t size;
        std::uint16_t format, dt, ns, tns, tdt;
        bool expected;
        const char* reason; // part of the reason given when refused
    };
    // 3840 bytes is the 3600-byte file header plus one 240-byte trace header, and 3839 is refused
    // for length. The values 0x0100, 0xE803 and 0x6400 are 1, 1000 and 100 byte-swapped, as in a
    // big-endian file. Format 4 passes here and is refused only when read. With a zero count in
    // the file header, the first trace header's count is used. 0xFFFF is a negative interval as a
    // signed 16-bit value.
    const Case cases[] = {
        {"short", 3839, 1, 1000, 100, 0, 0, false, "too short for a SEG-Y file (3839 bytes"},
        {"minimal little-endian", 3840, 1, 1000, 100, 0, 0, true, ""},
        {"big-endian code", 3840, 0x0100, 0xE803, 0x6400, 0, 0, true, ""},
        {"format 9 of revision 2", 3840, 9, 1000, 100, 0, 0, true, ""},
        {"format 16 swapped", 3840, 0x1000, 0xE803, 0x6400, 0, 0, true, ""},
        {"format 4, refused by the reader", 3840, 4, 1000, 100, 0, 0, true, ""},
        {"format 13", 3840, 13, 1000, 100, 0, 0, false, "no known sample format code in bytes 3225-3226 (13"},
        {"format 13 swapped", 3840, 0x0D00, 1000, 100, 0, 0, false, "no known sample format code"},
        {"zero samples from trace", 3840, 1, 1000, 0, 50, 1000, true, ""},
        {"zero everywhere", 3840, 1, 0, 0, 0, 0, false, "gives no sample count"},
        {"no count", 3840, 1, 0, 0, 0, 1000, false, "gives no sample count"},
        // Without a positive interval the samples' times are unknown, not their values: converted.
        {"zero interval", 3840, 1, 0, 100, 0, 0, true, ""},
        {"negative interval", 3840, 1, 0xFFFF, 100, 0, 0, true, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "f.sgy";
        WriteHeaderFile(path, c.size, c.format, c.dt, c.ns, c.tns, c.tdt);
        std::string why;
        EXPECT_EQ(isSEGY(path, &why), c.expected) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    {
        // A Seismic Unix file: traces without the file header.
        std::vector<unsigned char> su(5 * (240 + 4 * 100), 0);
        // Five traces, each 240 header bytes plus 100 four-byte samples (640 bytes), with no file
        // header in front. Byte 114 of each trace header is the low byte of its sample count, set
        // to 100.
        for (std::size_t t = 0; t < 5; ++t) {
            su[t * 640 + 114] = 100;
        }
        const std::string path = dir / "su.sgy";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(su.data()), static_cast<std::streamsize>(su.size()));
        std::string why;
        EXPECT_FALSE(isSEGY(path, &why));
        EXPECT_NE(why.find("Seismic Unix"), std::string::npos) << why;
    }
    // A missing file is refused with exactly "does not exist", and the reason pointer may be left
    // out.
    std::string missing;
    EXPECT_FALSE(isSEGY(dir / "missing.sgy", &missing));
    EXPECT_EQ(missing, "does not exist");
    EXPECT_FALSE(isSEGY(dir / "missing.sgy"));
    // f.sgy, left behind by the last case, is rejected by check_sxml_content.
    EXPECT_FALSE(check_sxml_content(dir / "f.sgy"));
}

// The step from no reduction to one lies between long sides 4242 and 4243, and 12000 needs two
// reductions. Swapping the sides, 10 by 6000 instead of 6000 by 10, gives the same 1.
TEST(Thumbnail, ReductionByLongSide) {
    struct Case {
        std::int64_t m;
        int n;
    };
    for (const Case& c :
         {Case{1000, 0}, Case{3000, 0}, Case{4242, 0}, Case{4243, 1}, Case{6000, 1}, Case{12000, 2}})
        EXPECT_EQ(thumbnail_reduction(c.m, 10), c.n) << c.m;
    EXPECT_EQ(thumbnail_reduction(10, 6000), 1);
}

// Packs a three-sample trace into a six-position row. For each sample width and mode it checks the
// integer values after reversal and the byte count.
TEST(Packing, RowsAreScaledShiftedAndReversed) {
    CSegyTrace t(3);
    t[0] = 1.0;
    t[1] = -2.0;
    t[2] = 2.5;
    t.m_pHeader->delay = 2; // 2 ms later than the earliest trace at 1000 us: shifted by 2 positions
    JPEG2000CompressionParameters cp;
    cp.padded_trace_length = 6;
    cp.minimum_trace_delaymsec = 0;
    cp.transform_gain = 2.0;
    std::vector<std::int32_t> row;
    std::vector<unsigned char> bytes;

    struct Case {
        int bits;
        bool half_wave, unipolar;
        std::vector<std::int32_t> row; // after reversal
    };
    // In the half-wave row, 2 becomes trunc(sqrt(2) × 127 / sqrt(127)) = trunc(sqrt(254)) = 15,
    // and 5 becomes trunc(sqrt(635)) = 25. Each is then subtracted from 127, while −4 becomes 0
    // and so 127.
    const Case cases[] = {
        // bipolar: positions 2..4 hold 2, -4, 5 (2.5 x 2 = 5); padding 0; reversed
        {8, false, false, {0, 5, -4, 2, 0, 0}},
        // unipolar: maxval - v everywhere, padding maxval; only a negative result is raised to 0
        {8, false, true, {127, 122, 131, 125, 127, 127}},
        // half-wave: negative -> 0, positive -> trunc(v^e * maxval / maxval^e) with e = 0.5, then maxval - v
        {8, true, true, {127, 127 - 25, 127, 127 - 15, 127, 127}},
        // saturation at the signed range of 2 bits (-2 to 1)
        {2, false, false, {0, 1, -2, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        cp.number_of_significant_bits_in_input_stream = static_cast<std::uint8_t>(c.bits);
        cp.input_trace_bipolar = !c.unipolar;
        // 1000 is the sample interval in microseconds, so a 2 ms delay past the 0 ms minimum
        // shifts the trace by 2. row and bytes are reused across cases, and the size check below
        // shows they are resized on every call.
        ConversionEngine::Transcribe_Trace_from_SEGY_to_Packed_Binary(t, RawRowFormat::from(cp), 1000,
                                                                      {c.half_wave, 0.5}, row, bytes);
        EXPECT_EQ(row, c.row) << c.bits << c.half_wave << c.unipolar;
        ASSERT_EQ(bytes.size(), 6u * static_cast<unsigned>(raw_bytes_per_sample(c.bits)));
    }
    // Little-endian, B bytes per sample, two's complement.
    cp.number_of_significant_bits_in_input_stream = 21;
    cp.input_trace_bipolar = true;
    ConversionEngine::Transcribe_Trace_from_SEGY_to_Packed_Binary(t, RawRowFormat::from(cp), 1000, {}, row,
                                                                  bytes);
    ASSERT_EQ(bytes.size(), 18u);
    const unsigned char minus_four[3] = {0xFC, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes.data() + 2 * 3, minus_four, 3), 0);
    EXPECT_EQ(raw_bytes_per_sample(16), 2);
    EXPECT_EQ(raw_bytes_per_sample(24), 3);
    EXPECT_EQ(raw_bytes_per_sample(32), 4);
}

// A trace range names its first and last trace. A time window names day of year and hhmm for each
// end, so 2012-02-14 07:05 becomes 45_0705 and 2012-02-15 13:40 becomes 46_1340.
TEST(Selection, PartialSectionNames) {
    ConversionEngine e;
    e.settings.selection.start_trace = 10;
    e.settings.selection.end_trace = 250;
    EXPECT_EQ(partial_section_suffix(e.settings.selection), "_subrecord_trace_10_to_250_jp2.sgy");
    e.settings.selection.time_window_mode = true;
    e.settings.selection.start_time = {2012, 2, 14, 7, 5, 0, 0};
    e.settings.selection.end_time = {2012, 2, 15, 13, 40, 0, 0};
    EXPECT_EQ(partial_section_suffix(e.settings.selection), "_subrecord_45_0705_46_1340_jp2.sgy");
}

// Every way the encoder run can fail must give the same outcome. process_input_files returns 1,
// kdu_compress is called exactly once, an error is reported and the output folder is left empty.
TEST(EncoderRuns, FailureLeavesNothingBehind) {
    TempDir dir("fail");
    SyntheticLineOptions o;
    o.traces = 20;
    o.samples = 100;
    const std::string src = dir / "line.sgy";
    ASSERT_TRUE(WriteSyntheticLine(src, o));
    struct Case {
        const char* name;
        ProcessResult answer;
        std::string creates;
    };
    // Each runner answer is paired with whether the fake leaves an image.jp2 behind, so cleanup is
    // checked both with and without a partial file.
    const Case cases[] = {
        {"exit 1 with a partial file", {true, false, 1, "", ""}, "image.jp2"},
        {"exit 0 without a file", {true, false, 0, "", ""}, ""},
        {"exit 0 with a file that is no JP2", {true, false, 0, "", ""}, "image.jp2"},
        {"cannot start", {false, false, -1, "cannot start kdu_compress", ""}, ""},
        {"cancelled", {true, true, -1, "", ""}, "image.jp2"},
    };
    for (const Case& c : cases) {
        // The folder is emptied and remade for each case so that one case's leftovers cannot pass
        // or spoil the next.
        const fs::path out = dir.path / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        FakeRunner runner;
        runner.answer = c.answer;
        runner.create_file = c.creates;
        RecordingObserver seen;
        ConversionEngine e;
        e.runner = &runner;
        e.observer = &seen;
        EXPECT_EQ(e.process_input_files({src}, out.string()), 1) << c.name;
        ASSERT_EQ(runner.calls.size(), 1u) << c.name;
        EXPECT_EQ(runner.calls[0].program, "kdu_compress");
        EXPECT_FALSE(seen.errors.empty()) << c.name;
        EXPECT_TRUE(fs::is_empty(out)) << c.name << ": nothing half-made, no working folder";
    }
}

// A text file only earns a note, while the format 4 file passes identification but is refused by
// the reader with an error naming the format. Neither reaches the encoder.
TEST(EncoderRuns, UnreadableAndForeignInputs) {
    TempDir dir("inputs");
    FakeRunner runner;
    RecordingObserver seen;
    ConversionEngine e;
    e.runner = &runner;
    e.observer = &seen;
    std::ofstream(dir / "notes.txt") << "hello";
    // Passes identification (valid codes) but has an unsupported format 4 for the reader.
    WriteHeaderFile(dir / "fmt4.sgy", 4000, 4, 1000, 10);
    EXPECT_EQ(e.process_input_files({dir / "notes.txt", dir / "fmt4.sgy"}, dir.path.string()), 1);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(seen.notes.size(), 1u);
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_NE(seen.errors[0].find("sample format 4 (4-byte fixed point with gain)"), std::string::npos)
        << seen.errors[0];
}

// For a file that is neither, report returns the path followed by a fixed refusal text, with
// recognised false.
TEST(Reports, NeitherJp2NorSegy) {
    TempDir dir("report");
    std::ofstream(dir / "x.txt") << "text";
    ConversionEngine e;
    EXPECT_EQ(e.report(dir / "x.txt").text, dir / "x.txt" + " is not a valid jp2 or segy file ");
    EXPECT_FALSE(e.report(dir / "x.txt").recognised);
    // A JP2 signature without any metadata box is no Kelpie file either.
    const unsigned char sig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    std::ofstream(dir / "bare.jp2", std::ios::binary).write(reinterpret_cast<const char*>(sig), 12);
    // The bare signature passes check_sxml_content, yet report still refuses the file, so that
    // check alone does not make it readable.
    EXPECT_TRUE(check_sxml_content(dir / "bare.jp2"));
    const auto bare = e.report(dir / "bare.jp2");
    EXPECT_EQ(bare.text, dir / "bare.jp2" + " is not a valid jp2 or segy file ");
    EXPECT_FALSE(bare.recognised);
}

// The codec programs' progress lines, and nothing else, read as progress.
TEST(CodecProgress, TileLines) {
    // A line counts only in the exact form "program: tile D of T done" with 0 ≤ D ≤ T and T > 0. A
    // missing program prefix, trailing words or any other message is rejected. done and total are
    // compared only for accepted lines.
    struct row {
        const char* line;
        bool ok;
        std::int64_t done, total;
    };
    const row rows[] = {
        {"kdu_compress: tile 3 of 17 done", true, 3, 17},
        {"kdu_expand: tile 1 of 1 done", true, 1, 1},
        {"kdu_expand: tile 0 of 4 done", true, 0, 4},
        {"kdu_compress: tile 5 of 4 done", false, 0, 0},
        {"kdu_compress: tile 1 of 0 done", false, 0, 0},
        {"kdu_compress: tile -1 of 4 done", false, 0, 0},
        {"kdu_compress: tile 1 of 4 done and more", false, 0, 0},
        {"kdu_compress: warning: Clevels=6 lowered to 3", false, 0, 0},
        {"tile 1 of 4 done", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& r : rows) {
        std::int64_t done = 0, total = 0;
        EXPECT_EQ(parse_tile_progress(r.line, done, total), r.ok) << r.line;
        if (r.ok) {
            EXPECT_EQ(done, r.done) << r.line;
            EXPECT_EQ(total, r.total) << r.line;
        }
    }
}

// The space check before a conversion: a clear reason when the folder's file system is too small.
TEST(DiskSpace, CheckedBeforeAConversion) {
    // Zero bytes always fit, and a folder whose free space cannot be found is let through.
    TempDir dir("space");
    EXPECT_TRUE(check_space(dir.path.string(), 0));
    EXPECT_TRUE(check_space((dir / "missing").c_str(), 1)) << "unknown free space is not refused";
    // 2^62 bytes is about 4611686018427.4 million bytes, shown as 4611686018428 MB. rfind at
    // position 0 checks that the message starts with that text.
    const status room = check_space(dir.path.string(), std::uintmax_t{1} << 62);
    ASSERT_FALSE(room);
    EXPECT_EQ(room.message().rfind("needs about 4611686018428 MB of free space in " + dir.path.string() +
                                       " for its temporary",
                                   0),
              0u)
        << room.message();
}
