// Documents shared by the metadata tests.
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <fstream>
#include <iterator>
#include <string>

namespace kelpie::test {

// The file is read from the KELPIE_METADATA_TEST_DATA folder in binary mode, so line endings stay
// as stored. A missing file leaves the stream failed and the iterators equal, so the result is an
// empty string, which the byte-match test checks for.
inline std::string read_test_file(const std::string& name) {
    std::ifstream file(std::string(KELPIE_METADATA_TEST_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A document as the system writes it for a short line of three traces (tests/metadata/data/README.md).
inline JPEG2000_SEGY sample_document() {
    JPEG2000_SEGY doc;
    JPEG2000_SEGYFileInfo& info = doc.FileInfo.emplace();
    info.file_name = "line_07.jp2";
    info.instrument_type = "Chirp";
    info.instrument_comments = "hull-mounted, 2-8 kHz";
    info.expedition_id = "JC-123";
    // An empty comment string is set on purpose, to differ from a member that is never set.
    info.expedition_comments = "";
    info.data_type = "Seismic";
    info.input_byte_order = true;

    JPEG2000CompressionParameters& compression = info.jpeg2000_compression_parameters.emplace();
    compression.transform_gain = 327.67;
    compression.number_of_significant_bits_in_input_stream = 16;
    // A float member set from a float literal.
    compression.number_of_bits_per_sample_in_encoding = 0.5F;
    compression.input_trace_bipolar = true;
    compression.minimum_trace_delaymsec = 125;
    compression.padded_trace_length = 2048;
    compression.jp2000_wavelet_transform = 1;

    BoundingBox& box = info.bounding_box.emplace();
    box.starttime = {2009, 3, 5, 14, 7, 9, 2'500'000};
    box.endtime = {2009, 3, 5, 15, 0, 0, 0};
    box.southern_latititude = 57.125;
    box.northern_latititude = 57.5;
    box.western_longitude = -6.25;
    // This value needs more significant digits than a short format gives, to match after the round
    // trip.
    box.eastern_longitude = -7.0000001;
    box.number_of_channels = 1;
    box.number_of_traces = 3;
    box.minimum_trace_time = 0;
    box.maximum_trace_time = 250;
    box.number_of_samples_per_trace = 1000;

    FileContents& contents = info.input_file_contents.emplace();
    contents.file_type = "SEGY Encoded JP2";
    SegyContents& segy = contents.segy_contents.emplace();

    TextualFileHeader& text = segy.text_file_header.emplace();
    text.is_EBCDIC = true;
    // The first line holds characters that XML must escape, and the second holds only spaces. The
    // third is split after the hex escape so that "END" is not read into the escape. It is built
    // with an explicit length of 14 because the char-pointer constructor would stop at the first
    // embedded NUL.
    const std::string lines[] = {"C 1 CLIENT: KELPIE TEST & <SURVEY>", std::string(80, ' '),
                                 std::string("C 3 tx_x\x85"
                                             "END\0\0",
                                             14)};
    // Each line's ascii_string comes from the array in order, so the written text entries keep the
    // same order.
    for (std::uint16_t k = 0; k < 3; ++k) {
        TextualFileHeaderText& line = text.text.emplace_back();
        line.ascii_string = lines[k];
        line.line_number = k; // set, but its flag stays clear: not written
    }

    BinaryFileHeader& header = segy.binary_file_header.emplace();
    header.job_identification_number = 1;
    header.line_number = 7;
    header.reel_number = 1;
    header.number_of_data_traces_per_ensemble = 1;
    header.sample_interval_in_microseconds = 62;
    header.sample_interval_in_usec_of_original_field_recording = 62;
    header.number_of_samples_per_data_trace = 1000;
    header.number_of_samples_per_data_trace_for_original_field_recording = 1000;
    header.data_sample_format_code = 5;
    header.ensemble_fold = 1;
    header.trace_sorting_code = 1;
    header.vertical_sum_code = 1;
    header.measurement_system = 1;
    // A nonzero revision, so the sample's header writes this element.
    header.SEG_Y_Format_Revision_Number = 256;

    // Only the first trace is marked as the reference header. It sets many flagged members, while
    // the others set only a few.
    BinaryTrace& first = segy.binary_trace.emplace_back();
    first.is_reference_header = true;
    first.trc_num = 0;
    first.trc_numSpecified = true;
    first.trace_in_line = 1;
    first.trace_in_lineSpecified = true;
    first.trace_in_file = 1;
    first.trace_in_fileSpecified = true;
    first.energy_source_point = 1001;
    first.energy_source_pointSpecified = true;
    first.trace_id_code = 1;
    first.trace_id_codeSpecified = true;
    first.scalar_multiplier_6970 = -100;
    first.scalar_multiplier_6970Specified = true;
    first.coordinate_units = 65535; // SEG-Y -1 in bytes 89-90
    first.coordinate_unitsSpecified = true;
    first.number_of_samples_in_trace = 1000;
    first.number_of_samples_in_traceSpecified = true;
    first.sample_interval_usec = 62;
    first.sample_interval_usecSpecified = true;
    first.year_data_recorded = 2009;
    first.year_data_recordedSpecified = true;
    first.day = 64;
    first.daySpecified = true;
    first.hr = 14;
    first.hrSpecified = true;
    first.min = 7;
    first.minSpecified = true;
    first.sec = 9;
    first.secSpecified = true;
    first.heading = -12;
    first.headingSpecified = true;
    // The reserved bytes include 0x00 and 0xFF to test binary content.
    first.reserved = byte_array{0x00, 0xFF, 0x10};

    BinaryTrace& second = segy.binary_trace.emplace_back();
    second.trc_num = 1;
    second.trc_numSpecified = true;
    second.trace_in_line = 2;
    second.trace_in_lineSpecified = true;
    second.energy_source_point = 1002;
    second.energy_source_pointSpecified = true;

    // The third trace sets only its number, so it is written with trc_num and no child elements.
    BinaryTrace& third = segy.binary_trace.emplace_back();
    third.trc_num = 2;
    third.trc_numSpecified = true;
    return doc;
}

} // namespace kelpie::test
