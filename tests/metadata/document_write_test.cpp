/*
 * Checks that write_document_text produces XML in the expected form. It covers a byte-exact match
 * with a stored file, the declaration and namespaces on an empty root, child elements in reverse
 * member-table order, members left out when unflagged or at their defaults, and round trips
 * through read_document_text and the file helpers. Written text is reparsed with pugixml alone
 * through parsed_document, and the name helpers turn element and attribute order into vectors that
 * can be compared directly. Documents come from test::sample_document or from full_trace and
 * full_file_header, which set every member. document_with wraps a segy_contents in FileInfo and
 * input_file_contents, and segy_node walks back down the same path.
 */
#include "metadata/document_io.h"

#include "sample_documents.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace kelpie {
namespace {

// Parses written text with pugixml alone, as an independent reader would.
struct parsed_document {
    // parse_ws_pcdata keeps whitespace-only text, such as the sample's 80-space header line, as a
    // text node instead of dropping it. A parse failure is recorded as a non-fatal failure with
    // pugixml's description, and the test carries on with an empty xml.
    explicit parsed_document(const std::string& text) {
        const auto result =
            xml.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        EXPECT_TRUE(result) << result.description();
    }
    // On an empty or wrong document this returns a null node. pugixml lookups on null nodes give
    // further null nodes and empty strings, so the chained lookups in the tests fail by comparison
    // rather than crashing.
    pugi::xml_node root() const { return xml.child("JPEG2000_SEGY"); }
    pugi::xml_document xml;
};

// Only element nodes are kept, so text or whitespace between elements never shifts an order
// comparison. Repeated names stay, which is how the three binary_trace and text entries are
// counted.
std::vector<std::string> child_names(pugi::xml_node node) {
    std::vector<std::string> names;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            names.emplace_back(child.name());
    return names;
}

// Attributes are collected in document order, so the vector also checks where each attribute sits
// relative to the others.
std::vector<std::string> attribute_names(pugi::xml_node node) {
    std::vector<std::string> names;
    for (pugi::xml_attribute attribute : node.attributes())
        names.emplace_back(attribute.name());
    return names;
}

// Takes its argument by value and builds the result from reverse iterators. It lets each test
// compare writer output against the member tables, which are kept in table order.
std::vector<std::string> reversed(std::vector<std::string> names) {
    return {names.rbegin(), names.rend()};
}

// Each emplace creates one level of the optional chain. The given segy_contents is copied in as
// the only content below FileInfo.
JPEG2000_SEGY document_with(const SegyContents& segy) {
    JPEG2000_SEGY doc;
    doc.FileInfo.emplace().input_file_contents.emplace().segy_contents = segy;
    return doc;
}

// Follows the same three levels that document_with fills; a missing level anywhere gives a null
// node.
pugi::xml_node segy_node(const parsed_document& parsed) {
    return parsed.root().child("FileInfo").child("input_file_contents").child("segy_contents");
}

// The plain equality check reports the failure, and the extra block below locates the first
// differing byte so the message stays readable.
TEST(DocumentWriting, MatchesTheExpectedFileByteForByte) {
    const std::string expected = test::read_test_file("sample_document.xml");
    ASSERT_FALSE(expected.empty()) << "missing tests/metadata/data/sample_document.xml";
    const std::string written = write_document_text(test::sample_document());
    EXPECT_EQ(written, expected);
    // Point at the first difference, as the whole text is one long line.
    const auto mismatch = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    if (mismatch.first != written.end() || mismatch.second != expected.end()) {
        // For example, if the first difference is at byte 120, both sides show bytes 120 to 179.
        // at never exceeds either size, so substr gives at worst an empty string.
        const auto at = static_cast<std::size_t>(mismatch.first - written.begin());
        ADD_FAILURE() << "first difference at byte " << at << ": written \"" << written.substr(at, 60)
                      << "\", expected \"" << expected.substr(at, 60) << "\"";
    }
}

// Even an empty document gets a UTF-8 byte order mark, the declaration and a self-closing root
// with the xsi and xsd namespace declarations, with no newline or indentation anywhere.
TEST(DocumentWriting, EmptyRootIsDeclarationAndRootOnly) {
    EXPECT_EQ(write_document_text(JPEG2000_SEGY{}),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><JPEG2000_SEGY "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"/>");
}

// The expected lists mirror the member tables back to front at each level of the sample document.
TEST(DocumentWriting, FileInfoChildrenComeInReverseTableOrder) {
    const parsed_document parsed(write_document_text(test::sample_document()));
    EXPECT_EQ(
        child_names(parsed.root().child("FileInfo")),
        (std::vector<std::string>{"data_type", "expedition_comments", "input_file_contents", "expedition_id",
                                  "input_byte_order", "bounding_box", "jpeg2000_compression_parameters",
                                  "instrument_comments", "instrument_type", "file_name"}));
    const pugi::xml_node segy = segy_node(parsed);
    EXPECT_EQ(child_names(segy), (std::vector<std::string>{"binary_trace", "binary_trace", "binary_trace",
                                                           "binary_file_header", "text_file_header"}));
    // The textual header keeps is_EBCDIC ahead of its three text lines.
    EXPECT_EQ(child_names(segy.child("text_file_header")),
              (std::vector<std::string>{"is_EBCDIC", "text", "text", "text"}));
    // Entries keep trace order; the first alone is the reference.
    std::vector<std::string> numbers;
    // children with a name yields only matching elements, in document order. 0, 1, 2 is the order
    // the traces were added, so the trace list itself is not reversed even though each trace's
    // members are.
    for (pugi::xml_node trace : segy.children("binary_trace"))
        numbers.emplace_back(trace.attribute("trc_num").value());
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"}));
    // The reference trace carries is_reference_header after trc_num. The second trace, which
    // leaves it unset, has only trc_num.
    EXPECT_EQ(attribute_names(segy.child("binary_trace")),
              (std::vector<std::string>{"trc_num", "is_reference_header"}));
    EXPECT_EQ(attribute_names(segy.child("binary_trace").next_sibling()),
              (std::vector<std::string>{"trc_num"}));
}

// The member lists of the schema, in table order: a misspelt or misplaced member shows up here.
const std::vector<std::string> trace_elements = {"trace_in_line",
                                                 "trace_in_file",
                                                 "orig_field_record",
                                                 "trace_in_orig_field_record",
                                                 "energy_source_point",
                                                 "ensemble",
                                                 "trace_in_ensemble",
                                                 "trace_id_code",
                                                 "vertically_summed_traces",
                                                 "horizontally_summed_traces",
                                                 "data_use",
                                                 "distance_from_tx_to_rx",
                                                 "rx_elevation_",
                                                 "surface_elev_at_tx",
                                                 "tx_depth_below_surface",
                                                 "datum_elev_at_rx",
                                                 "datum_elev_at_tx",
                                                 "water_depth_at_tx",
                                                 "water_depth_at_rx",
                                                 "scalar_multiplier_69-70",
                                                 "scalar_multiplier_71-72",
                                                 "tx_x",
                                                 "tx_y",
                                                 "rx_x",
                                                 "rx_y",
                                                 "coordinate_units",
                                                 "weathering_velocity",
                                                 "subweathering_velocity",
                                                 "uphole_time_at_tx",
                                                 "uphole_time_at_rx",
                                                 "tx_static_correction_",
                                                 "rx_static_correction_",
                                                 "total_static_correction_",
                                                 "lag_time_A",
                                                 "lag_time_B",
                                                 "delay_record_time",
                                                 "mute_start_time",
                                                 "mute_end_time",
                                                 "number_of_samples_in_trace",
                                                 "sample_interval__x0028_usec_x0029_",
                                                 "gain_type_of_field_instruments",
                                                 "instrument_gain_constant",
                                                 "instrument_initial_gain",
                                                 "correlated",
                                                 "sweep_freq_start",
                                                 "sweep_freq_end",
                                                 "sweep_length__x0028_msec_x0029_",
                                                 "sweep_type",
                                                 "sweep_taper_length_start",
                                                 "sweep_taper_length_end",
                                                 "taper_type",
                                                 "antialias_filter_frequency",
                                                 "antialias_filter_slope",
                                                 "notch_filter_freq",
                                                 "notch_filter_slope",
                                                 "low-cut_freq",
                                                 "high_cut_freq",
                                                 "low-cut_slope",
                                                 "high-cut_slope",
                                                 "year_data_recorded",
                                                 "day",
                                                 "hr",
                                                 "min",
                                                 "sec",
                                                 "msec",
                                                 "time_weighting_factor",
                                                 "group_number_of_roll_sw_1",
                                                 "group_number_of_tr1",
                                                 "group_number_of_last_trace",
                                                 "gap_size",
                                                 "over_travel",
                                                 "trace_data",
                                                 "taper",
                                                 "TriggerInterval",
                                                 "reserved",
                                                 "heading",
                                                 "roll",
                                                 "pitch"};

// Element names contain characters that C++ identifiers cannot, such as hyphens and escaped forms,
// while members like sweep_frequency_at_start_Hz drop them. A wrong mapping from member to name
// fails the comparison against this table.
const std::vector<std::string> file_header_elements = {
    "job_identification_number",
    "line_number",
    "reel_number",
    "number_of_data_traces_per_ensemble",
    "number_of_auxiliary_traces_per_ensemble",
    "sample_interval_in_microseconds",
    "sample_interval_in_usec_of_original_field_recording",
    "number_of_samples_per_data_trace",
    "number_of_samples_per_data_trace_for_original_field_recording",
    "data_sample_format_code",
    "ensemble_fold",
    "trace_sorting_code",
    "vertical_sum_code",
    "sweep_frequency_at_start__x0028_Hz_x0029_",
    "sweep_frequency_at_end__x0028_Hz_x0029_",
    "sweep_length__x0028_ms_x0029_",
    "sweep_type_code",
    "trace_number_of_sweep_channel",
    "sweep_trace_taper_length_in_milliseconds_at_start",
    "sweep_trace_taper_length_in_milliseconds_at_end",
    "taper_type",
    "correlated_data_traces",
    "binary_gain_recovered",
    "amplitude_recovery_method",
    "measurement_system",
    "impulse_signal_polarity",
    "vibratory_polarity_code",
    "unassigned_3261_3500",
    "SEG_Y_Format_Revision_Number",
    "fixed_length_trace_flag",
    "number_of_extended_Textual_files",
    "reservered"};

// Every flag of a trace entry set, every value distinct.
BinaryTrace full_trace() {
    // trc_num 3 is flagged, so the trace is written with its trc_num attribute.
    BinaryTrace t;
    t.trc_num = 3;
    t.trc_numSpecified = true;
    // The counter starts at 1, so every member gets a distinct nonzero value. A value written
    // under the wrong element name then reads back into the wrong member and breaks the round-trip
    // equality.
    std::uint16_t next = 1;
    // The generic lambda casts the counter to the member's own type; remove_reference_t is needed
    // because decltype of the reference parameter is a reference type. Values follow call order:
    // trace_in_line gets 1, trace_in_file 2, orig_field_record 3, and so on.
    const auto set = [&](auto& member, bool& flag) {
        member = static_cast<std::remove_reference_t<decltype(member)>>(next++);
        flag = true;
    };
    set(t.trace_in_line, t.trace_in_lineSpecified);
    set(t.trace_in_file, t.trace_in_fileSpecified);
    set(t.orig_field_record, t.orig_field_recordSpecified);
    set(t.trace_in_orig_field_record, t.trace_in_orig_field_recordSpecified);
    set(t.energy_source_point, t.energy_source_pointSpecified);
    set(t.ensemble, t.ensembleSpecified);
    set(t.trace_in_ensemble, t.trace_in_ensembleSpecified);
    set(t.trace_id_code, t.trace_id_codeSpecified);
    set(t.vertically_summed_traces, t.vertically_summed_tracesSpecified);
    set(t.horizontally_summed_traces, t.horizontally_summed_tracesSpecified);
    set(t.data_use, t.data_useSpecified);
    set(t.distance_from_tx_to_rx, t.distance_from_tx_to_rxSpecified);
    set(t.rx_elevation_, t.rx_elevation_Specified);
    set(t.surface_elev_at_tx, t.surface_elev_at_txSpecified);
    set(t.tx_depth_below_surface, t.tx_depth_below_surfaceSpecified);
    set(t.datum_elev_at_rx, t.datum_elev_at_rxSpecified);
    set(t.datum_elev_at_tx, t.datum_elev_at_txSpecified);
    set(t.water_depth_at_tx, t.water_depth_at_txSpecified);
    set(t.water_depth_at_rx, t.water_depth_at_rxSpecified);
    set(t.scalar_multiplier_6970, t.scalar_multiplier_6970Specified);
    set(t.scalar_multiplier_7172, t.scalar_multiplier_7172Specified);
    set(t.tx_x, t.tx_xSpecified);
    set(t.tx_y, t.tx_ySpecified);
    set(t.rx_x, t.rx_xSpecified);
    set(t.rx_y, t.rx_ySpecified);
    set(t.coordinate_units, t.coordinate_unitsSpecified);
    set(t.weathering_velocity, t.weathering_velocitySpecified);
    set(t.subweathering_velocity, t.subweathering_velocitySpecified);
    set(t.uphole_time_at_tx, t.uphole_time_at_txSpecified);
    set(t.uphole_time_at_rx, t.uphole_time_at_rxSpecified);
    set(t.tx_static_correction_, t.tx_static_correction_Specified);
    set(t.rx_static_correction_, t.rx_static_correction_Specified);
    set(t.total_static_correction_, t.total_static_correction_Specified);
    set(t.lag_time_A, t.lag_time_ASpecified);
    set(t.lag_time_B, t.lag_time_BSpecified);
    set(t.delay_record_time, t.delay_record_timeSpecified);
    set(t.mute_start_time, t.mute_start_timeSpecified);
    set(t.mute_end_time, t.mute_end_timeSpecified);
    set(t.number_of_samples_in_trace, t.number_of_samples_in_traceSpecified);
    set(t.sample_interval_usec, t.sample_interval_usecSpecified);
    set(t.gain_type_of_field_instruments, t.gain_type_of_field_instrumentsSpecified);
    set(t.instrument_gain_constant, t.instrument_gain_constantSpecified);
    set(t.instrument_initial_gain, t.instrument_initial_gainSpecified);
    set(t.correlated, t.correlatedSpecified);
    set(t.sweep_freq_start, t.sweep_freq_startSpecified);
    set(t.sweep_freq_end, t.sweep_freq_endSpecified);
    set(t.sweep_length_msec, t.sweep_length_msecSpecified);
    set(t.sweep_type, t.sweep_typeSpecified);
    set(t.sweep_taper_length_start, t.sweep_taper_length_startSpecified);
    set(t.sweep_taper_length_end, t.sweep_taper_length_endSpecified);
    set(t.taper_type, t.taper_typeSpecified);
    set(t.antialias_filter_frequency, t.antialias_filter_frequencySpecified);
    set(t.antialias_filter_slope, t.antialias_filter_slopeSpecified);
    set(t.notch_filter_freq, t.notch_filter_freqSpecified);
    set(t.notch_filter_slope, t.notch_filter_slopeSpecified);
    set(t.lowcut_freq, t.lowcut_freqSpecified);
    set(t.high_cut_freq, t.high_cut_freqSpecified);
    set(t.lowcut_slope, t.lowcut_slopeSpecified);
    set(t.highcut_slope, t.highcut_slopeSpecified);
    set(t.year_data_recorded, t.year_data_recordedSpecified);
    set(t.day, t.daySpecified);
    set(t.hr, t.hrSpecified);
    set(t.min, t.minSpecified);
    set(t.sec, t.secSpecified);
    set(t.msec, t.msecSpecified);
    set(t.time_weighting_factor, t.time_weighting_factorSpecified);
    set(t.group_number_of_roll_sw_1, t.group_number_of_roll_sw_1Specified);
    set(t.group_number_of_tr1, t.group_number_of_tr1Specified);
    set(t.group_number_of_last_trace, t.group_number_of_last_traceSpecified);
    set(t.gap_size, t.gap_sizeSpecified);
    set(t.over_travel, t.over_travelSpecified);
    // trace_data has no flag of its own and is set as a byte array, so the counter skips it.
    t.trace_data = byte_array{1, 2, 3};
    set(t.taper, t.taperSpecified);
    set(t.TriggerInterval, t.TriggerIntervalSpecified);
    t.reserved = byte_array(52, 0xA5); // room for bytes 189-240
    set(t.heading, t.headingSpecified);
    set(t.roll, t.rollSpecified);
    set(t.pitch, t.pitchSpecified);
    // Every flag in the table is set, so every element of trace_elements must appear in the
    // written trace.
    return t;
}

// Every member gets a nonzero value. Negative values on some members check signed writing, and
// both byte arrays are filled so they are written too.
BinaryFileHeader full_file_header() {
    BinaryFileHeader h;
    h.job_identification_number = -1;
    h.line_number = 2;
    h.reel_number = 3;
    h.number_of_data_traces_per_ensemble = -4;
    h.number_of_auxiliary_traces_per_ensemble = 5;
    h.sample_interval_in_microseconds = 6;
    h.sample_interval_in_usec_of_original_field_recording = 7;
    h.number_of_samples_per_data_trace = 8;
    h.number_of_samples_per_data_trace_for_original_field_recording = 9;
    h.data_sample_format_code = 10;
    h.ensemble_fold = 11;
    h.trace_sorting_code = 12;
    h.vertical_sum_code = 13;
    h.sweep_frequency_at_start_Hz = 14;
    h.sweep_frequency_at_end_Hz = 15;
    h.sweep_length_ms = 16;
    h.sweep_type_code = 17;
    h.trace_number_of_sweep_channel = 18;
    h.sweep_trace_taper_length_in_milliseconds_at_start = 19;
    h.sweep_trace_taper_length_in_milliseconds_at_end = 20;
    h.taper_type = 21;
    h.correlated_data_traces = 22;
    h.binary_gain_recovered = 23;
    h.amplitude_recovery_method = 24;
    h.measurement_system = 25;
    h.impulse_signal_polarity = 26;
    // This value is checked later as the exact text 65535.
    h.vibratory_polarity_code = 65535;
    h.unassigned_3261_3500 = byte_array(240, 0x11); // bytes 3261-3500
    // Nonzero, so it is written; a revision of 0 is left out, as the defaults test shows.
    h.SEG_Y_Format_Revision_Number = 256;
    h.fixed_length_trace_flag = 1;
    // Nonzero, so it is written like the revision and the fixed-length flag.
    h.number_of_extended_Textual_files = -1;
    h.reservered = byte_array(94, 0x22); // bytes 3507-3600
    return h;
}

// With every flag set, each member must be written and appear in exact reverse table order.
TEST(DocumentWriting, TraceEntryListsEveryMemberInReverseOrder) {
    SegyContents segy;
    segy.binary_trace.push_back(full_trace());
    const parsed_document parsed(write_document_text(document_with(segy)));
    const pugi::xml_node trace = segy_node(parsed).child("binary_trace");
    EXPECT_EQ(child_names(trace), reversed(trace_elements));
    // is_reference_header stays at its default, so trc_num is the only attribute.
    EXPECT_EQ(attribute_names(trace), (std::vector<std::string>{"trc_num"}));
}

// full_file_header sets all 32 members to values away from their defaults, so none may be left
// out.
TEST(DocumentWriting, FileHeaderListsEveryMemberInReverseOrder) {
    SegyContents segy;
    segy.binary_file_header = full_file_header();
    const parsed_document parsed(write_document_text(document_with(segy)));
    const pugi::xml_node header = segy_node(parsed).child("binary_file_header");
    EXPECT_EQ(child_names(header), reversed(file_header_elements));
    // Checks that the value is written as the plain number 65535.
    EXPECT_STREQ(header.child_value("vibratory_polarity_code"), "65535");
}

TEST(DocumentWriting, DefaultsAndAbsentMembersAreLeftOut) {
    SegyContents segy;
    segy.binary_file_header.emplace(); // revision, fixed-length flag and extended count 0; no byte arrays
    // emplace_back returns a reference to the new element, so the trace is filled in place.
    BinaryTrace& only_number = segy.binary_trace.emplace_back();
    only_number.trc_num = 5;
    only_number.trc_numSpecified = true;
    only_number.ensemble = 77; // value without its flag: not written
    const std::string text = write_document_text(document_with(segy));
    // A raw substring search confirms that the trace with only a number is written as a
    // self-closing element. It also confirms that the trace list comes directly before
    // binary_file_header, with nothing from the default segy_contents between them.
    EXPECT_NE(text.find("<segy_contents><binary_trace trc_num=\"5\"/><binary_file_header>"),
              std::string::npos)
        << text;

    const parsed_document parsed(text);
    const pugi::xml_node segy_element = segy_node(parsed);
    EXPECT_EQ(child_names(segy_element), (std::vector<std::string>{"binary_trace", "binary_file_header"}));
    const auto header_names = child_names(segy_element.child("binary_file_header"));
    // 27 is the 32 header members in file_header_elements minus the five checked below. The other
    // members are written even at their zero defaults.
    EXPECT_EQ(header_names.size(), 27U);
    for (const char* left_out : {"unassigned_3261_3500", "SEG_Y_Format_Revision_Number",
                                 "fixed_length_trace_flag", "number_of_extended_Textual_files", "reservered"})
        EXPECT_EQ(std::find(header_names.begin(), header_names.end(), left_out), header_names.end())
            << left_out;
}

// Each of the six segy_contents members is moved away from its default, so each must be written.
TEST(DocumentWriting, SegyContentsFlagsAreWrittenOnlyAwayFromTheirDefaults) {
    SegyContents changed;
    changed.original_trace_converted_to_envelope = true;
    changed.envelope_exponent = 0.5;
    changed.time_lines_embedded_in_trace_data = true;
    changed.horizontal_time_line_separation_msec = 100.0;
    changed.vertical_time_line_separation_sec = 60.0;
    changed.original_trace_converted_to_half_wave = true;
    const parsed_document parsed(write_document_text(document_with(changed)));
    const pugi::xml_node segy = segy_node(parsed);
    // The six elements appear in reverse order of how the members are set above.
    EXPECT_EQ(child_names(segy),
              (std::vector<std::string>{
                  "original_trace_converted_to_half_wave", "vertical_time_line_separation_sec",
                  "horizontal_time_line_separation_msec", "time_lines_embedded_in_trace_data",
                  "envelope_exponent", "original_trace_converted_to_envelope"}));
    // The double is written as 0.5, with no padding digits.
    EXPECT_STREQ(segy.child_value("envelope_exponent"), "0.5");

    // With every flag at its default, segy_contents has no children at all.
    const parsed_document defaults(write_document_text(document_with(SegyContents{})));
    EXPECT_TRUE(child_names(segy_node(defaults)).empty());
    // Leaving the defaults out loses nothing: reading the text back gives a document equal to the
    // one written.
    EXPECT_EQ(read_document_text(write_document_text(document_with(SegyContents{}))),
              document_with(SegyContents{}));
}

TEST(DocumentWriting, RevisionNumberIsWrittenWhenNotZero) {
    SegyContents segy;
    // emplace returns the new header, so this sets only the revision and leaves everything else at
    // its defaults.
    segy.binary_file_header.emplace().SEG_Y_Format_Revision_Number = 256;
    const parsed_document parsed(write_document_text(document_with(segy)));
    EXPECT_STREQ(segy_node(parsed).child("binary_file_header").child_value("SEG_Y_Format_Revision_Number"),
                 "256");
}

// Unlike segy_contents flags, a default-constructed set of compression parameters still writes all
// eleven elements.
TEST(DocumentWriting, CompressionParametersAreAlwaysAllWritten) {
    JPEG2000_SEGY doc;
    doc.FileInfo.emplace().jpeg2000_compression_parameters.emplace();
    const parsed_document parsed(write_document_text(doc));
    const auto names = child_names(parsed.root().child("FileInfo").child("jpeg2000_compression_parameters"));
    // Reverse table order again, with escaped element names written as they stand.
    EXPECT_EQ(names, (std::vector<std::string>{"jp2000_wavelet_transform", "padded_trace_length",
                                               "minimum_trace_delay_x0020__x0028_msec_x0029_",
                                               "significant_bits_at_top_of_word", "input_trace_bipolar",
                                               "rms_error_specified_in_encoding",
                                               "number_of_bits_per_sample_in_encoding",
                                               "number_of_significant_bits_in_input_stream",
                                               "transform_function", "transform_gain", "transform_offset"}));
}

// Fills every member of every class with unusual values, then requires the read-back document to
// equal the original. Writing it again must give the same text byte for byte.
TEST(DocumentWriting, EveryMemberOfEveryClassSurvivesAWriteAndRead) {
    JPEG2000_SEGY doc = test::sample_document();
    JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    info.URI_to_digital_file = "file:///data/line%2007.sgy";
    info.URI_to_scanned_image_file = "https://example.org/scan.tif";
    info.scientist = "A. N. Other";
    // An empty string must read back as equal to the empty string that was written.
    info.transducer = "";
    info.NAP_metadata_profile.emplace().tobedefined = "profile";
    // Infinities must survive the trip through text in both signs.
    info.bounding_box->western_longitude = std::numeric_limits<double>::infinity();
    info.bounding_box->eastern_longitude = -std::numeric_limits<double>::infinity();
    // Arbitrary foreign XML, with an attribute and text, must be stored and read back unchanged.
    info.bounding_box->Any = any_element::from_xml("<extent unit=\"m\">12</extent>");
    // A tiny negative value near the limit of the double range checks that full precision and the
    // exponent are kept.
    info.jpeg2000_compression_parameters->transform_offset = -1.5e-300;
    info.jpeg2000_compression_parameters->rms_error_specified_in_encoding = 1e-5;
    info.jpeg2000_compression_parameters->significant_bits_at_top_of_word = true;
    info.jpeg2000_compression_parameters->transform_function = -2;
    FileContents& contents = *info.input_file_contents;
    // xtf_contents and gsf_contents are present but empty, which must read back as present rather
    // than absent.
    contents.xtf_contents.emplace();
    contents.gsf_contents.emplace();
    SegyContents& segy = *contents.segy_contents;
    segy.original_trace_converted_to_half_wave = true;
    segy.envelope_exponent = 2.0;
    segy.binary_file_header = full_file_header();
    segy.binary_trace.push_back(full_trace());
    // Unlike the sample, the line number flags are set here, so the line numbers are written and
    // must read back.
    for (auto& line : segy.text_file_header->text)
        line.line_numberSpecified = true;
    segy.text_file_header->extended_header_number = 3;
    segy.text_file_header->extended_header_numberSpecified = true;
    byte_array& bytes = segy.text_file_header->original_bytes.emplace();
    // 7 shares no factor with 256, so i * 7 truncated to a byte runs through all 256 values in
    // every block of 256. The 6400 bytes cover every byte value 25 times.
    for (int i = 0; i < 6400; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 7));

    const std::string text = write_document_text(doc);
    std::string reason;
    const auto back = read_document_text(text, reason);
    ASSERT_TRUE(back) << reason;
    // The first check covers reading; the second requires that rewriting the read-back document
    // gives the same text.
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(write_document_text(*back), text);
}

TEST(DocumentWriting, TextualHeaderBytesFollowTheLinesAsBase64) {
    JPEG2000_SEGY doc = test::sample_document();
    TextualFileHeader& text = *doc.FileInfo->input_file_contents->segy_contents->text_file_header;
    // The bytes include a zero, a carriage return, a line feed and a high byte, none of which fit
    // plainly as element text.
    text.original_bytes = byte_array{0x00, 0xC3, 0x0D, 0x0A, 0xFF};
    const parsed_document parsed(write_document_text(doc));
    const pugi::xml_node header = segy_node(parsed).child("text_file_header");
    // original_bytes comes after the three text lines.
    EXPECT_EQ(child_names(header),
              (std::vector<std::string>{"is_EBCDIC", "text", "text", "text", "original_bytes"}));
    // The expected base64 of those five bytes.
    EXPECT_STREQ(header.child("original_bytes").text().get(), "AMMNCv8=");
}

TEST(DocumentWriting, SampleReadsBackExceptTheUnflaggedLineNumbers) {
    const JPEG2000_SEGY doc = test::sample_document();
    const auto back = read_document_text(write_document_text(doc));
    ASSERT_TRUE(back);
    JPEG2000_SEGY expected = doc;
    for (auto& line : expected.FileInfo->input_file_contents->segy_contents->text_file_header->text)
        line.line_number = 0;
    EXPECT_EQ(*back, expected);
}

TEST(DocumentWriting, ImpossibleDateTimeStillGivesAReadableDocument) {
    JPEG2000_SEGY doc;
    BoundingBox& box = doc.FileInfo.emplace().bounding_box.emplace();
    // February has no 30th day, so the writer cannot produce a valid date from this value.
    box.starttime = {2009, 2, 30, 0, 0, 0, 0};
    const auto back = read_document_text(write_document_text(doc));
    ASSERT_TRUE(back);
    // The document still parses, and the impossible start time comes back as a default date_time.
    EXPECT_EQ(back->FileInfo->bounding_box->starttime, date_time{});
}

TEST(DocumentWriting, TextFileHelpersRoundTrip) {
    // The temporary folder gives the write a real directory to use.
    const test::temp_folder temp("metadata");
    const auto folder = temp.path();
    const auto path = folder / "document.xml";
    const JPEG2000_SEGY doc = test::sample_document();
    // The file written to disk must match the stored expected file byte for byte.
    ASSERT_TRUE(write_object_to_xml_text_file(doc, path));
    EXPECT_EQ(test::read_test_file("sample_document.xml"), [&] {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }());
    // Reading from the file must give the same result as an in-memory write and read.
    EXPECT_EQ(read_object_from_xml_text_file(path), read_document_text(write_document_text(doc)));

    // A missing file reads as an empty result rather than a document.
    EXPECT_FALSE(read_object_from_xml_text_file(folder / "missing.xml"));
    // The writer does not create missing folders; writing into one reports failure.
    EXPECT_FALSE(write_object_to_xml_text_file(doc, folder / "no_such_folder" / "document.xml"));
}

// The fixity digests go after every element older readers know, and read back unchanged.
TEST(DocumentWriting, FixityIsTheLastChildOfFileInfoAndReadsBack) {
    JPEG2000_SEGY doc = test::sample_document();
    // Two 64-character digests are set and the last three members are left empty.
    doc.FileInfo->fixity = archive_fixity{std::string(64, 'a'), std::string(64, '0'), {}, {}, {}};
    const std::string text = write_document_text(doc);
    const parsed_document parsed(text);
    const auto names = child_names(parsed.root().child("FileInfo"));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "fixity");
    EXPECT_EQ(child_names(parsed.root().child("FileInfo").child("fixity")),
              (std::vector<std::string>{"source_sha256", "codestream_sha256"}));
    const auto back = read_document_text(text);
    ASSERT_TRUE(back && back->FileInfo);
    // The whole fixity value must read back equal, including its empty members.
    EXPECT_EQ(back->FileInfo->fixity, doc.FileInfo->fixity);
}

} // namespace
} // namespace kelpie
