// SEG-Y on-disk records and byte/text conversions (the sample codecs are in segy/SampleCodecs.h).
//
// The records are byte images of the file. In memory they always hold host byte order (the host is
// little-endian); the reader and writer reverse the documented groups of fields when the file is
// big-endian. Field offsets are checked below so that a layout slip fails the build.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelpie {

// Sample format codes of the binary header (bytes 3225-3226).
enum SegyFormat : std::int32_t {
    kFormatIbmFloat = 1,
    kFormatInt32 = 2,
    kFormatInt16 = 3,
    kFormatFixedPointWithGain = 4, // obsolete; refused
    kFormatIeeeFloat = 5,
    kFormatIeeeDouble = 6,
    kFormatInt24 = 7,
    kFormatInt8 = 8,
    kFormatInt64 = 9,
    kFormatUInt32 = 10,
    kFormatUInt16 = 11,
    kFormatUInt64 = 12,
    kFormatUInt24 = 15,
    kFormatUInt8 = 16,
};

// Bytes per sample for a readable format code; 0 for codes that are not supported.
int BytesPerSample(std::int32_t format);

// True for the formats whose samples are integers (signed or unsigned).
bool IsIntegerFormat(std::int32_t format);

// Sizes of the records in the file, in bytes. Offsets in files are 64-bit, hence the type.
inline constexpr std::int64_t kTextLineBytes = 80;
inline constexpr std::int64_t kTextLines = 40;
inline constexpr std::int64_t kTextHeaderBytes = kTextLines * kTextLineBytes; // also each extended one
inline constexpr std::int64_t kBinaryHeaderBytes = 400;
inline constexpr std::int64_t kFileHeaderBytes = kTextHeaderBytes + kBinaryHeaderBytes;
inline constexpr std::int64_t kTraceHeaderBytes = 240;
inline constexpr std::int64_t kTrailerStanzaBytes = 3200;

// The reader's and writer's records. The metadata document's members are placed at these bytes by their
// own rows (metadata/header_rows.h); the transcription checks that the two agree where both name a field.

// The 3600-byte file header: 40 lines of 80 text characters, then the 400-byte binary header.
struct SegyTapeHeaderType {
    char text[kTextHeaderBytes];
    std::int32_t job_id;                      // 3201
    std::int32_t line_number;                 // 3205
    std::int32_t reel_number;                 // 3209
    std::int16_t data_traces_per_ensemble;    // 3213
    std::int16_t aux_traces_per_ensemble;     // 3215
    std::uint16_t sample_interval;            // 3217
    std::uint16_t sample_interval_original;   // 3219
    std::uint16_t samples_per_trace;          // 3221
    std::uint16_t samples_per_trace_original; // 3223
    std::int16_t format;                      // 3225
    std::int16_t ensemble_fold;               // 3227
    std::int16_t trace_sorting;               // 3229
    std::int16_t vertical_sum;                // 3231
    std::int16_t sweep_freq_start;            // 3233
    std::int16_t sweep_freq_end;              // 3235
    std::int16_t sweep_length;                // 3237
    std::int16_t sweep_type;                  // 3239
    std::int16_t sweep_channel;               // 3241
    std::int16_t sweep_taper_start;           // 3243
    std::int16_t sweep_taper_end;             // 3245
    std::int16_t taper_type;                  // 3247
    std::int16_t correlated_traces;           // 3249
    std::int16_t binary_gain_recovered;       // 3251
    std::int16_t amplitude_recovery;          // 3253
    std::int16_t measurement_system;          // 3255
    std::int16_t impulse_polarity;            // 3257
    std::int16_t vibratory_polarity;          // 3259
    std::int16_t unassigned_3261_3500[120];   // 3261
    std::int16_t format_revision;             // 3501
    std::int16_t fixed_length_flag;           // 3503
    std::int16_t extended_text_headers;       // 3505
    std::int16_t unassigned_3507_3600[47];    // 3507
};

// The 240-byte trace header. Bytes 179-188 hold taper, overtravel and attitude; 189-240 are carried as-is.
struct SegyHeaderType {
    std::int32_t trace_sequence_line;      // 1
    std::int32_t trace_sequence_reel;      // 5
    std::int32_t field_record;             // 9
    std::int32_t field_trace;              // 13
    std::int32_t source_point;             // 17
    std::int32_t cdp;                      // 21
    std::int32_t cdp_trace;                // 25
    std::int16_t trace_id;                 // 29
    std::int16_t vertical_sum;             // 31
    std::int16_t horizontal_stack;         // 33
    std::int16_t data_use;                 // 35
    std::int32_t offset;                   // 37
    std::int32_t receiver_elevation;       // 41
    std::int32_t source_surface_elevation; // 45
    std::int32_t source_depth;             // 49
    std::int32_t receiver_datum_elevation; // 53
    std::int32_t source_datum_elevation;   // 57
    std::int32_t source_water_depth;       // 61
    std::int32_t receiver_water_depth;     // 65
    std::int16_t elevation_scalar;         // 69
    std::int16_t coordinate_scalar;        // 71
    std::int32_t source_x;                 // 73
    std::int32_t source_y;                 // 77
    std::int32_t group_x;                  // 81
    std::int32_t group_y;                  // 85
    std::int16_t coordinate_units;         // 89
    std::int16_t weathering_velocity;      // 91
    std::int16_t subweathering_velocity;   // 93
    std::int16_t source_uphole_time;       // 95
    std::int16_t group_uphole_time;        // 97
    std::int16_t source_static;            // 99
    std::int16_t group_static;             // 101
    std::int16_t total_static;             // 103
    std::int16_t lag_time_a;               // 105
    std::int16_t lag_time_b;               // 107
    std::int16_t delay;                    // 109, ms
    std::int16_t mute_start;               // 111
    std::int16_t mute_end;                 // 113
    std::uint16_t samples;                 // 115
    std::int16_t sample_interval;          // 117, microseconds
    std::int16_t gain_type;                // 119
    std::int16_t gain_constant;            // 121
    std::int16_t initial_gain;             // 123
    std::int16_t correlated;               // 125
    std::int16_t sweep_freq_start;         // 127
    std::int16_t sweep_freq_end;           // 129
    std::int16_t sweep_length;             // 131
    std::int16_t sweep_type;               // 133
    std::int16_t sweep_taper_start;        // 135
    std::int16_t sweep_taper_end;          // 137
    std::int16_t taper_type;               // 139
    std::int16_t alias_freq;               // 141
    std::int16_t alias_slope;              // 143
    std::int16_t notch_freq;               // 145
    std::int16_t notch_slope;              // 147
    std::int16_t low_cut_freq;             // 149
    std::int16_t low_cut_slope;            // 151
    std::int16_t high_cut_freq;            // 153
    std::int16_t high_cut_slope;           // 155
    std::int16_t year;                     // 157
    std::int16_t day;                      // 159
    std::int16_t hour;                     // 161
    std::int16_t minute;                   // 163
    std::int16_t second;                   // 165
    std::int16_t millisecond;              // 167
    std::int16_t weighting_factor;         // 169
    std::int16_t group_roll_switch;        // 171
    std::int16_t group_first_trace;        // 173
    std::int16_t group_last_trace;         // 175
    std::int16_t gap_size;                 // 177
    std::int16_t overtravel_taper;         // 179
    std::int16_t overtravel;               // 181, kept in file byte order
    std::int16_t heading;                  // 183
    std::int16_t pitch;                    // 185
    std::int16_t roll;                     // 187
    std::uint8_t unassigned[52];           // 189-240, kept in file byte order
};

static_assert(sizeof(SegyTapeHeaderType) == kFileHeaderBytes);
static_assert(offsetof(SegyTapeHeaderType, job_id) == kTextHeaderBytes);
static_assert(offsetof(SegyTapeHeaderType, format) == 3224);
static_assert(offsetof(SegyTapeHeaderType, unassigned_3261_3500) == 3260);
static_assert(offsetof(SegyTapeHeaderType, format_revision) == 3500);
static_assert(offsetof(SegyTapeHeaderType, unassigned_3507_3600) == 3506);
static_assert(sizeof(SegyHeaderType) == kTraceHeaderBytes);
static_assert(offsetof(SegyHeaderType, trace_id) == 28);
static_assert(offsetof(SegyHeaderType, offset) == 36);
static_assert(offsetof(SegyHeaderType, source_x) == 72);
static_assert(offsetof(SegyHeaderType, coordinate_units) == 88);
static_assert(offsetof(SegyHeaderType, delay) == 108);
static_assert(offsetof(SegyHeaderType, samples) == 114);
static_assert(offsetof(SegyHeaderType, year) == 156);
static_assert(offsetof(SegyHeaderType, overtravel) == 180);
static_assert(offsetof(SegyHeaderType, unassigned) == 188);

// The system's EBCDIC <-> ASCII tables (printable characters only).
extern const std::array<unsigned char, 256> EBCDIC_translate_ASCII;
extern const std::array<unsigned char, 256> ASCII_translate_EBCDIC;

void EBCDIC_to_ASCII(std::int32_t count, char* text);

// The reader's one test of the text code (3200 bytes as the file holds them): EBCDIC when any byte is 0x80
// or above, unless the text begins with an ASCII "C" (then high bytes are taken as ASCII's extensions).
bool TextIsEbcdic(const unsigned char* text);
// The reader's one test of the byte order (the 400-byte binary header as the file holds it): the constant
// 16909060 in bytes 3297-3300 when a revision 2 writer put it there, else the sample format code read
// both ways.
bool FileIsBigEndian(const unsigned char* binary);
void ASCII_to_EBCDIC(std::int32_t count, char* text);

// Byte reversal of big-endian box and header fields.
constexpr std::uint16_t swap(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::int16_t swap(std::int16_t v) {
    return static_cast<std::int16_t>(swap(static_cast<std::uint16_t>(v)));
}
constexpr std::uint32_t swap(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr std::int32_t swap(std::int32_t v) {
    return static_cast<std::int32_t>(swap(static_cast<std::uint32_t>(v)));
}

} // namespace kelpie
