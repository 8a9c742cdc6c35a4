// The metadata document that travels with every Kelpie JP2 file: a tree of plain classes with public
// members. Writing and reading it as XML is in metadata/document_io.h.
//
// Conventions of the tree:
// - A member that may be absent is a std::optional (strings, byte arrays, nested objects); numeric and
//   boolean members always hold a value.
// - Optional trace-header members have a companion present flag `<member>Specified`; the member is
//   written only while its flag is set, and reading it sets the flag.
// - Strings hold bytes, normally UTF-8. Any byte sequence survives a write and read unchanged: what XML
//   cannot carry literally is escaped (see document_io.h).
// - Integers use the fixed-width type of the document's XML type (short -> int16_t, unsignedShort ->
//   uint16_t, int -> int32_t, unsignedInt -> uint32_t, unsignedByte -> uint8_t).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpie {

using byte_array = std::vector<std::uint8_t>;

// xs:dateTime without time zone, to 100 ns. The zero value is 0001-01-01T00:00:00, the earliest
// representable moment, as a date has no month or day 0.
struct date_time {
    int year = 1;
    int month = 1;          // 1-12
    int day = 1;            // 1-31
    int hour = 0;           // 0-23
    int minute = 0;         // 0-59
    int second = 0;         // 0-59
    std::int32_t ticks = 0; // fraction of the second in units of 100 ns, 0-9'999'999

    bool operator==(const date_time&) const = default;
};

// One XML element of any name kept verbatim: the extension point inside `bounding_box`. It always holds
// exactly one well-formed element (its markup, without XML declaration); namespace prefixes it uses from
// its former ancestors are declared on it.
class any_element {
  public:
    // nullopt unless `xml` is exactly one well-formed element (surrounding whitespace allowed).
    static std::optional<any_element> from_xml(std::string_view xml);

    const std::string& xml() const { return xml_; }
    bool operator==(const any_element&) const = default;

  private:
    explicit any_element(std::string xml) : xml_(std::move(xml)) {}
    std::string xml_;
};

struct FileContentsXtf_contents {
    bool operator==(const FileContentsXtf_contents&) const = default;
};

struct FileContentsGsf_contents {
    bool operator==(const FileContentsGsf_contents&) const = default;
};

struct TextualFileHeaderText {
    std::optional<std::string> ascii_string;
    std::uint16_t line_number = 0; // attribute
    bool line_numberSpecified = false;

    bool operator==(const TextualFileHeaderText&) const = default;
};

struct TextualFileHeader {
    // The textual header and any extended textual headers exactly as the file holds them (3200 bytes
    // each, in the file's text code), so that every byte comes back; `text` holds the printable lines
    // that readers who do not know this element use. Written after them.
    std::optional<byte_array> original_bytes;
    std::vector<TextualFileHeaderText> text;
    bool is_EBCDIC = false;
    std::uint8_t extended_header_number = 0; // attribute
    bool extended_header_numberSpecified = false;

    bool operator==(const TextualFileHeader&) const = default;
};

// The 400-byte binary file header. Which bytes each member holds, its element and when it is written:
// the rows of metadata/header_rows.h.
struct BinaryFileHeader {
    std::int32_t job_identification_number = 0;
    std::int32_t line_number = 0;
    std::int32_t reel_number = 0;
    std::int16_t number_of_data_traces_per_ensemble = 0;
    std::int16_t number_of_auxiliary_traces_per_ensemble = 0;
    std::uint16_t sample_interval_in_microseconds = 0;
    std::uint16_t sample_interval_in_usec_of_original_field_recording = 0;
    std::uint16_t number_of_samples_per_data_trace = 0;
    std::uint16_t number_of_samples_per_data_trace_for_original_field_recording = 0;
    std::uint16_t data_sample_format_code = 0;
    std::uint16_t ensemble_fold = 0;
    std::int16_t trace_sorting_code = 0;
    std::int16_t vertical_sum_code = 0;
    std::uint16_t sweep_frequency_at_start_Hz = 0;
    std::uint16_t sweep_frequency_at_end_Hz = 0;
    std::uint16_t sweep_length_ms = 0;
    std::uint16_t sweep_type_code = 0;
    std::uint16_t trace_number_of_sweep_channel = 0;
    std::uint16_t sweep_trace_taper_length_in_milliseconds_at_start = 0;
    std::uint16_t sweep_trace_taper_length_in_milliseconds_at_end = 0;
    std::uint16_t taper_type = 0;
    std::uint16_t correlated_data_traces = 0;
    std::uint16_t binary_gain_recovered = 0;
    std::uint16_t amplitude_recovery_method = 0;
    std::uint16_t measurement_system = 0;
    std::uint16_t impulse_signal_polarity = 0;
    std::uint16_t vibratory_polarity_code = 0;
    std::optional<byte_array> unassigned_3261_3500;
    std::uint16_t SEG_Y_Format_Revision_Number = 0;
    std::uint16_t fixed_length_trace_flag = 0;
    std::int16_t number_of_extended_Textual_files = 0;
    std::optional<byte_array> reservered;

    bool operator==(const BinaryFileHeader&) const = default;
};

// One 240-byte trace header; its members' bytes and elements are the rows of metadata/header_rows.h. Values
// move as bit patterns: a signed SEG-Y field in an unsigned member keeps its bits (-1 in bytes 89-90 is
// 65535).
struct BinaryTrace {
    // attributes
    bool is_reference_header = false;
    std::int32_t trc_num = 0;
    bool trc_numSpecified = false;

    std::uint32_t trace_in_line = 0;
    bool trace_in_lineSpecified = false;
    std::uint32_t trace_in_file = 0;
    bool trace_in_fileSpecified = false;
    std::uint32_t orig_field_record = 0;
    bool orig_field_recordSpecified = false;
    std::uint32_t trace_in_orig_field_record = 0;
    bool trace_in_orig_field_recordSpecified = false;
    std::uint32_t energy_source_point = 0;
    bool energy_source_pointSpecified = false;
    std::int32_t ensemble = 0;
    bool ensembleSpecified = false;
    std::int32_t trace_in_ensemble = 0;
    bool trace_in_ensembleSpecified = false;
    std::int16_t trace_id_code = 0;
    bool trace_id_codeSpecified = false;
    std::int16_t vertically_summed_traces = 0;
    bool vertically_summed_tracesSpecified = false;
    std::int16_t horizontally_summed_traces = 0;
    bool horizontally_summed_tracesSpecified = false;
    std::int16_t data_use = 0;
    bool data_useSpecified = false;
    std::int32_t distance_from_tx_to_rx = 0;
    bool distance_from_tx_to_rxSpecified = false;
    std::int32_t rx_elevation_ = 0;
    bool rx_elevation_Specified = false;
    std::int32_t surface_elev_at_tx = 0;
    bool surface_elev_at_txSpecified = false;
    std::int32_t tx_depth_below_surface = 0;
    bool tx_depth_below_surfaceSpecified = false;
    std::int32_t datum_elev_at_rx = 0;
    bool datum_elev_at_rxSpecified = false;
    std::int32_t datum_elev_at_tx = 0;
    bool datum_elev_at_txSpecified = false;
    std::int32_t water_depth_at_tx = 0;
    bool water_depth_at_txSpecified = false;
    std::int32_t water_depth_at_rx = 0;
    bool water_depth_at_rxSpecified = false;
    std::int16_t scalar_multiplier_6970 = 0;
    bool scalar_multiplier_6970Specified = false;
    std::int16_t scalar_multiplier_7172 = 0;
    bool scalar_multiplier_7172Specified = false;
    std::int32_t tx_x = 0;
    bool tx_xSpecified = false;
    std::int32_t tx_y = 0;
    bool tx_ySpecified = false;
    std::int32_t rx_x = 0;
    bool rx_xSpecified = false;
    std::int32_t rx_y = 0;
    bool rx_ySpecified = false;
    std::uint16_t coordinate_units = 0;
    bool coordinate_unitsSpecified = false;
    std::uint16_t weathering_velocity = 0;
    bool weathering_velocitySpecified = false;
    std::uint16_t subweathering_velocity = 0;
    bool subweathering_velocitySpecified = false;
    std::uint16_t uphole_time_at_tx = 0;
    bool uphole_time_at_txSpecified = false;
    std::uint16_t uphole_time_at_rx = 0;
    bool uphole_time_at_rxSpecified = false;
    std::uint16_t tx_static_correction_ = 0;
    bool tx_static_correction_Specified = false;
    std::uint16_t rx_static_correction_ = 0;
    bool rx_static_correction_Specified = false;
    std::uint16_t total_static_correction_ = 0;
    bool total_static_correction_Specified = false;
    std::uint16_t lag_time_A = 0;
    bool lag_time_ASpecified = false;
    std::uint16_t lag_time_B = 0;
    bool lag_time_BSpecified = false;
    std::int16_t delay_record_time = 0;
    bool delay_record_timeSpecified = false;
    std::uint16_t mute_start_time = 0;
    bool mute_start_timeSpecified = false;
    std::uint16_t mute_end_time = 0;
    bool mute_end_timeSpecified = false;
    std::uint16_t number_of_samples_in_trace = 0;
    bool number_of_samples_in_traceSpecified = false;
    std::uint16_t sample_interval_usec = 0;
    bool sample_interval_usecSpecified = false;
    std::uint16_t gain_type_of_field_instruments = 0;
    bool gain_type_of_field_instrumentsSpecified = false;
    std::uint16_t instrument_gain_constant = 0;
    bool instrument_gain_constantSpecified = false;
    std::uint16_t instrument_initial_gain = 0;
    bool instrument_initial_gainSpecified = false;
    std::uint16_t correlated = 0;
    bool correlatedSpecified = false;
    std::uint16_t sweep_freq_start = 0;
    bool sweep_freq_startSpecified = false;
    std::uint16_t sweep_freq_end = 0;
    bool sweep_freq_endSpecified = false;
    std::uint16_t sweep_length_msec = 0;
    bool sweep_length_msecSpecified = false;
    std::uint16_t sweep_type = 0;
    bool sweep_typeSpecified = false;
    std::uint16_t sweep_taper_length_start = 0;
    bool sweep_taper_length_startSpecified = false;
    std::uint16_t sweep_taper_length_end = 0;
    bool sweep_taper_length_endSpecified = false;
    std::uint16_t taper_type = 0;
    bool taper_typeSpecified = false;
    std::uint16_t antialias_filter_frequency = 0;
    bool antialias_filter_frequencySpecified = false;
    std::uint16_t antialias_filter_slope = 0;
    bool antialias_filter_slopeSpecified = false;
    std::uint16_t notch_filter_freq = 0;
    bool notch_filter_freqSpecified = false;
    std::uint16_t notch_filter_slope = 0;
    bool notch_filter_slopeSpecified = false;
    std::uint16_t lowcut_freq = 0;
    bool lowcut_freqSpecified = false;
    std::uint16_t high_cut_freq = 0;
    bool high_cut_freqSpecified = false;
    std::uint16_t lowcut_slope = 0;
    bool lowcut_slopeSpecified = false;
    std::uint16_t highcut_slope = 0;
    bool highcut_slopeSpecified = false;
    std::uint16_t year_data_recorded = 0;
    bool year_data_recordedSpecified = false;
    std::uint16_t day = 0;
    bool daySpecified = false;
    std::uint16_t hr = 0;
    bool hrSpecified = false;
    std::uint16_t min = 0;
    bool minSpecified = false;
    std::uint16_t sec = 0;
    bool secSpecified = false;
    std::uint16_t msec = 0;
    bool msecSpecified = false;
    std::uint16_t time_weighting_factor = 0;
    bool time_weighting_factorSpecified = false;
    std::uint16_t group_number_of_roll_sw_1 = 0;
    bool group_number_of_roll_sw_1Specified = false;
    std::uint16_t group_number_of_tr1 = 0;
    bool group_number_of_tr1Specified = false;
    std::uint16_t group_number_of_last_trace = 0;
    bool group_number_of_last_traceSpecified = false;
    std::uint16_t gap_size = 0;
    bool gap_sizeSpecified = false;
    std::uint16_t over_travel = 0;
    bool over_travelSpecified = false;
    std::optional<byte_array> trace_data;
    std::int16_t taper = 0;
    bool taperSpecified = false;
    std::int16_t TriggerInterval = 0;
    bool TriggerIntervalSpecified = false;
    std::optional<byte_array> reserved;
    std::int16_t heading = 0;
    bool headingSpecified = false;
    std::int16_t roll = 0;
    bool rollSpecified = false;
    std::int16_t pitch = 0;
    bool pitchSpecified = false;
    // Added: the additional 240-byte trace headers of a revision 2 file that follow this trace's standard
    // header, in file byte order. Entry 0 carries them when present; a later entry only when its own differ
    // from entry 0's.
    std::optional<byte_array> additional_trace_headers;

    bool operator==(const BinaryTrace&) const = default;
};

// What a document read for a section kept of its trace header entries: binary_trace[k + 1] describes trace
// traces[k] (entry 0 stays first, as every other entry is read against it, so trace 0 when chosen has it
// twice). Every entry was read; entries_read counts them.
struct SectionEntries {
    std::int64_t entries_read = 0;
    std::vector<std::int64_t> traces; // ascending

    bool operator==(const SectionEntries&) const = default;
};

struct SegyContents {
    std::optional<TextualFileHeader> text_file_header;
    std::optional<BinaryFileHeader> binary_file_header;
    std::vector<BinaryTrace> binary_trace; // entry n describes trace n, counted from 0
    bool original_trace_converted_to_envelope = false;
    double envelope_exponent = 1.0;
    bool time_lines_embedded_in_trace_data = false;
    double horizontal_time_line_separation_msec = 250.0;
    double vertical_time_line_separation_sec = 600.0;
    bool original_trace_converted_to_half_wave = false;
    // Added: the trailer stanzas after the last trace of a revision 2 file, as stored.
    std::optional<byte_array> trailer_stanzas;
    // Added, never written: set on a document read for a section of the line (document_reader::keep_entries),
    // whose binary_trace holds entry 0 and then the entries of the chosen traces only.
    std::optional<SectionEntries> section;

    bool operator==(const SegyContents&) const = default;
};

struct FileContents {
    std::optional<std::string> file_type;
    std::optional<SegyContents> segy_contents;
    std::optional<FileContentsXtf_contents> xtf_contents;
    std::optional<FileContentsGsf_contents> gsf_contents;

    bool operator==(const FileContents&) const = default;
};

struct NAPMetadataProfile {
    std::optional<std::string> tobedefined;

    bool operator==(const NAPMetadataProfile&) const = default;
};

struct BoundingBox {
    date_time starttime;
    date_time endtime;
    double southern_latititude = 0.0;
    double northern_latititude = 0.0;
    double western_longitude = 0.0;
    double eastern_longitude = 0.0;
    std::uint32_t number_of_channels = 0;
    std::uint32_t number_of_traces = 0;
    std::int32_t minimum_trace_time = 0;
    std::int32_t maximum_trace_time = 0;
    std::uint32_t number_of_samples_per_trace = 0;
    std::optional<any_element> Any; // an unknown element met inside bounding_box, written back as is

    bool operator==(const BoundingBox&) const = default;
};

struct JPEG2000CompressionParameters {
    double transform_offset = 0.0;
    double transform_gain = 0.0;
    std::int16_t transform_function = 0;
    std::uint8_t number_of_significant_bits_in_input_stream = 0;
    float number_of_bits_per_sample_in_encoding = 0.0F;
    double rms_error_specified_in_encoding = 0.0;
    bool input_trace_bipolar = false;
    bool significant_bits_at_top_of_word = false;
    std::int32_t minimum_trace_delaymsec = 0;
    std::uint32_t padded_trace_length = 0;
    std::uint8_t jp2000_wavelet_transform = 0;

    bool operator==(const JPEG2000CompressionParameters&) const = default;
};

// SHA-256 digests (lower-case hex) that let a reader prove the archive holds the bytes that were archived:
// a JPEG 2000 codestream carries no checksum, and a flipped bit in coded data decodes silently. Older
// archives have no such element; readers that do not know it skip it.
struct archive_fixity {
    std::optional<std::string> codestream_sha256; // the contents of the "jp2c" box
    std::optional<std::string> source_sha256;     // the whole source SEG-Y file
    // The codestream's main header (SOC up to the first tile-part) and each tile (its tile-parts in
    // codestream order; digests in tile order, separated by blanks): a section proves the tiles it reads.
    std::optional<std::string> codestream_header_sha256;
    std::optional<std::string> tile_sha256;
    // The document's own text (from its first byte, the byte-order mark included, up to this element's
    // start tag, which is written last of all); computed as the text is written when set empty.
    std::optional<std::string> document_sha256;

    bool operator==(const archive_fixity&) const = default;
};

struct JPEG2000_SEGYFileInfo {
    std::optional<std::string> file_name;
    std::optional<std::string> instrument_type;
    std::optional<std::string> instrument_comments;
    std::optional<JPEG2000CompressionParameters> jpeg2000_compression_parameters;
    std::optional<BoundingBox> bounding_box;
    std::optional<std::string> URI_to_digital_file;
    std::optional<std::string> URI_to_scanned_image_file;
    bool input_byte_order = false; // true: the SEG-Y input was big-endian
    std::optional<std::string> expedition_id;
    std::optional<NAPMetadataProfile> NAP_metadata_profile;
    std::optional<FileContents> input_file_contents;
    std::optional<std::string> expedition_comments;
    std::optional<std::string> scientist;
    std::optional<std::string> data_type;
    std::optional<std::string> transducer;
    std::optional<archive_fixity> fixity; // written last, after every element older readers know

    bool operator==(const JPEG2000_SEGYFileInfo&) const = default;
};

// The document root.
struct JPEG2000_SEGY {
    std::optional<JPEG2000_SEGYFileInfo> FileInfo;

    bool operator==(const JPEG2000_SEGY&) const = default;
};

} // namespace kelpie
