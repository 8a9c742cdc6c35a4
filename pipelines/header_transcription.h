// Header transcription: SEG-Y file and trace headers into the metadata document and back.
//
// On the way to JP2 the file header is transcribed once per file and each trace header once per trace:
// entry 0 of `binary_trace` holds the first trace's header in full, every later entry only the fields whose
// bytes differ from the first trace's. On the way back the file header is rebuilt for the SEG-Y writer and
// each trace header from entry 0 with entry n on top.
//
// What is carried, so that the round trip SEG-Y -> document -> SEG-Y rebuilds every header byte:
// - binary header: every numeric field (bytes 3201-3260, 3501-3506), and the unassigned bytes 3261-3500
//   and 3507-3600 as `unassigned_3261_3500` and `reservered` (base64, in file byte order, only when not all
//   zero);
// - trace header: the 75 numeric fields of bytes 1-188, heading, pitch and roll included, and bytes 189-240
//   as `reserved` (base64, in file byte order, as the record keeps them; entry 0 only when not all zero,
//   later entries only when they differ from entry 0's);
// - textual header: each line (the 40 lines and those of any extended textual headers) as printable ASCII
//   text, the way the reader's cleaned copy gives it: control and high bytes as blanks, ending at the
//   first zero byte and at column 79, "C" and the line index counted from 0 for an empty line (line 5:
//   "C4"). Besides, `original_bytes` carries every textual header byte as the file holds it (base64);
//   readers that do not know it skip it and use the lines. The way back writes those bytes when they are
//   present, and otherwise the lines (EBCDIC through the system's tables, which keep only the codes they
//   list, see text_byte_survives). Older documents whose lines hold control characters as escapes still
//   read: their text maps to bytes through ISO-8859-1.
// The only header bytes the round trip changes are the replacements below and what a read repairs (zero
// sample count or interval filled, coordinate units 0 -> 1, implausible interval, stale sample count):
// binary header samples per trace, traces per ensemble, sorting code and fold 0 -> 1 (samples: the first
// trace's count), trace identification code 0 -> 1, and format code 1 for envelope data.
//
// Error contract: nothing throws or prints. The one status text, kExtendedHeadersMessage, goes to the
// caller's sink; the way back reports a missing document part by its boolean result.
#pragma once

#include "jp2/document_seal.h"
#include "metadata/JPEG2000_SEGY.h"
#include "metadata/header_rows.h"
#include "segy/SegyFile.h"
#include "segy/SegyTrace.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelpie {

using MessageFn = std::function<void(const std::string&)>;

// Status text for extended textual headers that cannot be carried: announced in the binary header but
// not found before the first trace (to the document), or announced in the document with neither lines
// beyond the 40th nor stored bytes beyond the first 3200 (to SEG-Y). Extended headers that are there
// travel as textual header lines 41 onwards.
inline constexpr std::string_view kExtendedHeadersMessage =
    "Error : Number of extended headers > 0 - not implemented";

// ---------------------------------------------------------------- the rows
// The member-to-byte rows are metadata/header_rows.h. A value moves as its bit pattern, in host order.
// Both directions and the difference test use those rows, and nothing else.

std::size_t field_width(const trace_member& member);
std::size_t field_width(const file_member& member);

// True when a textual header byte comes back unchanged from the lines of a document written before
// `original_bytes` existed: every byte of an ASCII header, and for an EBCDIC header the codes that the
// system's EBCDIC -> ASCII -> EBCDIC tables map to themselves. (Lines of zero bytes only are the
// exception: they come back as "C" and the line index.)
bool text_byte_survives(unsigned char byte, bool ebcdic);

// ---------------------------------------------------------------- SEG-Y -> document

// Fills `binary_file_header` and `text_file_header` of info's `segy_contents` (created when absent) from
// the reader's file header, which must be open. The binary fields come from the reader's record (host
// order, with the corrections of Open); the text is read afresh from the file's first 3200 bytes. The
// reader's record, flags and stream position are left as they were. Extended textual headers found before
// the first trace follow as further lines; announced ones the file does not hold send kExtendedHeadersMessage
// to `status`.
void Transcribe_File_Header_from_SEGY_to_XML(JPEG2000_SEGYFileInfo& info, CSegyFileIn& reader,
                                             MessageFn status = {});

// Fills entry n (created when the array is shorter) from trace `current`. For n = 0 the reference trace is
// loaded with `current` (resized to it when needed), the entry is the reference header and carries every
// member, and a zero binary-header sample interval takes the trace's; for n > 0 the entry carries only what
// differs from `reference`. Negative n does nothing.
void Transcribe_Trace_Headers_from_SEGY_to_XML(JPEG2000_SEGYFileInfo& info, const CSegyTrace& current,
                                               CSegyTrace& reference, std::vector<BinaryTrace>& entries,
                                               std::int32_t n);

// ---------------------------------------------------------------- document -> SEG-Y

// Fills the writer's file header record, byte order (`input_byte_order`) and text code (`is_EBCDIC`) from
// the document; the caller then calls WriteHeader. Missing text lines are written as zero bytes. False,
// leaving the writer untouched, when the document holds no SEG-Y contents.
bool Transcribe_File_Header(CSegyFileOut& writer, const JPEG2000_SEGY& document, MessageFn status = {});

// Writes entry 0 and then entry n of the document into the trace's header (allocated when missing); a zero
// trace identification code becomes 1. Bytes no present member covers keep their value, except 189-240,
// which are entry 0's (zero when it has none) unless entry n carries its own. False, leaving the trace
// untouched, when the document has no entry n.
// A section's document (SegyContents::section) has the entries of its chosen traces only.
bool Transcribe_Trace_Header_from_XML_to_SEGY(CSegyTrace& trace, std::int32_t n,
                                              const JPEG2000_SEGY& document);
// The same from the entries themselves: entry 0 (`first`), then `entry` on top unless it is null (trace 0).
void Transcribe_Trace_Entry(CSegyTrace& trace, const BinaryTrace& first, const BinaryTrace* entry);

// ---------------------------------------------------------------- JP2

// The document of the JP2 file's "sxml" box, read from the top of the file; nullopt when the file cannot
// be opened or holds no readable "sxml" box.
std::optional<JPEG2000_SEGY> extract_xml_header_class(const std::string& jp2_path);
// The same, with what the document's digest of itself said as it was read.
std::optional<JPEG2000_SEGY> extract_xml_header_class(const std::string& jp2_path,
                                                      std::optional<seal_state>& seal);

} // namespace kelpie
