// The layout of a SEG-Y file as the reader's Open decides it (one plain value), and the tests of the file
// header it decides with. CSegyFileIn (segy/SegyFile.h) opens and reads files.
//
// Error contract: nothing here throws or prints; a layout that cannot be read says why in `error`.
#pragma once

#include "segy/SegyRecords.h"

#include <cstdint>
#include <string>

namespace kelpie {

// Where a file's traces lie and how they are coded: decided by a reader's Open (its trace count counted
// again by the pre-scan), and unchanged by reading until the next Open. A writer holds the same for the
// file it writes: the byte order and format it writes, the traces and bytes written so far.
struct SegyLayout {
    // File fields and samples are byte-reversed relative to the host (big-endian file).
    bool big_endian = false;
    // The textual header was EBCDIC in the file.
    bool ebcdic = false;
    // The result of the last Open.
    bool valid = false;
    std::int32_t format = 0;
    std::int32_t bytes_per_sample = 4;
    std::uint32_t samples = 0;
    std::int16_t sample_interval = 0; // microseconds
    // The major revision the binary header gives (bytes 3501-3502); 0 when it gives none plausibly.
    std::int32_t revision = 0;
    // Where the first trace starts: after the 3600-byte file header and any extended textual headers.
    std::int64_t data_start = 3600;
    // Where the trace data end: the file size less any trailer stanzas (revision 2).
    std::int64_t data_end = 0;
    std::int64_t file_size = 0;
    // Bytes of one trace of the file's sample count, its headers included.
    std::int64_t trace_length = 0;
    std::int32_t traces = 0;
    // Every trace has the file's sample count, so traces can be found by index.
    bool constant_length = true;
    // Additional 240-byte trace headers after each standard trace header (revision 2, bytes 3507-3510).
    std::int32_t extra_headers = 0;
    // The trace count a revision 2 header gives (bytes 3513-3520); 0 when not given.
    std::int64_t declared_traces = 0;
    // Set when the sample count was chosen because its trace length tiles the file exactly: every trace
    // is then read with it, whatever stale count its own header carries.
    bool force_sample_count = false;
    // Set with force_sample_count when the first trace agrees with the file's count: traces that disagree
    // later are odd headers, recorded by the pre-scan.
    bool report_odd_headers = false;
    // Why the last Open failed, for messages: which check the file did not pass. Empty after success.
    std::string error;

    bool operator==(const SegyLayout&) const = default;
};

// The major revision: byte 3501 with the minor in 3502, or the two the other way round when a
// little-endian writer stored the revision as one 16-bit word (0x0100, 0x0200). Anything else (junk in
// old files) counts as revision 0, so that the later revisions' fields are not trusted. `binary` is the
// 400-byte binary header as the file holds it.
int RevisionMajor(const unsigned char* binary, bool big);

// True for the "((SEG: EndText))" stanza that ends a variable number of extended textual headers, in
// ASCII or EBCDIC, at the start of its 3200-byte block after any blanks.
bool IsEndTextStanza(const unsigned char* block);

} // namespace kelpie
