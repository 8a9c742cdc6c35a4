// The rows of the two header classes: for each member of `BinaryTrace` and `BinaryFileHeader`, its XML
// element, where its bytes sit in the SEG-Y header and when the document holds it. The XML reader and
// writer (document_io.cpp), the transcription between SEG-Y headers and the document and its storage by
// difference (pipelines/header_transcription.cpp) all take their rows from here, so a member is placed
// in one line.
//
// Columns: ROW(kind, member, element, first byte, length). Bytes are counted from 1 as in SEG-Y, file
// header bytes from the start of the 3600-byte file header; members without header bytes have 0 and 0.
// Kinds:
//   flagged        a number in the header; in the document while its flag `<member>Specified` is set
//   always         a number in the header; always in the document
//   nonzero        a number in the header; in the document unless it is zero
//   run            header bytes carried whole (base64, file byte order); in the document when present
//   word_run       as run, but the reader and writer reverse the bytes as 16-bit words for big-endian
//                  files, so that the record holds them in host order
//   flagged_value  a number without header bytes; in the document while its flag is set
//   extra_bytes    bytes without a place in the header; in the document when present
// Rows are in the order of the document's schema (document_io.h writes them in reverse). A value moves as
// its bit pattern: a signed SEG-Y field in an unsigned member keeps its bits. Note the pairs whose bytes do
// not follow the member order (151-152 / 153-154, 179-180 / 181-182, 183-188).
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// clang-format off
#define KELPIE_BINARY_TRACE_ROWS(ROW)                                                                        \
    ROW(flagged, trace_in_line, "trace_in_line", 1, 4)                                                      \
    ROW(flagged, trace_in_file, "trace_in_file", 5, 4)                                                      \
    ROW(flagged, orig_field_record, "orig_field_record", 9, 4)                                              \
    ROW(flagged, trace_in_orig_field_record, "trace_in_orig_field_record", 13, 4)                           \
    ROW(flagged, energy_source_point, "energy_source_point", 17, 4)                                         \
    ROW(flagged, ensemble, "ensemble", 21, 4)                                                               \
    ROW(flagged, trace_in_ensemble, "trace_in_ensemble", 25, 4)                                             \
    ROW(flagged, trace_id_code, "trace_id_code", 29, 2)                                                     \
    ROW(flagged, vertically_summed_traces, "vertically_summed_traces", 31, 2)                               \
    ROW(flagged, horizontally_summed_traces, "horizontally_summed_traces", 33, 2)                           \
    ROW(flagged, data_use, "data_use", 35, 2)                                                               \
    ROW(flagged, distance_from_tx_to_rx, "distance_from_tx_to_rx", 37, 4)                                   \
    ROW(flagged, rx_elevation_, "rx_elevation_", 41, 4)                                                     \
    ROW(flagged, surface_elev_at_tx, "surface_elev_at_tx", 45, 4)                                           \
    ROW(flagged, tx_depth_below_surface, "tx_depth_below_surface", 49, 4)                                   \
    ROW(flagged, datum_elev_at_rx, "datum_elev_at_rx", 53, 4)                                               \
    ROW(flagged, datum_elev_at_tx, "datum_elev_at_tx", 57, 4)                                               \
    ROW(flagged, water_depth_at_tx, "water_depth_at_tx", 61, 4)                                             \
    ROW(flagged, water_depth_at_rx, "water_depth_at_rx", 65, 4)                                             \
    ROW(flagged, scalar_multiplier_6970, "scalar_multiplier_69-70", 69, 2)                                  \
    ROW(flagged, scalar_multiplier_7172, "scalar_multiplier_71-72", 71, 2)                                  \
    ROW(flagged, tx_x, "tx_x", 73, 4)                                                                       \
    ROW(flagged, tx_y, "tx_y", 77, 4)                                                                       \
    ROW(flagged, rx_x, "rx_x", 81, 4)                                                                       \
    ROW(flagged, rx_y, "rx_y", 85, 4)                                                                       \
    ROW(flagged, coordinate_units, "coordinate_units", 89, 2)                                               \
    ROW(flagged, weathering_velocity, "weathering_velocity", 91, 2)                                         \
    ROW(flagged, subweathering_velocity, "subweathering_velocity", 93, 2)                                   \
    ROW(flagged, uphole_time_at_tx, "uphole_time_at_tx", 95, 2)                                             \
    ROW(flagged, uphole_time_at_rx, "uphole_time_at_rx", 97, 2)                                             \
    ROW(flagged, tx_static_correction_, "tx_static_correction_", 99, 2)                                     \
    ROW(flagged, rx_static_correction_, "rx_static_correction_", 101, 2)                                    \
    ROW(flagged, total_static_correction_, "total_static_correction_", 103, 2)                              \
    ROW(flagged, lag_time_A, "lag_time_A", 105, 2)                                                          \
    ROW(flagged, lag_time_B, "lag_time_B", 107, 2)                                                          \
    ROW(flagged, delay_record_time, "delay_record_time", 109, 2)                                            \
    ROW(flagged, mute_start_time, "mute_start_time", 111, 2)                                                \
    ROW(flagged, mute_end_time, "mute_end_time", 113, 2)                                                    \
    ROW(flagged, number_of_samples_in_trace, "number_of_samples_in_trace", 115, 2)                          \
    ROW(flagged, sample_interval_usec, "sample_interval_(usec)", 117, 2)                                    \
    ROW(flagged, gain_type_of_field_instruments, "gain_type_of_field_instruments", 119, 2)                  \
    ROW(flagged, instrument_gain_constant, "instrument_gain_constant", 121, 2)                              \
    ROW(flagged, instrument_initial_gain, "instrument_initial_gain", 123, 2)                                \
    ROW(flagged, correlated, "correlated", 125, 2)                                                          \
    ROW(flagged, sweep_freq_start, "sweep_freq_start", 127, 2)                                              \
    ROW(flagged, sweep_freq_end, "sweep_freq_end", 129, 2)                                                  \
    ROW(flagged, sweep_length_msec, "sweep_length_(msec)", 131, 2)                                          \
    ROW(flagged, sweep_type, "sweep_type", 133, 2)                                                          \
    ROW(flagged, sweep_taper_length_start, "sweep_taper_length_start", 135, 2)                              \
    ROW(flagged, sweep_taper_length_end, "sweep_taper_length_end", 137, 2)                                  \
    ROW(flagged, taper_type, "taper_type", 139, 2)                                                          \
    ROW(flagged, antialias_filter_frequency, "antialias_filter_frequency", 141, 2)                          \
    ROW(flagged, antialias_filter_slope, "antialias_filter_slope", 143, 2)                                  \
    ROW(flagged, notch_filter_freq, "notch_filter_freq", 145, 2)                                            \
    ROW(flagged, notch_filter_slope, "notch_filter_slope", 147, 2)                                          \
    ROW(flagged, lowcut_freq, "low-cut_freq", 149, 2)                                                       \
    ROW(flagged, high_cut_freq, "high_cut_freq", 153, 2)                                                    \
    ROW(flagged, lowcut_slope, "low-cut_slope", 151, 2)                                                     \
    ROW(flagged, highcut_slope, "high-cut_slope", 155, 2)                                                   \
    ROW(flagged, year_data_recorded, "year_data_recorded", 157, 2)                                          \
    ROW(flagged, day, "day", 159, 2)                                                                        \
    ROW(flagged, hr, "hr", 161, 2)                                                                          \
    ROW(flagged, min, "min", 163, 2)                                                                        \
    ROW(flagged, sec, "sec", 165, 2)                                                                        \
    ROW(flagged, msec, "msec", 167, 2)                                                                      \
    ROW(flagged, time_weighting_factor, "time_weighting_factor", 169, 2)                                    \
    ROW(flagged, group_number_of_roll_sw_1, "group_number_of_roll_sw_1", 171, 2)                            \
    ROW(flagged, group_number_of_tr1, "group_number_of_tr1", 173, 2)                                        \
    ROW(flagged, group_number_of_last_trace, "group_number_of_last_trace", 175, 2)                          \
    ROW(flagged, gap_size, "gap_size", 177, 2)                                                              \
    ROW(flagged, over_travel, "over_travel", 181, 2)                                                        \
    ROW(extra_bytes, trace_data, "trace_data", 0, 0)                                                        \
    ROW(flagged, taper, "taper", 179, 2)                                                                    \
    ROW(flagged_value, TriggerInterval, "TriggerInterval", 0, 0)                                            \
    ROW(run, reserved, "reserved", 189, 52)                                                                 \
    ROW(flagged, heading, "heading", 183, 2)                                                                \
    ROW(flagged, roll, "roll", 187, 2)                                                                      \
    ROW(flagged, pitch, "pitch", 185, 2)                                                                    \
    ROW(extra_bytes, additional_trace_headers, "additional_trace_headers", 0, 0)

#define KELPIE_BINARY_FILE_HEADER_ROWS(ROW)                                                                  \
    ROW(always, job_identification_number, "job_identification_number", 3201, 4)                           \
    ROW(always, line_number, "line_number", 3205, 4)                                                        \
    ROW(always, reel_number, "reel_number", 3209, 4)                                                        \
    ROW(always, number_of_data_traces_per_ensemble, "number_of_data_traces_per_ensemble", 3213, 2)          \
    ROW(always, number_of_auxiliary_traces_per_ensemble, "number_of_auxiliary_traces_per_ensemble", 3215, 2)\
    ROW(always, sample_interval_in_microseconds, "sample_interval_in_microseconds", 3217, 2)                \
    ROW(always, sample_interval_in_usec_of_original_field_recording,                                        \
        "sample_interval_in_usec_of_original_field_recording", 3219, 2)                                     \
    ROW(always, number_of_samples_per_data_trace, "number_of_samples_per_data_trace", 3221, 2)              \
    ROW(always, number_of_samples_per_data_trace_for_original_field_recording,                              \
        "number_of_samples_per_data_trace_for_original_field_recording", 3223, 2)                           \
    ROW(always, data_sample_format_code, "data_sample_format_code", 3225, 2)                                \
    ROW(always, ensemble_fold, "ensemble_fold", 3227, 2)                                                    \
    ROW(always, trace_sorting_code, "trace_sorting_code", 3229, 2)                                          \
    ROW(always, vertical_sum_code, "vertical_sum_code", 3231, 2)                                            \
    ROW(always, sweep_frequency_at_start_Hz, "sweep_frequency_at_start_(Hz)", 3233, 2)                      \
    ROW(always, sweep_frequency_at_end_Hz, "sweep_frequency_at_end_(Hz)", 3235, 2)                          \
    ROW(always, sweep_length_ms, "sweep_length_(ms)", 3237, 2)                                              \
    ROW(always, sweep_type_code, "sweep_type_code", 3239, 2)                                                \
    ROW(always, trace_number_of_sweep_channel, "trace_number_of_sweep_channel", 3241, 2)                    \
    ROW(always, sweep_trace_taper_length_in_milliseconds_at_start,                                          \
        "sweep_trace_taper_length_in_milliseconds_at_start", 3243, 2)                                       \
    ROW(always, sweep_trace_taper_length_in_milliseconds_at_end,                                            \
        "sweep_trace_taper_length_in_milliseconds_at_end", 3245, 2)                                         \
    ROW(always, taper_type, "taper_type", 3247, 2)                                                          \
    ROW(always, correlated_data_traces, "correlated_data_traces", 3249, 2)                                  \
    ROW(always, binary_gain_recovered, "binary_gain_recovered", 3251, 2)                                    \
    ROW(always, amplitude_recovery_method, "amplitude_recovery_method", 3253, 2)                            \
    ROW(always, measurement_system, "measurement_system", 3255, 2)                                          \
    ROW(always, impulse_signal_polarity, "impulse_signal_polarity", 3257, 2)                                \
    ROW(always, vibratory_polarity_code, "vibratory_polarity_code", 3259, 2)                                \
    ROW(word_run, unassigned_3261_3500, "unassigned_3261_3500", 3261, 240)                                  \
    ROW(nonzero, SEG_Y_Format_Revision_Number, "SEG_Y_Format_Revision_Number", 3501, 2)                     \
    ROW(nonzero, fixed_length_trace_flag, "fixed_length_trace_flag", 3503, 2)                               \
    ROW(nonzero, number_of_extended_Textual_files, "number_of_extended_Textual_files", 3505, 2)             \
    ROW(word_run, reservered, "reservered", 3507, 94)
// clang-format on

namespace kelpie {

enum class row_kind { flagged, always, nonzero, run, word_run, flagged_value, extra_bytes };

// A numeric member of one of the two classes (std::monostate for rows without one).
template <class Record>
using row_number = std::variant<std::monostate, std::int16_t Record::*, std::uint16_t Record::*,
                                std::int32_t Record::*, std::uint32_t Record::*>;

// One row as a value.
template <class Record> struct header_row {
    row_kind kind;
    std::string_view element;
    std::size_t first_byte; // 0: no header bytes
    std::size_t length;
    row_number<Record> number;                // flagged, always, nonzero, flagged_value
    std::optional<byte_array> Record::*bytes; // run, word_run, extra_bytes
    bool Record::*present;                    // flagged, flagged_value
};

namespace header_rows {

#define KELPIE_ROW_flagged(C, m, e, f, l) {row_kind::flagged, e, f, l, &C::m, nullptr, &C::m##Specified},
#define KELPIE_ROW_always(C, m, e, f, l) {row_kind::always, e, f, l, &C::m, nullptr, nullptr},
#define KELPIE_ROW_nonzero(C, m, e, f, l) {row_kind::nonzero, e, f, l, &C::m, nullptr, nullptr},
#define KELPIE_ROW_run(C, m, e, f, l) {row_kind::run, e, f, l, {}, &C::m, nullptr},
#define KELPIE_ROW_word_run(C, m, e, f, l) {row_kind::word_run, e, f, l, {}, &C::m, nullptr},
#define KELPIE_ROW_flagged_value(C, m, e, f, l)                                                              \
    {row_kind::flagged_value, e, f, l, &C::m, nullptr, &C::m##Specified},
#define KELPIE_ROW_extra_bytes(C, m, e, f, l) {row_kind::extra_bytes, e, f, l, {}, &C::m, nullptr},
#define KELPIE_TRACE_ROW(kind, m, e, f, l) KELPIE_ROW_##kind(BinaryTrace, m, e, f, l)
#define KELPIE_FILE_ROW(kind, m, e, f, l) KELPIE_ROW_##kind(BinaryFileHeader, m, e, f, l)

inline constexpr auto trace_rows =
    std::to_array<header_row<BinaryTrace>>({KELPIE_BINARY_TRACE_ROWS(KELPIE_TRACE_ROW)});
inline constexpr auto file_rows =
    std::to_array<header_row<BinaryFileHeader>>({KELPIE_BINARY_FILE_HEADER_ROWS(KELPIE_FILE_ROW)});

#undef KELPIE_ROW_flagged
#undef KELPIE_ROW_always
#undef KELPIE_ROW_nonzero
#undef KELPIE_ROW_run
#undef KELPIE_ROW_word_run
#undef KELPIE_ROW_flagged_value
#undef KELPIE_ROW_extra_bytes
#undef KELPIE_TRACE_ROW
#undef KELPIE_FILE_ROW

constexpr bool has_number_bytes(row_kind kind) {
    return kind == row_kind::flagged || kind == row_kind::always || kind == row_kind::nonzero;
}
constexpr bool is_run(row_kind kind) {
    return kind == row_kind::run || kind == row_kind::word_run;
}

// A numeric row's length is its member's width; a run has bytes; other rows have none.
template <class Record> constexpr bool lengths_agree(std::span<const header_row<Record>> rows) {
    for (const header_row<Record>& row : rows) {
        const std::size_t width = std::visit(
            []<class T>(T member) -> std::size_t {
                if constexpr (std::is_same_v<T, std::monostate>)
                    return 0;
                else
                    return sizeof(std::declval<Record>().*member);
            },
            row.number);
        const bool agrees = has_number_bytes(row.kind) ? row.length == width
                            : is_run(row.kind)         ? row.length > 0
                                                       : row.length == 0 && row.first_byte == 0;
        if (!agrees)
            return false;
    }
    return true;
}
static_assert(lengths_agree<BinaryTrace>(trace_rows));
static_assert(lengths_agree<BinaryFileHeader>(file_rows));

template <class Record, std::size_t N, class Pick>
constexpr std::size_t count_rows(const std::array<header_row<Record>, N>& rows, Pick pick) {
    std::size_t n = 0;
    for (const header_row<Record>& row : rows)
        n += pick(row.kind) ? 1 : 0;
    return n;
}

// The numeric member of a row that has one, without the monostate.
template <class Member, class Record> constexpr Member number_of(const header_row<Record>& row) {
    return std::visit(
        []<class T>(T member) -> Member {
            if constexpr (std::is_same_v<T, std::monostate>)
                return Member{};
            else
                return member;
        },
        row.number);
}

} // namespace header_rows

// ---------------------------------------------------------------- the byte side's view of the rows
// The numeric members with their first byte (their width is the member's), and the runs of bytes carried
// whole.

using trace_member = std::variant<std::int16_t BinaryTrace::*, std::uint16_t BinaryTrace::*,
                                  std::int32_t BinaryTrace::*, std::uint32_t BinaryTrace::*>;
using file_member = std::variant<std::int16_t BinaryFileHeader::*, std::uint16_t BinaryFileHeader::*,
                                 std::int32_t BinaryFileHeader::*, std::uint32_t BinaryFileHeader::*>;

struct trace_header_field {
    std::string_view element;
    std::size_t first_byte = 0; // 1-240
    trace_member member;
    bool BinaryTrace::*present = nullptr;
};

struct file_header_field {
    std::string_view element;
    std::size_t first_byte = 0; // 3201-3600
    file_member member;
};

// A run of header bytes carried whole as a base64 element, in file byte order. `word_swapped`: the reader
// and writer reverse the run as 16-bit words for big-endian files, so the record holds it in host order.
template <class Record> struct header_byte_run {
    std::string_view element;
    std::size_t first_byte = 0;
    std::size_t length = 0;
    std::optional<byte_array> Record::*member = nullptr;
    bool word_swapped = false;
};

namespace header_rows {

inline constexpr auto trace_fields = [] {
    std::array<trace_header_field, count_rows(trace_rows, has_number_bytes)> fields{};
    std::size_t i = 0;
    for (const header_row<BinaryTrace>& row : trace_rows)
        if (has_number_bytes(row.kind))
            fields[i++] = {row.element, row.first_byte, number_of<trace_member>(row), row.present};
    return fields;
}();

inline constexpr auto file_fields = [] {
    std::array<file_header_field, count_rows(file_rows, has_number_bytes)> fields{};
    std::size_t i = 0;
    for (const header_row<BinaryFileHeader>& row : file_rows)
        if (has_number_bytes(row.kind))
            fields[i++] = {row.element, row.first_byte, number_of<file_member>(row)};
    return fields;
}();

template <class Record, const auto& Rows> constexpr auto runs_of() {
    std::array<header_byte_run<Record>, count_rows(Rows, is_run)> runs{};
    std::size_t i = 0;
    for (const header_row<Record>& row : Rows)
        if (is_run(row.kind))
            runs[i++] = {row.element, row.first_byte, row.length, row.bytes, row.kind == row_kind::word_run};
    return runs;
}
inline constexpr auto trace_runs = runs_of<BinaryTrace, trace_rows>();
inline constexpr auto file_runs = runs_of<BinaryFileHeader, file_rows>();

} // namespace header_rows

// The 75 numeric trace-header members with header bytes, in row order.
constexpr std::span<const trace_header_field> trace_header_fields() {
    return header_rows::trace_fields;
}
// Bytes 189-240.
static_assert(header_rows::trace_runs.size() == 1);
constexpr const header_byte_run<BinaryTrace>& trace_header_byte_run() {
    return header_rows::trace_runs[0];
}
// The 30 numeric members of the binary file header, in row order.
constexpr std::span<const file_header_field> file_header_fields() {
    return header_rows::file_fields;
}
// Bytes 3261-3500 and 3507-3600.
constexpr std::span<const header_byte_run<BinaryFileHeader>> file_header_byte_runs() {
    return header_rows::file_runs;
}

} // namespace kelpie
