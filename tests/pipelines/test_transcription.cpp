// Header transcription: the member-to-byte tables, storage by difference, the file header both ways, the
// textual header, and the byte-exact round trip SEG-Y -> document -> SEG-Y on real and generated files.
#include "pipelines/header_transcription.h"

#include "jp2/JPEG2000_Manage.h"
#include "metadata/document_io.h"
#include "metadata/xml_values.h"
#include "segy/SampleGenerator.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------- helpers

using test::read_file;
using test::write_file;

// Checks how SEG-Y headers are copied into the JPEG2000_SEGY document and back. The trace and file
// header tables are checked against the written XML. Later trace headers are stored only where
// they differ from trace 0. The binary and textual file header are checked in both directions,
// along with the EBCDIC codes a document can keep. Real and generated files are rebuilt in full
// and compared byte by byte. Helpers build patterned traces and empty documents, push a document
// through its XML text, and write generated lines, edited at absolute file offsets, into a
// temporary folder. Trace transcription is driven in index order with one reference trace object
// kept across calls, and round_trip follows the order file header, traces read, then the writer's
// header before its traces.
unsigned char* raw(SegyHeaderType& h) {
    return reinterpret_cast<unsigned char*>(&h);
}

// A trace of n samples whose header bytes are all non-zero and follow from the seed.
CSegyTrace patterned_trace(std::uint32_t seed, std::int32_t samples = 8) {
    // The trace owns a header of sizeof(SegyHeaderType) bytes, which the loop below overwrites one
    // byte at a time through raw().
    CSegyTrace trace(samples);
    // Seeding with the caller's value makes the pattern repeatable, so two calls with the same
    // seed give byte-identical headers; the difference tests rely on this to start from equal
    // traces.
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < sizeof(SegyHeaderType); ++i)
        raw(*trace.m_pHeader)[i] = static_cast<unsigned char>(1 + rng() % 255);
    // The pattern leaves an arbitrary value in samples, so it is set after the loop to agree with
    // the trace's allocated length.
    trace.m_pHeader->samples = static_cast<std::uint16_t>(samples);
    return trace;
}

JPEG2000_SEGY new_document() {
    JPEG2000_SEGY doc;
    // Creates the three nested optionals in one chain so that contents() can dereference them;
    // binary_file_header and text_file_header stay empty until a test or a transcription emplaces
    // them.
    doc.FileInfo.emplace().input_file_contents.emplace().segy_contents.emplace();
    return doc;
}

SegyContents& contents(JPEG2000_SEGY& doc) {
    // Dereferences the three optionals without checks, so it is only for documents that hold all
    // of them, such as those from new_document.
    return *doc.FileInfo->input_file_contents->segy_contents;
}

// Names of the members whose present flag is set.
std::set<std::string> present_members(const BinaryTrace& entry) {
    std::set<std::string> names;
    // Each table row pairs an element name with a pointer to the member's present flag;
    // entry.*f.present reads that flag on this entry.
    for (const trace_header_field& f : trace_header_fields())
        if (entry.*f.present)
            names.emplace(f.element);
    // The reserved bytes have no flag in the table and count as present when their optional holds
    // a value.
    if (entry.reserved)
        names.emplace("reserved");
    return names;
}

// Transcribes the traces into a new document, as the conversion to JP2 does.
JPEG2000_SEGY transcribe_traces(const std::vector<CSegyTrace>& traces) {
    JPEG2000_SEGY doc = new_document();
    // The reference lives across the loop, so each call compares against the header stored in it
    // by the call for index 0 rather than against the previous trace.
    CSegyTrace reference;
    auto& entries = contents(doc).binary_trace;
    for (std::size_t n = 0; n < traces.size(); ++n) {
        // The entry is appended before the call, so entries[n] already exists when trace n is
        // transcribed into it.
        entries.emplace_back();
        Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, traces[n], reference, entries,
                                                  static_cast<std::int32_t>(n));
    }
    return doc;
}

JPEG2000_SEGY through_xml(const JPEG2000_SEGY& doc) {
    std::string reason;
    // Serialising and parsing again means tests see only what survives the XML text, such as
    // presence flags, attributes and escaped bytes.
    std::optional<JPEG2000_SEGY> back = read_document_text(write_document_text(doc), reason);
    EXPECT_TRUE(back) << reason;
    // On a parse failure the test has already failed through EXPECT_TRUE, and an empty document is
    // returned so the caller can go on.
    return back ? *back : JPEG2000_SEGY{};
}

class TempDir : public ::testing::Test {
  protected:
    // Every file a fixture writes lives in this folder, so repeated names such as rebuilt.sgy
    // overwrite each other within one test.
    fs::path path(const std::string& name) const { return folder_.path() / name; }

    // A generated line of a few traces, then edited byte by byte.
    fs::path line(const std::string& name, const SyntheticLineOptions& options,
                  const std::function<void(Bytes&)>& edit = {}) const {
        const fs::path p = path(name);
        std::string error;
        // WriteSyntheticLine creates the whole file. A failure is reported with its message, but
        // the path is still returned.
        EXPECT_TRUE(WriteSyntheticLine(p.string(), options, &error)) << error;
        if (edit) {
            // The file is read whole, edited in memory and written back under the same name, so
            // edit functions address absolute offsets: 3200 text bytes, the binary header up to
            // 3600, then the traces.
            Bytes bytes = read_file(p);
            edit(bytes);
            write_file(p, bytes);
        }
        return p;
    }

    test::temp_folder folder_{"transcription"};
};

// Only the trace count, sample count, format code, byte order and text code are set; the remaining
// generator options keep their defaults.
SyntheticLineOptions small_line(std::int32_t format, bool big_endian, bool ebcdic, std::int32_t traces = 6) {
    SyntheticLineOptions o;
    o.traces = traces;
    // 300 samples per trace; tests that locate traces by hand multiply this by BytesPerSample of
    // the format and add 240 header bytes.
    o.samples = 300;
    o.format = format;
    o.big_endian = big_endian;
    o.ebcdic = ebcdic;
    return o;
}

// 3200 textual header bytes plus 400 binary header bytes.
constexpr std::size_t kTrace0 = 3600; // file offset of the first trace header

// ---------------------------------------------------------------- the tables, checked against the document

// The BinaryTrace and BinaryFileHeader tables as written in the document: element, first byte, type.
struct WrittenField {
    const char* element;
    // Counts from 1 as the SEG-Y byte numbers do; every use subtracts 1 to get an offset.
    std::size_t first_byte;
    char type; // 'h' int16, 'H' uint16, 'i' int32, 'I' uint32
};

// Rows are looked up by element name, so their order does not matter. A few rows, such as
// high_cut_freq, over_travel and roll, are listed out of byte order. Names are spelled exactly as
// the document writes them, escapes and trailing underscores included.
constexpr WrittenField kWrittenTraceFields[] = {
    {"trace_in_line", 1, 'I'},
    {"trace_in_file", 5, 'I'},
    {"orig_field_record", 9, 'I'},
    {"trace_in_orig_field_record", 13, 'I'},
    {"energy_source_point", 17, 'I'},
    {"ensemble", 21, 'i'},
    {"trace_in_ensemble", 25, 'i'},
    {"trace_id_code", 29, 'h'},
    {"vertically_summed_traces", 31, 'h'},
    {"horizontally_summed_traces", 33, 'h'},
    {"data_use", 35, 'h'},
    {"distance_from_tx_to_rx", 37, 'i'},
    {"rx_elevation_", 41, 'i'},
    {"surface_elev_at_tx", 45, 'i'},
    {"tx_depth_below_surface", 49, 'i'},
    {"datum_elev_at_rx", 53, 'i'},
    {"datum_elev_at_tx", 57, 'i'},
    {"water_depth_at_tx", 61, 'i'},
    {"water_depth_at_rx", 65, 'i'},
    {"scalar_multiplier_69-70", 69, 'h'},
    {"scalar_multiplier_71-72", 71, 'h'},
    {"tx_x", 73, 'i'},
    {"tx_y", 77, 'i'},
    {"rx_x", 81, 'i'},
    {"rx_y", 85, 'i'},
    {"coordinate_units", 89, 'H'},
    {"weathering_velocity", 91, 'H'},
    {"subweathering_velocity", 93, 'H'},
    {"uphole_time_at_tx", 95, 'H'},
    {"uphole_time_at_rx", 97, 'H'},
    {"tx_static_correction_", 99, 'H'},
    {"rx_static_correction_", 101, 'H'},
    {"total_static_correction_", 103, 'H'},
    {"lag_time_A", 105, 'H'},
    {"lag_time_B", 107, 'H'},
    {"delay_record_time", 109, 'h'},
    {"mute_start_time", 111, 'H'},
    {"mute_end_time", 113, 'H'},
    {"number_of_samples_in_trace", 115, 'H'},
    {"sample_interval__x0028_usec_x0029_", 117, 'H'},
    {"gain_type_of_field_instruments", 119, 'H'},
    {"instrument_gain_constant", 121, 'H'},
    {"instrument_initial_gain", 123, 'H'},
    {"correlated", 125, 'H'},
    {"sweep_freq_start", 127, 'H'},
    {"sweep_freq_end", 129, 'H'},
    {"sweep_length__x0028_msec_x0029_", 131, 'H'},
    {"sweep_type", 133, 'H'},
    {"sweep_taper_length_start", 135, 'H'},
    {"sweep_taper_length_end", 137, 'H'},
    {"taper_type", 139, 'H'},
    {"antialias_filter_frequency", 141, 'H'},
    {"antialias_filter_slope", 143, 'H'},
    {"notch_filter_freq", 145, 'H'},
    {"notch_filter_slope", 147, 'H'},
    {"low-cut_freq", 149, 'H'},
    {"high_cut_freq", 153, 'H'},
    {"low-cut_slope", 151, 'H'},
    {"high-cut_slope", 155, 'H'},
    {"year_data_recorded", 157, 'H'},
    {"day", 159, 'H'},
    {"hr", 161, 'H'},
    {"min", 163, 'H'},
    {"sec", 165, 'H'},
    {"msec", 167, 'H'},
    {"time_weighting_factor", 169, 'H'},
    {"group_number_of_roll_sw_1", 171, 'H'},
    {"group_number_of_tr1", 173, 'H'},
    {"group_number_of_last_trace", 175, 'H'},
    {"gap_size", 177, 'H'},
    {"over_travel", 181, 'H'},
    {"taper", 179, 'h'},
    {"heading", 183, 'h'},
    {"roll", 187, 'h'},
    {"pitch", 185, 'h'},
};

// first_byte counts from the start of the file, so the binary header begins at 3201. The same
// value minus 1 indexes a SegyTapeHeaderType record, whose layout the tests treat as the file's
// first 3600 bytes.
constexpr WrittenField kWrittenFileFields[] = {
    {"job_identification_number", 3201, 'i'},
    {"line_number", 3205, 'i'},
    {"reel_number", 3209, 'i'},
    {"number_of_data_traces_per_ensemble", 3213, 'h'},
    {"number_of_auxiliary_traces_per_ensemble", 3215, 'h'},
    {"sample_interval_in_microseconds", 3217, 'H'},
    {"sample_interval_in_usec_of_original_field_recording", 3219, 'H'},
    {"number_of_samples_per_data_trace", 3221, 'H'},
    {"number_of_samples_per_data_trace_for_original_field_recording", 3223, 'H'},
    {"data_sample_format_code", 3225, 'H'},
    {"ensemble_fold", 3227, 'H'},
    {"trace_sorting_code", 3229, 'h'},
    {"vertical_sum_code", 3231, 'h'},
    {"sweep_frequency_at_start__x0028_Hz_x0029_", 3233, 'H'},
    {"sweep_frequency_at_end__x0028_Hz_x0029_", 3235, 'H'},
    {"sweep_length__x0028_ms_x0029_", 3237, 'H'},
    {"sweep_type_code", 3239, 'H'},
    {"trace_number_of_sweep_channel", 3241, 'H'},
    {"sweep_trace_taper_length_in_milliseconds_at_start", 3243, 'H'},
    {"sweep_trace_taper_length_in_milliseconds_at_end", 3245, 'H'},
    {"taper_type", 3247, 'H'},
    {"correlated_data_traces", 3249, 'H'},
    {"binary_gain_recovered", 3251, 'H'},
    {"amplitude_recovery_method", 3253, 'H'},
    {"measurement_system", 3255, 'H'},
    {"impulse_signal_polarity", 3257, 'H'},
    {"vibratory_polarity_code", 3259, 'H'},
    {"SEG_Y_Format_Revision_Number", 3501, 'H'},
    {"fixed_length_trace_flag", 3503, 'H'},
    {"number_of_extended_Textual_files", 3505, 'h'},
};

// The decimal text of the host-order field at `at`, read as the given type.
std::string field_text(const unsigned char* at, char type) {
    // memcpy reads fields at odd offsets such as byte 29 without alignment concerns. Bytes are
    // taken in host order, matching the in-memory header, so bytes FF FF give "-1" as 'h' and
    // "65535" as 'H'.
    switch (type) {
    case 'h': {
        std::int16_t v;
        std::memcpy(&v, at, 2);
        return std::to_string(v);
    }
    case 'H': {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        return std::to_string(v);
    }
    case 'i': {
        std::int32_t v;
        std::memcpy(&v, at, 4);
        return std::to_string(v);
    }
    // 'I' and any unknown letter both land here and read four bytes unsigned.
    default: {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        return std::to_string(v);
    }
    }
}

TEST(TranscriptionTables, TraceMembersLandInTheirElementsAtTheirBytes) {
    // Equal sizes mean each member the code transcribes has a row here, so the loop below covers
    // them all.
    ASSERT_EQ(trace_header_fields().size(), std::size(kWrittenTraceFields));
    // Bytes varied enough that any row pointing at the wrong member or bytes shows.
    std::vector<CSegyTrace> one;
    // Every byte of seed 7's header is non-zero, so each member has a distinctive value and the
    // reserved bytes 189-240 are written.
    one.push_back(patterned_trace(7));
    const std::string xml = write_document_text(transcribe_traces(one));

    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(xml.c_str()));
    // With pugixml a missing child yields an empty node rather than an error, so the assertion
    // below is what catches a wrong path.
    const pugi::xml_node entry = parsed.child("JPEG2000_SEGY")
                                     .child("FileInfo")
                                     .child("input_file_contents")
                                     .child("segy_contents")
                                     .child("binary_trace");
    ASSERT_TRUE(entry);
    // The first entry is always the reference and carries index 0 as its trc_num attribute.
    EXPECT_STREQ(entry.attribute("is_reference_header").value(), "true");
    EXPECT_STREQ(entry.attribute("trc_num").value(), "0");
    const unsigned char* header = raw(*one[0].m_pHeader);
    for (const WrittenField& f : kWrittenTraceFields) {
        SCOPED_TRACE(f.element);
        // The element's text must equal the host-order value read with the row's type. For
        // example, a row typed 'H' over bytes FF FF expects 65535, and 'h' over the same bytes
        // expects -1.
        EXPECT_EQ(entry.child(f.element).text().get(), field_text(header + f.first_byte - 1, f.type));
    }
    byte_array reserved;
    // The reserved element is text that xml_values::from_text turns back into bytes.
    ASSERT_TRUE(xml_values::from_text(entry.child("reserved").text().get(), reserved));
    // Offsets 188 to 239 are bytes 189-240, the 52 unassigned bytes.
    EXPECT_EQ(reserved, byte_array(header + 188, header + 240));
    // Header transcription writes no samples and no TriggerInterval element.
    EXPECT_FALSE(entry.child("trace_data"));
    EXPECT_FALSE(entry.child("TriggerInterval"));
}

TEST(TranscriptionTables, FileHeaderMembersLandInTheirElementsAtTheirBytes) {
    // The file header table must have as many rows as this test's table, so every written field is
    // compared below.
    ASSERT_EQ(file_header_fields().size(), std::size(kWrittenFileFields));
    CSegyFileOut writer; // only its record is used: a host-order file header to transcribe from
    JPEG2000_SEGY doc = new_document();
    BinaryFileHeader& binary = contents(doc).binary_file_header.emplace();
    // Fill the record by writing distinct bit patterns through the table, then read the XML back.
    SegyTapeHeaderType record{};
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    // Only offsets 3200-3599, the binary header, are filled. Because 13 is odd, neighbouring bytes
    // always differ: offset 3200 gives (0x11 + 41600) mod 256 = 0x91, and 3201 gives 0x9E.
    for (std::size_t i = 3200; i < 3600; ++i)
        bytes[i] = static_cast<unsigned char>(0x11 + i * 13);
    // Each row holds a variant of pointers to members of different integer types. The templated
    // lambda receives the member type T and copies sizeof(T) bytes from the row's offset, so the
    // member holds the record's host-order bit pattern.
    for (const file_header_field& f : file_header_fields())
        std::visit(
            [&]<class T>(T BinaryFileHeader::*m) {
                std::memcpy(&(binary.*m), bytes + f.first_byte - 1, sizeof(T));
            },
            f.member);
    // The document now holds the record's values; writing it gives the XML that is parsed and
    // compared row by row below.
    const std::string xml = write_document_text(doc);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(xml.c_str()));
    const pugi::xml_node node = parsed.child("JPEG2000_SEGY")
                                    .child("FileInfo")
                                    .child("input_file_contents")
                                    .child("segy_contents")
                                    .child("binary_file_header");
    for (const WrittenField& f : kWrittenFileFields) {
        SCOPED_TRACE(f.element);
        // The same host-order reading as the trace test, here over the filled record instead of a
        // trace header.
        EXPECT_EQ(node.child(f.element).text().get(), field_text(bytes + f.first_byte - 1, f.type));
    }
    // And back through the writer's record: every table byte where it came from.
    contents(doc).binary_file_header->ensemble_fold = 5; // not zero, so no replacement applies
    // Transcribe_File_Header copies the document's binary header into the writer's in-memory
    // record, which is then compared byte for byte.
    ASSERT_TRUE(Transcribe_File_Header(writer, doc));
    const auto* out = reinterpret_cast<const unsigned char*>(writer.m_pTapeHeader.get());
    for (const file_header_field& f : file_header_fields())
        if (f.element != "ensemble_fold") {
            EXPECT_EQ(0, std::memcmp(out + f.first_byte - 1, bytes + f.first_byte - 1, field_width(f.member)))
                << f.element;
        }
}

// ---------------------------------------------------------------- storage by difference

struct DifferenceCase {
    // Names the case in failure messages through SCOPED_TRACE.
    const char* name;
    std::vector<std::size_t> changed_bytes; // 1-based bytes of trace n that differ from trace 0
    std::set<std::string> carried;          // members entry n carries besides trc_num
};

// Each changed byte lies inside one member or the unassigned range, which fixes what must be
// carried. For example, {1, 4, 17, 20} touches trace_in_line (1-4) and energy_source_point
// (17-20). A single byte such as 136 checks that a neighbouring field sharing no byte, here
// 137-138, is not carried. The empty case expects no member at all.
const DifferenceCase kDifferenceCases[] = {
    {"bytes 1-4 and 17-20", {1, 4, 17, 20}, {"trace_in_line", "energy_source_point"}},
    {"bytes 101-102", {101, 102}, {"rx_static_correction_"}},
    {"bytes 21-24", {22}, {"ensemble"}},
    {"bytes 135-136 but not 137-138", {136}, {"sweep_taper_length_start"}},
    {"bytes 151-152", {151}, {"low-cut_slope"}},
    {"bytes 153-154", {154}, {"high_cut_freq"}},
    {"bytes 179-180", {179}, {"taper"}},
    {"bytes 181-182", {182}, {"over_travel"}},
    {"heading, pitch and roll", {183, 186, 188}, {"heading", "pitch", "roll"}},
    {"unassigned bytes 189-240", {189, 240}, {"reserved"}},
    {"sample count", {115}, {"number_of_samples_in_trace"}},
    {"nothing", {}, {}},
};

TEST(TraceTranscription, LaterEntriesCarryExactlyWhatDiffersAndRebuildTheirTrace) {
    for (const DifferenceCase& c : kDifferenceCases) {
        SCOPED_TRACE(c.name);
        std::vector<CSegyTrace> traces;
        // Same seed three times, so all three headers start identical.
        for (int n = 0; n < 3; ++n)
            traces.push_back(patterned_trace(11));
        // XOR with 0x5B for trace 1 and 0x5C for trace 2 is never zero, so every listed byte
        // really changes, and traces 1 and 2 also differ from each other.
        for (int n = 1; n < 3; ++n)
            for (std::size_t b : c.changed_bytes)
                raw(*traces[static_cast<std::size_t>(n)].m_pHeader)[b - 1] ^=
                    static_cast<unsigned char>(0x5A + n);
        // Going through the XML text checks that presence flags and the reserved bytes survive
        // serialisation as well as transcription.
        const JPEG2000_SEGY doc = through_xml(transcribe_traces(traces));
        const auto& entries = doc.FileInfo->input_file_contents->segy_contents->binary_trace;
        ASSERT_EQ(entries.size(), 3u);

        EXPECT_TRUE(entries[0].is_reference_header);
        EXPECT_EQ(present_members(entries[0]).size(), 76u); // all 75 members and the non-zero bytes 189-240
        for (std::size_t n = 1; n < 3; ++n) {
            EXPECT_FALSE(entries[n].is_reference_header);
            EXPECT_TRUE(entries[n].trc_numSpecified);
            EXPECT_EQ(entries[n].trc_num, static_cast<std::int32_t>(n));
            // trc_num is an attribute, not a table member, so the carried set holds only the
            // members that differ from entry 0.
            EXPECT_EQ(present_members(entries[n]), c.carried);
        }
        // One trace object reused for every trace, in order and out of order.
        CSegyTrace rebuilt(8);
        for (std::int32_t n : {0, 1, 2, 0, 2, 1}) {
            ASSERT_TRUE(Transcribe_Trace_Header_from_XML_to_SEGY(rebuilt, n, doc));
            // All 240 header bytes must match the source trace, including the unassigned ones.
            EXPECT_EQ(0, std::memcmp(rebuilt.m_pHeader, traces[static_cast<std::size_t>(n)].m_pHeader,
                                     sizeof(SegyHeaderType)))
                << "trace " << n;
        }
    }
}

TEST(TraceTranscription, BitPatternsSurviveAcrossSignedness) {
    CSegyTrace t = patterned_trace(3);
    t.m_pHeader->coordinate_units = -1;    // int16 field, uint16 member
    t.m_pHeader->trace_sequence_line = -1; // int32 field, uint32 member
    // -2 in a signed member is the bit pattern 0xFFFE.
    t.m_pHeader->low_cut_slope = -2;
    std::vector<CSegyTrace> traces;
    traces.push_back(std::move(t));
    const JPEG2000_SEGY doc = through_xml(transcribe_traces(traces));
    const BinaryTrace& e = doc.FileInfo->input_file_contents->segy_contents->binary_trace[0];
    // The document members are unsigned, so they hold the same bits read as unsigned: -1 becomes
    // 65535 and 4294967295, and -2 becomes 65534.
    EXPECT_EQ(e.coordinate_units, 65535);
    EXPECT_EQ(e.trace_in_line, 4294967295u);
    EXPECT_EQ(e.lowcut_slope, 65534);
    CSegyTrace rebuilt;
    ASSERT_TRUE(Transcribe_Trace_Header_from_XML_to_SEGY(rebuilt, 0, doc));
    // Writing the bits back restores the signed values exactly.
    EXPECT_EQ(rebuilt.m_pHeader->coordinate_units, -1);
    EXPECT_EQ(rebuilt.m_pHeader->trace_sequence_line, -1);
    EXPECT_EQ(rebuilt.m_pHeader->low_cut_slope, -2);
}

TEST(TraceTranscription, ReservedBytesOfEntryZeroOnlyWhenNotZero) {
    CSegyTrace zero = patterned_trace(5);
    // Trace 0's unassigned bytes are all zero, so entry 0 must have no reserved element.
    std::memset(zero.m_pHeader->unassigned, 0, sizeof zero.m_pHeader->unassigned);
    CSegyTrace other = patterned_trace(5);
    std::memset(other.m_pHeader->unassigned, 0, sizeof other.m_pHeader->unassigned);
    // This trace differs from trace 0 only in byte 240, yet entry 1 must carry all 52 bytes, as
    // the size check below shows.
    other.m_pHeader->unassigned[51] = 0x80;
    std::vector<CSegyTrace> traces;
    traces.push_back(std::move(zero));
    traces.push_back(std::move(other));
    traces.push_back(patterned_trace(5));
    // Trace 2 equals trace 0 again, so entry 2 carries no reserved bytes.
    std::memset(traces[2].m_pHeader->unassigned, 0, sizeof traces[2].m_pHeader->unassigned);
    const JPEG2000_SEGY doc = through_xml(transcribe_traces(traces));
    const auto& entries = doc.FileInfo->input_file_contents->segy_contents->binary_trace;
    EXPECT_FALSE(entries[0].reserved);
    ASSERT_TRUE(entries[1].reserved);
    EXPECT_EQ(entries[1].reserved->size(), 52u);
    EXPECT_FALSE(entries[2].reserved);
    // Trace 2 rebuilt right after trace 1 must not inherit trace 1's bytes.
    CSegyTrace rebuilt(8);
    for (std::int32_t n : {1, 2}) {
        ASSERT_TRUE(Transcribe_Trace_Header_from_XML_to_SEGY(rebuilt, n, doc));
        // If trace 1's byte 240 lingered in the reused object, trace 2's all-zero unassigned bytes
        // would not match.
        EXPECT_EQ(0, std::memcmp(rebuilt.m_pHeader, traces[static_cast<std::size_t>(n)].m_pHeader, 240)) << n;
    }
}

TEST(TraceTranscription, ReferenceOfAnotherLengthIsLoadedWhole) {
    JPEG2000_SEGY doc = new_document();
    auto& entries = contents(doc).binary_trace;
    // Seed 99 and 10 samples make the reference differ from the trace in both header and length.
    CSegyTrace reference = patterned_trace(99, 10); // stale, and shorter than the traces
    CSegyTrace first = patterned_trace(1, 20);
    first[3] = 4.5;
    entries.resize(2);
    // Index 0 replaces the reference whole: its header, its sample count (now 20) and its samples,
    // shown by sample 3 holding 4.5.
    Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, first, reference, entries, 0);
    ASSERT_EQ(reference.GetSamples(), 20u);
    EXPECT_EQ(0, std::memcmp(reference.m_pHeader, first.m_pHeader, 240));
    EXPECT_EQ(reference[3], 4.5);
    // The same trace at index 1 matches the new reference in every byte, so nothing is carried.
    Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, first, reference, entries, 1);
    EXPECT_TRUE(present_members(entries[1]).empty());
}

TEST(TraceTranscription, EntriesAreCreatedWhenMissingAndNegativeIndexDoesNothing) {
    JPEG2000_SEGY doc = new_document();
    std::vector<BinaryTrace> entries;
    CSegyTrace reference;
    const CSegyTrace t = patterned_trace(2);
    // A negative index returns before anything is added to entries.
    Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, t, reference, entries, -1);
    EXPECT_TRUE(entries.empty());
    // Index 0 on an empty vector creates entry 0 and loads the reference from t.
    Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, t, reference, entries, 0);
    // Index 3 grows the vector to four entries; entries 1 and 2 are left default, without a
    // flagged trc_num.
    Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, t, reference, entries, 3);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].trc_num, 3);
    EXPECT_FALSE(entries[2].trc_numSpecified);
}

TEST(TraceTranscription, FirstTraceFillsZeroSampleInterval) {
    for (const std::uint16_t file_interval : {std::uint16_t{0}, std::uint16_t{500}}) {
        JPEG2000_SEGY doc = new_document();
        // The binary header exists here, so the first trace can fill its sample interval.
        contents(doc).binary_file_header.emplace().sample_interval_in_microseconds = file_interval;
        CSegyTrace t = patterned_trace(4);
        t.m_pHeader->sample_interval = 250;
        CSegyTrace reference;
        std::vector<BinaryTrace> entries(1);
        Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, t, reference, entries, 0);
        // A zero file interval takes the first trace's 250, while 500 is kept as it was.
        EXPECT_EQ(contents(doc).binary_file_header->sample_interval_in_microseconds,
                  file_interval ? file_interval : 250);
    }
}

TEST(TraceTranscription, RebuiltTraceIdentificationZeroBecomesOne) {
    CSegyTrace t = patterned_trace(6);
    t.m_pHeader->trace_id = 0;
    std::vector<CSegyTrace> traces;
    traces.push_back(std::move(t));
    JPEG2000_SEGY doc = transcribe_traces(traces);
    // The document keeps the trace's 0 as it was read.
    EXPECT_EQ(contents(doc).binary_trace[0].trace_id_code, 0);
    CSegyTrace rebuilt;
    ASSERT_TRUE(Transcribe_Trace_Header_from_XML_to_SEGY(rebuilt, 0, doc));
    // The header rebuilt from the document gets 1 in place of 0.
    EXPECT_EQ(rebuilt.m_pHeader->trace_id, 1);
}

TEST(TraceTranscription, NoEntryLeavesTheTraceAlone) {
    std::vector<CSegyTrace> traces;
    traces.push_back(patterned_trace(8));
    const JPEG2000_SEGY with_one = transcribe_traces(traces);
    // A default document has no FileInfo at all.
    const JPEG2000_SEGY without_contents{};
    struct Case {
        const char* name;
        // The cases hold references to the two documents above, which outlive the loop.
        const JPEG2000_SEGY& doc;
        std::int32_t n;
    } cases[] = {{"index past the entries", with_one, 1},
                 {"negative index", with_one, -1},
                 {"no SEG-Y contents", without_contents, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSegyTrace trace = patterned_trace(77);
        // A full copy of the header, so the byte comparison below shows that a failed rebuild
        // wrote nothing into the trace.
        const SegyHeaderType before = *trace.m_pHeader;
        // Each case returns false, whether the index is past the entries, negative, or the
        // document has no SEG-Y contents.
        EXPECT_FALSE(Transcribe_Trace_Header_from_XML_to_SEGY(trace, c.n, c.doc));
        EXPECT_EQ(0, std::memcmp(&before, trace.m_pHeader, 240));
    }
}

// ---------------------------------------------------------------- file header, document -> SEG-Y

TEST(FileHeaderTranscription, ZeroFieldsAreReplaced) {
    struct Case {
        const char* name;
        bool with_trace;
        std::uint16_t expected_samples;
    } cases[] = {{"first entry gives the sample count", true, 1234}, {"no entries: count stays 0", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_SEGY doc = new_document();
        // A default binary header, in which the fields checked below are all zero.
        contents(doc).binary_file_header.emplace();
        if (c.with_trace) {
            BinaryTrace& e = contents(doc).binary_trace.emplace_back();
            // The first entry's sample count is the value a zero samples_per_trace takes.
            e.number_of_samples_in_trace = 1234;
        }
        CSegyFileOut writer;
        ASSERT_TRUE(Transcribe_File_Header(writer, doc));
        const SegyTapeHeaderType& h = *writer.m_pTapeHeader;
        // Zero data traces per ensemble, trace sorting and ensemble fold are each written as 1.
        EXPECT_EQ(h.data_traces_per_ensemble, 1);
        EXPECT_EQ(h.trace_sorting, 1);
        EXPECT_EQ(h.ensemble_fold, 1);
        // Without entries there is no count to take, so the zero stays.
        EXPECT_EQ(h.samples_per_trace, c.expected_samples);
        EXPECT_FALSE(writer.m_bSwap); // input_byte_order false
    }
}

TEST(FileHeaderTranscription, DocumentWithoutSegyContentsLeavesTheWriterAlone) {
    JPEG2000_SEGY doc;
    // FileInfo exists, but input_file_contents does not, so there is nothing to transcribe.
    doc.FileInfo.emplace();
    CSegyFileOut writer;
    // The marker shows that the record's text is left untouched by the failed call.
    writer.m_pTapeHeader->text[0] = 'Q';
    EXPECT_FALSE(Transcribe_File_Header(writer, doc));
    // The swap flag is still true, unlike the false that input_byte_order false gives in the test
    // above.
    EXPECT_TRUE(writer.m_bSwap);
    EXPECT_EQ(writer.m_pTapeHeader->text[0], 'Q');
}

TEST(FileHeaderTranscription, TextLinesFromTheDocument) {
    JPEG2000_SEGY doc = new_document();
    TextualFileHeader& text = contents(doc).text_file_header.emplace();
    text.text.resize(5);
    text.text[0].ascii_string = "C4";
    text.text[1].ascii_string = "caf\xC3\xA9 \xE2\x82\xAC"; // cafe with e-acute, a blank, the euro sign
    text.text[2].ascii_string = std::string("A\0B", 3);     // zero byte inside the line
    text.text[3].ascii_string = std::string(100, 'x');      // longer than a line
    text.text[4].ascii_string = std::string("\xE9\xFF", 2); // bytes that are not UTF-8
    struct Case {
        const char* name;
        std::size_t line;
        Bytes expected; // then zeros up to 80
    } cases[] = {
        {"placeholder", 0, {'C', '4'}},
        {"Latin-1 characters; the euro sign has no byte", 1, {'c', 'a', 'f', 0xE9, ' ', '?'}},
        {"zero byte kept inside the line", 2, {'A', 0, 'B'}},
        {"cut at 80 characters", 3, Bytes(80, 'x')},
        {"bytes that are not UTF-8 taken as they stand", 4, {0xE9, 0xFF}},
        {"entry without a string", 5, {}},
        {"missing entry", 39, {}},
    };
    text.text.resize(6); // entry 5 without ascii_string; 6-39 missing
    CSegyFileOut writer;
    std::memset(writer.m_pTapeHeader->text, 'Z', 3200); // nothing of an earlier header may remain
    // Going through the XML text checks that the zero byte and the non-UTF-8 bytes also survive
    // serialisation.
    ASSERT_TRUE(Transcribe_File_Header(writer, through_xml(doc)));
    EXPECT_FALSE(writer.m_bEBCDIC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = c.expected;
        expected.resize(80, 0);
        // Line k occupies bytes 80*k to 80*k+79 of the textual header.
        const auto* line = reinterpret_cast<const unsigned char*>(writer.m_pTapeHeader->text) + 80 * c.line;
        EXPECT_EQ(Bytes(line, line + 80), expected);
    }
    // EBCDIC documents translate each line.
    text.is_EBCDIC = true;
    ASSERT_TRUE(Transcribe_File_Header(writer, doc));
    EXPECT_TRUE(writer.m_bEBCDIC);
    EXPECT_EQ(static_cast<unsigned char>(writer.m_pTapeHeader->text[0]), 0xC3);
    EXPECT_EQ(static_cast<unsigned char>(writer.m_pTapeHeader->text[1]), 0xF4);
}

TEST(FileHeaderTranscription, ExtendedHeadersAreReportedBothWays) {
    JPEG2000_SEGY doc = new_document();
    // Two extended textual headers are declared, though none are written.
    contents(doc).binary_file_header.emplace().number_of_extended_Textual_files = 2;
    std::vector<std::string> messages;
    CSegyFileOut writer;
    // The sink collects messages, so the test can check that exactly one is reported.
    ASSERT_TRUE(Transcribe_File_Header(writer, doc, [&](const std::string& m) { messages.push_back(m); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error : Number of extended headers > 0 - not implemented");
    // The count is still copied into the writer's record.
    EXPECT_EQ(writer.m_pTapeHeader->extended_text_headers, 2);
    // Without a sink the call still succeeds and simply reports nothing.
    EXPECT_TRUE(Transcribe_File_Header(writer, doc)); // no sink: nothing to tell
}

// ---------------------------------------------------------------- file header, SEG-Y -> document

class FileHeaderFromSegy : public TempDir {};

TEST_F(FileHeaderFromSegy, ExtendedHeadersEnvelopeAndReaderLeftAlone) {
    // Format 3, big-endian, EBCDIC. Offsets 3504 and 3505 are file bytes 3505-3506, the count of
    // extended textual headers, set to 1 in big-endian order.
    const fs::path p = line("ext.sgy", small_line(3, true, true), [](Bytes& b) {
        b[3504] = 0;
        b[3505] = 1; // one extended textual header, big-endian
    });
    for (const bool envelope : {false, true}) {
        SCOPED_TRACE(envelope ? "envelope" : "plain");
        CSegyFileIn reader;
        // Both passes open the same file; only the envelope setting changes what the document
        // reports as the format.
        reader.SetComputeEnvelope(envelope, 1.0);
        ASSERT_TRUE(reader.Open(p.string()));
        // A snapshot of the record and the stream position, to show afterwards that transcription
        // changes neither.
        const SegyTapeHeaderType before = *reader.m_pTapeHeader;
        const std::int64_t position = reader.m_file.Tell();
        JPEG2000_SEGYFileInfo info;
        std::vector<std::string> messages;
        Transcribe_File_Header_from_SEGY_to_XML(info, reader,
                                                [&](const std::string& m) { messages.push_back(m); });
        ASSERT_EQ(messages.size(), 1u);
        // A single message, the extended header message, is reported through the sink.
        EXPECT_EQ(messages[0], kExtendedHeadersMessage);
        const BinaryFileHeader& binary = *info.input_file_contents->segy_contents->binary_file_header;
        EXPECT_EQ(binary.number_of_extended_Textual_files, 1);
        // The document records format 1 when the reader computes envelopes and the file's 3
        // otherwise.
        EXPECT_EQ(binary.data_sample_format_code, envelope ? 1 : 3);
        EXPECT_EQ(binary.number_of_samples_per_data_trace, 300);
        // The record stays in host order (later reads fill zero sample counts from it), the stream where it
        // was.
        EXPECT_EQ(0, std::memcmp(&before, reader.m_pTapeHeader.get(), sizeof before));
        EXPECT_EQ(reader.m_file.Tell(), position);
        CSegyTrace t;
        // A trace can still be read after transcription, with the file's 300 samples.
        reader.Read(t);
        EXPECT_FALSE(reader.m_bAtEnd);
        EXPECT_EQ(t.GetSamples(), 300u);
    }
}

TEST_F(FileHeaderFromSegy, UnassignedBytesInFileOrderForBothByteOrders) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        for (const bool filled : {true, false}) {
            const fs::path p = line("runs.sgy", small_line(1, big, true), [&](Bytes& b) {
                // Offsets 3260-3499 are the unassigned bytes 3261-3500, filled with i*7 taken mod
                // 256 or with zeros.
                for (std::size_t i = 3260; i < 3500; ++i)
                    b[i] = static_cast<unsigned char>(filled ? i * 7 : 0);
                // Offsets 3506-3599 are cleared first, so in the filled case only the byte at 3550
                // is non-zero.
                std::fill(b.begin() + 3506, b.begin() + 3600, 0);
                if (filled)
                    b[3550] = 0xAB; // one byte is enough to be kept
            });
            const Bytes file = read_file(p);
            CSegyFileIn reader;
            ASSERT_TRUE(reader.Open(p.string()));
            // The reader swaps exactly for the big-endian files.
            ASSERT_EQ(reader.m_bSwap, big);
            JPEG2000_SEGYFileInfo info;
            Transcribe_File_Header_from_SEGY_to_XML(info, reader);
            const BinaryFileHeader& binary = *info.input_file_contents->segy_contents->binary_file_header;
            if (!filled) {
                // All-zero ranges leave both optionals empty.
                EXPECT_FALSE(binary.unassigned_3261_3500);
                EXPECT_FALSE(binary.reservered);
                continue;
            }
            ASSERT_TRUE(binary.unassigned_3261_3500);
            ASSERT_TRUE(binary.reservered);
            // Both ranges hold the raw file bytes whatever the byte order, so they are compared
            // with the file and not with the swapped record.
            EXPECT_EQ(*binary.unassigned_3261_3500, byte_array(file.begin() + 3260, file.begin() + 3500));
            // The single 0xAB is enough for the whole 94-byte range to be stored.
            EXPECT_EQ(*binary.reservered, byte_array(file.begin() + 3506, file.begin() + 3600));
        }
    }
}

// Text edits shared by the ASCII and EBCDIC cases: 80th columns, a line of zeros, a zero byte before text,
// control bytes and every high byte.
void edit_text(Bytes& b, bool ebcdic) {
    const unsigned char letter = ebcdic ? 0xE9 : 'Z'; // Z in either code
    // Column 80 of every line is set, which shows whether the reading keeps it; part_line stops at
    // 79 characters.
    for (std::size_t k = 0; k < 40; ++k)
        b[80 * k + 79] = letter;
    std::fill(b.begin() + 80 * 4, b.begin() + 80 * 5, 0); // line 5: zeros only
    b[80 * 5] = 0;                                        // line 6: begins with a zero byte
    for (std::size_t i = 0; i < 32; ++i)                  // line 8: control bytes
        b[80 * 7 + 10 + i] = static_cast<unsigned char>(i);
    b[80 * 7 + 50] = 0x7F;
    for (std::size_t i = 0; i < 128; ++i) // lines 10-11: every high byte
        b[80 * 9 + i] = static_cast<unsigned char>(0x80 + i);
    for (std::size_t i = 0; i < 64; ++i) // line 12: the codes 0x00-0x3F after a letter
        b[80 * 11 + 1 + i] = static_cast<unsigned char>(i);
    std::fill(b.begin() + 80 * 12 + 40, b.begin() + 80 * 13, 0); // line 13: trailing zeros
}

// One line's text by the reading rules: the reader's cleaned copy (translated, every byte outside 0x20-0x7E
// a blank) as GetHeaderText hands it over (up to the first zero byte, at most 79 characters), "C" and the
// index when empty.
std::string part_line(const Bytes& file, std::size_t k, bool ebcdic) {
    std::string text;
    // At most 79 columns are read, and the first zero byte ends the line.
    for (std::size_t i = 0; i < 79; ++i) {
        unsigned char c = file[80 * k + i];
        if (c == 0)
            break;
        if (ebcdic)
            c = EBCDIC_translate_ASCII[c];
        text += static_cast<char>(c >= 0x20 && c <= 0x7E ? c : ' ');
    }
    // An empty line becomes "C" followed by its zero-based index, so line index 4 gives "C4".
    return text.empty() ? "C" + std::to_string(k) : text;
}

// The 3200 bytes a rebuild from the document's lines alone gives: each line's text in the file's code,
// zero-filled to 80 bytes.
Bytes part_text(const Bytes& file, bool ebcdic) {
    // Unwritten columns stay zero, including column 80, since part_line gives at most 79
    // characters.
    Bytes out(3200, 0);
    for (std::size_t k = 0; k < 40; ++k) {
        std::string line = part_line(file, k, ebcdic);
        if (ebcdic)
            ASCII_to_EBCDIC(static_cast<std::int32_t>(line.size()), line.data());
        std::memcpy(out.data() + 80 * k, line.data(), line.size());
    }
    return out;
}

// The textual header as a reader knowing only the document's published members rebuilds it: the `text`
// lines and `is_EBCDIC` of `text_file_header`, first occurrences, everything else (attributes such as
// escaped, and unknown elements) skipped; each line's characters as single bytes, at most 80, to EBCDIC
// when flagged, copied into a zeroed line up to the first zero byte. Written with a general XML parser on
// purpose: it knows nothing of this system's document code.
Bytes published_reader_text(const std::string& document) {
    pugi::xml_document xml;
    // parse_ws_pcdata keeps whitespace-only text, so a line of blanks is read as blanks and not as
    // an empty line.
    EXPECT_TRUE(
        xml.load_buffer(document.data(), document.size(), pugi::parse_default | pugi::parse_ws_pcdata));
    const pugi::xml_node header = xml.child("JPEG2000_SEGY")
                                      .child("FileInfo")
                                      .child("input_file_contents")
                                      .child("segy_contents")
                                      .child("text_file_header");
    EXPECT_TRUE(header);
    // Only the exact text "true" marks the header as EBCDIC.
    const bool ebcdic = std::string_view(header.child("is_EBCDIC").text().as_string()) == "true";
    Bytes out(3200, 0);
    std::size_t k = 0;
    for (pugi::xml_node line : header.children("text")) {
        // At most 40 lines fill the 3200 bytes; any further text elements are ignored.
        if (k == 40)
            break;
        const pugi::xml_node ascii = line.child("ascii_string");
        std::string chars;
        // Bytes below 0x80 are kept. Lead bytes 0xC2 and 0xC3 combine with the next byte into one
        // byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Any other byte of 0x80 or above becomes '?'
        // on its own.
        for (const char* c = ascii.text().as_string(); *c != 0; ++c) { // UTF-8 to single bytes
            const auto u = static_cast<unsigned char>(*c);
            if (u < 0x80) {
                chars += *c;
            } else if (u >= 0xC2 && u <= 0xC3 && c[1] != 0) {
                chars += static_cast<char>(((u & 0x1F) << 6) | (static_cast<unsigned char>(c[1]) & 0x3F));
                ++c;
            } else {
                chars += '?';
            }
        }
        // Cut to the 80 columns of a line.
        chars.resize(std::min<std::size_t>(chars.size(), 80));
        if (ebcdic)
            ASCII_to_EBCDIC(static_cast<std::int32_t>(chars.size()), chars.data());
        // Copying stops at the first zero byte, so the rest of the line keeps the zeros it started
        // with.
        for (std::size_t i = 0; i < chars.size() && chars[i] != 0; ++i)
            out[80 * k + i] = static_cast<unsigned char>(chars[i]);
        ++k;
    }
    return out;
}

// The document with the exact-bytes element taken out, as an older reader of this system sees it.
JPEG2000_SEGY without_original_bytes(JPEG2000_SEGY doc) {
    // Assumes the text header exists, as it does after a transcription from SEG-Y.
    contents(doc).text_file_header->original_bytes.reset();
    return doc;
}

TEST_F(FileHeaderFromSegy, TextLinesPrintableEveryByteCarriedBeside) {
    for (const bool ebcdic : {false, true}) {
        SCOPED_TRACE(ebcdic ? "EBCDIC" : "ASCII");
        // Format 5, big-endian for the ASCII pass and little-endian for the EBCDIC pass, with the
        // shared text edits.
        const fs::path p =
            line("text.sgy", small_line(5, !ebcdic, ebcdic), [&](Bytes& b) { edit_text(b, ebcdic); });
        const Bytes file = read_file(p);
        CSegyFileIn reader;
        ASSERT_TRUE(reader.Open(p.string()));
        ASSERT_EQ(reader.m_bEBCDIC, ebcdic);
        char first_line[81] = {};
        reader.GetHeaderText(1,
                             first_line); // the scan report's 79 characters; zeroes column 80 of the record
        EXPECT_EQ(std::strlen(first_line), 79u);

        JPEG2000_SEGY doc = new_document();
        // The document records whether the source was swapped, as round_trip does.
        doc.FileInfo->input_byte_order = reader.m_bSwap;
        Transcribe_File_Header_from_SEGY_to_XML(*doc.FileInfo, reader);
        const TextualFileHeader& text = *contents(doc).text_file_header;
        EXPECT_EQ(text.is_EBCDIC, ebcdic);
        ASSERT_EQ(text.text.size(), 40u);
        for (std::size_t k = 0; k < 40; ++k) {
            // The index is stored but not flagged, so it is not written to the XML.
            EXPECT_EQ(text.text[k].line_number, k);
            EXPECT_FALSE(text.text[k].line_numberSpecified);
            EXPECT_EQ(text.text[k].ascii_string, part_line(file, k, ebcdic)) << "line " << k + 1;
            // Every stored character is printable ASCII, whatever the file held.
            for (const char c : *text.text[k].ascii_string)
                EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "line " << k + 1;
        }
        EXPECT_EQ(text.text[0].ascii_string->size(), 79u); // column 80 is not text
        EXPECT_EQ(text.text[4].ascii_string, "C4");        // zeros only
        EXPECT_EQ(text.text[5].ascii_string, "C5");        // a zero byte first
        ASSERT_TRUE(text.original_bytes);
        EXPECT_EQ(*text.original_bytes, byte_array(file.begin(), file.begin() + 3200));

        // Every byte comes back through the document; its lines alone give the cleaned text.
        const std::string written = write_document_text(doc);
        const auto back = read_document_text(written);
        ASSERT_TRUE(back);
        // With the exact bytes the writer reproduces the file; without them it falls back to the
        // cleaned lines, translated back when EBCDIC.
        for (const bool exact : {true, false}) {
            CSegyFileOut writer;
            ASSERT_TRUE(Transcribe_File_Header(writer, exact ? *back : without_original_bytes(*back)));
            const auto* rebuilt = reinterpret_cast<const unsigned char*>(writer.m_pTapeHeader->text);
            EXPECT_EQ(Bytes(rebuilt, rebuilt + 3200),
                      exact ? Bytes(file.begin(), file.begin() + 3200) : part_text(file, ebcdic));
        }
        // A general XML reader that uses only the lines arrives at the same bytes as the
        // lines-only rebuild.
        EXPECT_EQ(published_reader_text(written), part_text(file, ebcdic));
    }
}

TEST_F(FileHeaderFromSegy, ForgedExactBytesFallBackToTheLines) {
    const fs::path p = line("forged.sgy", small_line(5, true, true), [](Bytes& b) { edit_text(b, true); });
    const Bytes file = read_file(p);
    CSegyFileIn reader;
    ASSERT_TRUE(reader.Open(p.string()));
    JPEG2000_SEGY doc = new_document();
    Transcribe_File_Header_from_SEGY_to_XML(*doc.FileInfo, reader);
    // None of these sizes is 3200, so each stored byte array must be ignored in favour of the
    // lines.
    for (const std::size_t size : {std::size_t{0}, std::size_t{80}, std::size_t{3199}, std::size_t{3201}}) {
        // Every byte is 0xC1, so any use of the forged bytes would show in the comparison.
        contents(doc).text_file_header->original_bytes = byte_array(size, 0xC1);
        CSegyFileOut writer;
        ASSERT_TRUE(Transcribe_File_Header(writer, through_xml(doc)));
        const auto* rebuilt = reinterpret_cast<const unsigned char*>(writer.m_pTapeHeader->text);
        EXPECT_EQ(Bytes(rebuilt, rebuilt + 3200), part_text(file, true)) << size;
        // Oversized bytes are not turned into extended textual headers either.
        EXPECT_TRUE(writer.m_extendedText.empty()) << size;
    }
}

TEST(TextFromOlderDocuments, EscapedLinesStillRebuildTheirBytes) {
    // Lines as documents written before the exact-bytes element hold them: every column, control bytes as
    // _xHHHH_ escapes in text marked escaped="true", high bytes as Latin-1 characters.
    const std::string older =
        "<?xml version=\"1.0\" "
        "encoding=\"utf-8\"?><JPEG2000_SEGY><FileInfo><input_file_contents><segy_contents>"
        "<text_file_header><is_EBCDIC>false</is_EBCDIC>"
        "<text><ascii_string escaped=\"true\">C 1 CR LF_x000D__x000A_</ascii_string></text>"
        "<text><ascii_string escaped=\"true\">C 2 _x005F_x0041_ tab_x0009_nul_x0000_end</ascii_string></text>"
        "<text><ascii_string>C 3 caf\xC3\xA9 _x0041_</ascii_string></text>"
        "</text_file_header></segy_contents></input_file_contents></FileInfo></JPEG2000_SEGY>";
    const auto doc = read_document_text(older);
    ASSERT_TRUE(doc);
    CSegyFileOut writer;
    ASSERT_TRUE(Transcribe_File_Header(writer, *doc));
    const char* t = writer.m_pTapeHeader->text;
    // In text marked escaped, _x000D__x000A_ becomes CR LF. The line ends there, so column 12 is
    // zero.
    EXPECT_EQ(std::string(t, 11), "C 1 CR LF\r\n");
    EXPECT_EQ(t[11], 0);
    // In escaped text _x005F_ gives a literal underscore, so "_x005F_x0041_" reads back as the
    // text "_x0041_", and _x0009_ becomes a tab.
    const std::string second = "C 2 _x0041_ tab\tnul";
    EXPECT_EQ(std::string(t + 80, second.size()), second);
    // _x0000_ becomes a zero byte kept inside the line, with "end" still after it.
    EXPECT_EQ(std::string(t + 80 + second.size(), 4), std::string("\0end", 4));
    // Without the escaped attribute, _x0041_ stays literal, and e-acute becomes the single byte
    // 0xE9.
    const std::string third = "C 3 caf\xE9 _x0041_";
    EXPECT_EQ(std::string(t + 160, third.size()), third);
}

TEST(TextBytes, EbcdicCodesThatSurviveTheTables) {
    // The EBCDIC codes a document keeps: the controls 0x00-0x1F and the printable codes of the table that
    // are the first choice of their character. Everything else comes back as what the tables make of it.
    std::vector<int> lost;
    // Every code is checked for EBCDIC text, and the losers are collected to count the survivors.
    for (int b = 0; b < 256; ++b)
        if (!text_byte_survives(static_cast<unsigned char>(b), true))
            lost.push_back(b);
    int survivors = 256 - static_cast<int>(lost.size());
    for (int b = 0; b < 0x20; ++b)
        EXPECT_TRUE(text_byte_survives(static_cast<unsigned char>(b), true)) << b;
    for (int b : {0x40, 0x4B, 0x5B, 0x6A, 0x7D, 0xC1, 0xE9, 0xF0, 0xF9})
        EXPECT_TRUE(text_byte_survives(static_cast<unsigned char>(b), true)) << b;
    for (int b : {0x25, 0x30, 0x3F, 0x4A, 0x4F, 0x80, 0xFF})
        EXPECT_FALSE(text_byte_survives(static_cast<unsigned char>(b), true)) << b;
    // Every byte of ASCII text survives.
    for (int b = 0; b < 256; ++b)
        EXPECT_TRUE(text_byte_survives(static_cast<unsigned char>(b), false));
    // 32 controls and one code for each printable ASCII character but the grave accent, which no EBCDIC
    // code of the table gives.
    EXPECT_EQ(survivors, 32 + 94);
}

// ---------------------------------------------------------------- the round trip

// Reads a SEG-Y file into a document, passes it through its XML text, rebuilds the SEG-Y file through the
// writer with the source samples, and compares every binary and trace header byte with the source. The
// only differences allowed are the listed replacements and the fields a read repairs; the oracle is the
// reader's own record and headers, themselves checked against the raw file for exactly those fields.
void round_trip(const fs::path& source, const fs::path& rebuilt_path) {
    CSegyFileIn reader;
    ASSERT_TRUE(reader.Open(source.string())) << source;
    const Bytes src = read_file(source);
    const bool big = reader.m_bSwap;
    // A copy of the reader's host-order record taken after Open, including any fields Open
    // repaired; it serves as the oracle for the binary header.
    const SegyTapeHeaderType record = *reader.m_pTapeHeader;

    JPEG2000_SEGY doc = new_document();
    doc.FileInfo->input_byte_order = big;
    Transcribe_File_Header_from_SEGY_to_XML(*doc.FileInfo, reader);
    // Rewinding makes the trace loop start at the first trace whatever position the file header
    // transcription left.
    reader.Rewind();
    std::vector<std::int64_t> src_position;
    std::vector<SegyHeaderType> read_header;
    std::vector<std::vector<double>> samples;
    {
        CSegyTrace current;
        CSegyTrace reference;
        auto& entries = contents(doc).binary_trace;
        for (std::int32_t n = 0;; ++n) {
            // Tell before Read gives this trace's offset in the source file, used later to compare
            // raw bytes.
            const std::int64_t position = reader.m_file.Tell();
            reader.Read(current);
            // Reading stops at the first failed read; that read adds no entry.
            if (reader.m_bAtEnd)
                break;
            entries.emplace_back();
            Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, current, reference, entries, n);
            src_position.push_back(position);
            // The header as read, repairs included, is what the rebuilt trace must match once the
            // writer's replacements are applied.
            read_header.push_back(*current.m_pHeader);
            samples.emplace_back(current.m_pData, current.m_pData + current.GetSamples());
        }
    }
    ASSERT_FALSE(read_header.empty());
    const JPEG2000_SEGY back = through_xml(doc);
    {
        // Nothing changes through the XML text but the line index, which is set and not flagged, so not
        // written.
        const SegyContents& was = *doc.FileInfo->input_file_contents->segy_contents;
        const SegyContents& is = *back.FileInfo->input_file_contents->segy_contents;
        // Whole-structure equality of the entries and the binary header after the XML text.
        EXPECT_TRUE(is.binary_trace == was.binary_trace);
        EXPECT_TRUE(is.binary_file_header == was.binary_file_header);
        ASSERT_TRUE(is.text_file_header && was.text_file_header);
        EXPECT_EQ(is.text_file_header->is_EBCDIC, was.text_file_header->is_EBCDIC);
        ASSERT_EQ(is.text_file_header->text.size(), 40u);
        for (std::size_t k = 0; k < 40; ++k)
            EXPECT_EQ(is.text_file_header->text[k].ascii_string, was.text_file_header->text[k].ascii_string)
                << k;
    }

    CSegyFileOut writer;
    // The file header is transcribed into the writer and written before any trace.
    ASSERT_TRUE(writer.Open(rebuilt_path.string()));
    ASSERT_TRUE(Transcribe_File_Header(writer, back));
    writer.WriteHeader();
    std::vector<std::int64_t> out_position;
    CSegyTrace trace;
    for (std::size_t n = 0; n < read_header.size(); ++n) {
        // Each trace header is rebuilt from the document that came back through XML, not from the
        // one the reader filled.
        ASSERT_TRUE(Transcribe_Trace_Header_from_XML_to_SEGY(trace, static_cast<std::int32_t>(n), back));
        trace.ReAllocate();
        // The copy is bounded by both the rebuilt sample count and the number of samples stored.
        for (std::uint32_t i = 0; i < trace.GetSamples() && i < samples[n].size(); ++i)
            trace[i] = samples[n][i];
        // The writer's size before the write is this trace's offset in the rebuilt file.
        out_position.push_back(writer.GetSize());
        writer.Write(trace);
    }
    writer.Close();
    const Bytes out = read_file(rebuilt_path);

    // Binary header. The reader's record differs from the file only where Open repairs it.
    SegyTapeHeaderType file_record;
    std::memcpy(&file_record, src.data(), sizeof file_record);
    // The file's bytes are swapped to host order so they can be compared with the reader's record.
    if (big)
        CSegyFile::SwapFileHeader(file_record);
    for (std::size_t i = 3200; i < 3600; ++i) {
        // Offsets 3216-3217 and 3220-3221 are the low-order halves of the sample interval and
        // samples per trace in host order.
        const bool repaired = i == 3216 || i == 3217 || i == 3220 || i == 3221; // interval, samples per trace
        if (!repaired) {
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record)[i],
                      reinterpret_cast<const unsigned char*>(&file_record)[i])
                << "reader record byte " << i + 1;
        }
    }
    // The expected header is the reader's record with the writer's replacements applied: zero
    // interval and samples from the first trace, and zero data traces per ensemble, sorting and
    // fold as 1.
    SegyTapeHeaderType expected = record;
    if (expected.sample_interval == 0)
        expected.sample_interval = static_cast<std::uint16_t>(read_header[0].sample_interval);
    if (expected.samples_per_trace == 0)
        expected.samples_per_trace = read_header[0].samples;
    for (std::int16_t* f :
         {&expected.data_traces_per_ensemble, &expected.trace_sorting, &expected.ensemble_fold})
        if (*f == 0)
            *f = 1;
    // Swapped back to file order to compare with the rebuilt bytes.
    if (big)
        CSegyFile::SwapFileHeader(expected);
    const auto* e = reinterpret_cast<const unsigned char*>(&expected);
    ASSERT_GE(out.size(), 3600u);
    for (std::size_t i = 3200; i < 3600; ++i)
        EXPECT_EQ(out[i], e[i]) << "binary header byte " << i + 1;

    // Textual header: every byte, and the lines alone give the cleaned text.
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 3200, out.begin())) << "textual header";
    EXPECT_EQ(published_reader_text(write_document_text(doc)), part_text(src, reader.m_bEBCDIC));

    // Trace headers.
    const int bps = BytesPerSample(reader.m_nFormat);
    for (std::size_t n = 0; n < read_header.size(); ++n) {
        SegyHeaderType file_header;
        std::memcpy(&file_header, src.data() + src_position[n], 240);
        const Bytes raw_header(src.begin() + src_position[n], src.begin() + src_position[n] + 240);
        if (big)
            CSegyTrace::SwapHeader(file_header);
        SegyHeaderType want = read_header[n];
        for (std::size_t i = 0; i < 240; ++i) {
            // The read may change bytes 115-118, the sample count and interval, and bytes 89-90
            // only when the file's coordinate units are 0; any other change fails.
            const bool repaired =
                (i >= 114 && i < 118) || ((i == 88 || i == 89) && file_header.coordinate_units == 0);
            if (!repaired && raw(want)[i] != raw(file_header)[i]) {
                ADD_FAILURE() << "trace " << n << ": the read changed byte " << i + 1;
                break;
            }
        }
        // The writer writes 1 for a zero trace identification code.
        if (want.trace_id == 0)
            want.trace_id = 1;
        if (big)
            CSegyTrace::SwapHeader(want);
        ASSERT_LE(static_cast<std::size_t>(out_position[n]) + 240, out.size());
        const unsigned char* got = out.data() + out_position[n];
        for (std::size_t i = 0; i < 240; ++i)
            if (got[i] != raw(want)[i]) {
                ADD_FAILURE() << "trace " << n << " header byte " << i + 1 << ": " << int{got[i]}
                              << " instead of " << int{raw(want)[i]};
                break;
            }
        // Integer samples come back exactly, which also checks that the traces line up.
        const std::size_t count = read_header[n].samples;
        // Only formats 2, 3 and 8 are integer formats, whose samples pass through double exactly.
        // The length check skips a truncated last trace.
        if ((reader.m_nFormat == 2 || reader.m_nFormat == 3 || reader.m_nFormat == 8) &&
            src_position[n] + 240 + static_cast<std::int64_t>(count) * bps <=
                static_cast<std::int64_t>(src.size())) {
            EXPECT_TRUE(
                std::equal(src.begin() + src_position[n] + 240,
                           src.begin() + src_position[n] + 240 + static_cast<std::int64_t>(count) * bps,
                           out.begin() + out_position[n] + 240))
                << "trace " << n << " samples";
        }
    }
}

class RoundTrip : public TempDir {};

TEST_F(RoundTrip, EveryRealFile) {
    const std::vector<fs::path> files = test::real_segy_files();
    // Without real files the test is skipped with a message rather than failing.
    if (files.empty())
        GTEST_SKIP() << test::no_real_segy_files();
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        round_trip(f, path("rebuilt.sgy"));
    }
}

struct GeneratedCase {
    const char* name;
    std::int32_t format;
    bool big_endian;
    bool ebcdic;
};

// Each entry fixes the format, byte order and text code of one generated line.
const GeneratedCase kGeneratedCases[] = {
    {"IBM float, big-endian, EBCDIC", 1, true, true}, {"int32, little-endian, ASCII", 2, false, false},
    {"int16, big-endian, ASCII", 3, true, false},     {"IEEE float, little-endian, EBCDIC", 5, false, true},
    {"int8, little-endian, EBCDIC", 8, false, true},  {"IEEE float, big-endian, EBCDIC", 5, true, true},
};

// Fills what the generator leaves plain: the unassigned binary header bytes, carried binary fields with
// their sign bit set, and in the trace headers -1 fields, zero trace codes and units, and bytes 179-240
// (taper, overtravel, attitude, unassigned) that match trace 0 in some traces and not in others.
void edit_everything(Bytes& b, const GeneratedCase& c, std::size_t trace_bytes) {
    // The seed follows from the format and byte order, so each case's edits repeat from run to
    // run.
    std::mt19937 rng(static_cast<std::uint32_t>(c.format * 2 + c.big_endian));
    edit_text(b, c.ebcdic);
    for (std::size_t i = 3260; i < 3500; ++i)
        b[i] = static_cast<unsigned char>(rng());
    for (std::size_t i = 3506; i < 3600; ++i)
        b[i] = static_cast<unsigned char>(rng());
    // The offsets 3200-3203 set the job identification number to all ones. The others set the
    // first byte of the fields at bytes 3233-3234, 3501-3502 and 3503-3504.
    for (std::size_t i : {3200u, 3201u, 3202u, 3203u, 3232u, 3233u, 3500u, 3502u})
        b[i] = 0xFF;
    auto random_tail = [&rng] {
        Bytes tail(62);
        for (auto& t : tail)
            t = static_cast<unsigned char>(rng());
        return tail;
    };
    // Traces 0, 3 and 6 share tail0, so their bytes 179-240 match trace 0 and are not carried; the
    // other traces get their own tails.
    const Bytes tail0 = random_tail();
    // The trace count comes from the file size, so the trace size passed in must match the format.
    const std::size_t traces = (b.size() - 3600) / trace_bytes;
    for (std::size_t n = 0; n < traces; ++n) {
        unsigned char* h = b.data() + 3600 + n * trace_bytes;
        const Bytes tail = n % 3 == 0 ? tail0 : random_tail();
        // Offset 178 is byte 179, and the 62 bytes run to byte 240.
        std::copy(tail.begin(), tail.end(), h + 178);
        if (n % 2 == 1)
            std::fill(h, h + 4, 0xFF); // trace_in_line -1
        if (n == 2) {
            h[28] = h[29] = 0; // trace identification code 0
            h[88] = h[89] = 0; // coordinate units 0
        }
    }
}

TEST_F(RoundTrip, GeneratedFilesOfEveryFormatOrderAndTextCode) {
    for (const GeneratedCase& c : kGeneratedCases) {
        SCOPED_TRACE(c.name);
        const SyntheticLineOptions o = small_line(c.format, c.big_endian, c.ebcdic, 7);
        // The generated trace size, so edit_everything can locate each trace header.
        const std::size_t trace_bytes = 240 + static_cast<std::size_t>(o.samples * BytesPerSample(c.format));
        const fs::path p = line("generated.sgy", o, [&](Bytes& b) { edit_everything(b, c, trace_bytes); });
        round_trip(p, path("rebuilt.sgy"));
    }
}

TEST_F(RoundTrip, ThreeTracesDifferingInTwoFieldsStoreOnlyThose) {
    const fs::path p = line("three.sgy", small_line(3, true, true, 3), [](Bytes& b) {
        // Format 3 takes 2 bytes per sample, so each trace is 840 bytes.
        const std::size_t trace_bytes = 240 + 300 * 2;
        // Make traces 1 and 2 copies of trace 0's header but for bytes 1-4 and 17-20.
        for (std::size_t n = 1; n < 3; ++n) {
            unsigned char* h = b.data() + kTrace0 + n * trace_bytes;
            std::copy(b.begin() + kTrace0, b.begin() + kTrace0 + 240, h);
            // Offsets 3 and 19 are bytes 4 and 20, the last bytes of trace_in_line and
            // energy_source_point.
            h[3] = static_cast<unsigned char>(h[3] + n);
            h[19] = static_cast<unsigned char>(h[19] + n);
        }
    });
    CSegyFileIn reader;
    ASSERT_TRUE(reader.Open(p.string()));
    JPEG2000_SEGY doc = new_document();
    CSegyTrace current;
    CSegyTrace reference;
    auto& entries = contents(doc).binary_trace;
    for (std::int32_t n = 0; n < 3; ++n) {
        reader.Read(current);
        entries.emplace_back();
        Transcribe_Trace_Headers_from_SEGY_to_XML(*doc.FileInfo, current, reference, entries, n);
    }
    const std::string xml = write_document_text(doc);
    EXPECT_NE(xml.find("<binary_trace trc_num=\"0\" is_reference_header=\"true\">"), std::string::npos);
    // 75 and not 76: the generated line's unassigned bytes are zero, so entry 0 has no reserved
    // element.
    EXPECT_EQ(present_members(entries[0]).size(), 75u);
    for (std::size_t n = 1; n < 3; ++n) {
        EXPECT_EQ(present_members(entries[n]),
                  (std::set<std::string>{"trace_in_line", "energy_source_point"}));
        // The substring fixes energy_source_point as the element written right after the opening
        // tag of each later entry.
        EXPECT_NE(xml.find("<binary_trace trc_num=\"" + std::to_string(n) + "\"><energy_source_point>"),
                  std::string::npos);
    }
}

// ---------------------------------------------------------------- the document out of a JP2 file

class ExtractDocument : public TempDir {};

TEST_F(ExtractDocument, FromTheSxmlBoxOrNothing) {
    JPEG2000_SEGY doc = new_document();
    contents(doc).binary_file_header.emplace().job_identification_number = 42;
    // A 12-byte signature box written before every other box.
    const Bytes signature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    auto file_with = [&](const std::string& name, const std::function<void(std::ostream&)>& boxes) {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(signature.data()),
                  static_cast<std::streamsize>(signature.size()));
        boxes(out);
        return path(name);
    };
    const fs::path good = file_with("good.jp2", [&](std::ostream& s) {
        // The document is written into a compressed box of type sxml.
        ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", s));
    });
    const fs::path none = file_with("none.jp2", [](std::ostream&) {});
    const fs::path junk = file_with("junk.jp2", [](std::ostream& s) {
        const std::string body = "not a document";
        // The box length is 4 bytes, big-endian, and counts its 8 header bytes plus the body; the
        // short body fits the low byte.
        const Bytes header = {0, 0, 0, static_cast<unsigned char>(8 + body.size()), 's', 'x', 'm', 'l'};
        s.write(reinterpret_cast<const char*>(header.data()), 8);
        s << body;
    });
    struct Case {
        const char* name;
        fs::path path;
        bool found;
    } cases[] = {{"compressed sxml box", good, true},
                 {"no sxml box", none, false},
                 {"box that is no document", junk, false},
                 {"no such file", path("missing.jp2"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is returned for a file without the box, a box whose body is not a document, or a
        // missing file.
        const std::optional<JPEG2000_SEGY> got = extract_xml_header_class(c.path.string());
        EXPECT_EQ(got.has_value(), c.found);
        if (got) {
            // A found document must equal the one written, including the job number 42.
            EXPECT_TRUE(*got == doc);
        }
    }
}

} // namespace
} // namespace kelpie
