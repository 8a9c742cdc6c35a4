// The two reports, compared with committed expected texts (CR LF lines, three tabs after each label).
#include "engine_test_support.h"

#include "jp2/JPEG2000_Manage.h"
#include "segy/SampleGenerator.h"

#include <sstream>

using namespace kelpie;
using namespace kelpie::test;

namespace {

// Reads the expected text as raw bytes, so its CR LF line ends reach the comparison unchanged.
std::string Expected(const std::string& name) {
    const auto bytes = Slurp(std::string(KELPIE_TEST_DATA) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// Set KELPIE_WRITE_GOLDEN=1 to write the current text next to the expected one for review.
void CompareWithGolden(const std::string& actual, const std::string& name) {
    // Only the variable's presence is checked, so any value, even 0, writes the .new file; the
    // comparison below still runs and still fails on a difference.
    if (std::getenv("KELPIE_WRITE_GOLDEN"))
        std::ofstream(std::string(KELPIE_TEST_DATA) + "/" + name + ".new", std::ios::binary) << actual;
    EXPECT_EQ(actual, Expected(name)) << "differs from tests/pipelines/data/" << name;
}

} // namespace

TEST(ReportText, ScanReportOfAGeneratedLine) {
    TempDir dir("scan_golden");
    SyntheticLineOptions o;
    o.traces = 12;
    o.samples = 300;
    o.format = 3;
    o.seed = 7;
    // A fixed name, so the report's first line does not depend on the temp folder.
    const fs::path old = fs::current_path();
    // Runs in the temp folder so the relative name below is the only path the report sees.
    fs::current_path(dir.path);
    ASSERT_TRUE(WriteSyntheticLine("golden_line.sgy", o));
    ConversionEngine e;
    // The golden text was written at this clipping setting; changing it means writing a new
    // expected file.
    e.settings.clipping_percent = 99.5;
    const auto text = e.Update_Text_Box_with_Scan_info("golden_line.sgy");
    // Restored before the ASSERT below, so a failed scan does not leave the process inside a
    // folder the TempDir removes.
    fs::current_path(old);
    ASSERT_TRUE(text);
    CompareWithGolden(*text, "scan_report.txt");
}

// The scan reads the file header again (GetTapeHeader); little-endian files of the wider formats must keep
// their byte order there, or every trace is read reversed.
TEST(ReportText, ScanKeepsTheByteOrderOfWideLittleEndianFormats) {
    TempDir dir("scan_order");
    // Covers three of the wider formats, each written little-endian.
    for (const std::int32_t format : {kFormatUInt16, kFormatInt64, kFormatIeeeDouble}) {
        SCOPED_TRACE(format);
        SyntheticLineOptions o;
        o.traces = 5;
        o.samples = 100;
        o.format = format;
        o.big_endian = false;
        const fs::path path = dir.path / ("le" + std::to_string(format) + ".sgy");
        ASSERT_TRUE(WriteSyntheticLine(path.string(), o));
        ConversionEngine e;
        const auto text = e.Update_Text_Box_with_Scan_info(path.string());
        ASSERT_TRUE(text);
        // Finding "False" shows the header was re-read in the file's own byte order, and the count
        // of 5 shows every trace was found.
        EXPECT_NE(text->find("Byte Order (Big = true) : \t\t\tFalse"), std::string::npos) << *text;
        EXPECT_NE(text->find("Number of Traces        : \t\t\t5"), std::string::npos) << *text;
        // Any "partial trace" text means the trace length was misread.
        EXPECT_EQ(text->find("partial trace"), std::string::npos) << *text;
    }
}

TEST(ReportText, Jp2ReportFromItsDocument) {
    TempDir dir("jp2_golden");
    JPEG2000_SEGY doc;
    // The optional must hold a value before the next line dereferences it.
    doc.FileInfo = JPEG2000_SEGYFileInfo{};
    JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    info.input_byte_order = true;
    BoundingBox bb;
    bb.number_of_traces = 1200;
    bb.minimum_trace_time = 4;
    bb.maximum_trace_time = 3404;
    bb.starttime = {2012, 2, 14, 7, 5, 9, 0};
    bb.endtime = {2012, 2, 14, 19, 45, 0, 0};
    info.bounding_box = bb;
    JPEG2000CompressionParameters cp;
    cp.number_of_significant_bits_in_input_stream = 16;
    cp.number_of_bits_per_sample_in_encoding = 1.6F;
    // 32767 / 2048 gives about 15.9995, a gain that is not a whole number, so the report must
    // print it as a fraction.
    cp.transform_gain = 32767.0 / 2048.0;
    info.jpeg2000_compression_parameters = cp;
    FileContents fc;
    fc.segy_contents = SegyContents{};
    fc.segy_contents->binary_file_header = BinaryFileHeader{};
    fc.segy_contents->binary_file_header->data_sample_format_code = 1;
    fc.segy_contents->binary_file_header->number_of_samples_per_data_trace = 850;
    info.input_file_contents = fc;

    const std::string path = dir / "LINE1.jp2";
    {
        std::ofstream out(path, std::ios::binary);
        const unsigned char sig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        out.write(reinterpret_cast<const char*>(sig), 12);
        // The report is built only from this compressed sxml box, so no codestream is needed.
        ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", out));
    }
    ConversionEngine e;
    const auto text = e.display_sxml_content(path);
    ASSERT_TRUE(text);
    std::string body = *text;
    // Replaces the first line, which holds the temp path, with a fixed one; with no CR LF in the
    // text, find returns npos and the whole text is replaced.
    body.replace(0, body.find("\r\n"), "Kelpie File Name      :  LINE1.jp2");
    CompareWithGolden(body, "jp2_report.txt");
    const auto report = e.report(path);
    // Only the label prefix is checked, because the file name after it depends on the temp folder.
    EXPECT_EQ(report.text.substr(0, 25), "Kelpie File Name      :  ");
    EXPECT_TRUE(report.recognised);
}
