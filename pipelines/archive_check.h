// Whether a metadata document describes the image of the archive it sits in.
//
// A decoder that trusts the document writes garbage for a foreign box, values of 1e75 for a NaN gain, or
// gigabytes of zeros for a forged length. Decoding, scanning and the encoder's own check after writing
// all ask this one question first.
//
// Error contract: nothing is thrown or printed; the result is a status whose failure names the field.
#pragma once

#include "codec/status.h"
#include "jp2/codestream_info.h"
#include "jp2/document_seal.h"
#include "metadata/JPEG2000_SEGY.h"
#include "metadata/document_io.h"

#include <optional>
#include <string>
#include <utility>

namespace kelpie {

// The first disagreement between the document and the codestream, as a sentence naming the field.
status check_archive_document(const JPEG2000_SEGY& document, const codestream_info& image);

// One trace header entry (`first` is entry 0): a trace of no samples, or of more than the image holds.
status check_trace_entry(std::int64_t trace, const BinaryTrace& first, const BinaryTrace& entry,
                         std::int64_t padded_length);

// A JP2 file's document read for a section: every trace header entry is read and checked as it passes,
// only those `chosen` picks are kept (SegyContents::section), and the rest is checked as
// check_archive_document does. Neither document nor reason: the file holds no readable document.
struct section_document {
    std::optional<JPEG2000_SEGY> document;
    std::optional<std::string> reason;
    std::optional<seal_state> seal; // the document's digest of itself, checked as it was read
};

// Whether a document's digest of itself lets it be trusted: a failure when it does not match or is
// malformed; success when it matches or is absent.
status seal_failure(std::optional<seal_state> seal);
section_document read_archive_section(const std::string& jp2_path,
                                      const document_reader::entry_chooser& chosen);

// The same for a JP2 file: its codestream header and its document are read from it. `document`, when
// given, is used instead of reading the file's own.
status check_archive_file(const std::string& jp2_path, const JPEG2000_SEGY* document = nullptr);

// What the codestream digests an archive's document records say of the coded data a decode reads: the
// whole codestream, or (with `columns`: first column and count) the main header and the tiles those
// columns lie in, reading no other tile. A failure names the part that changed; a note says what could
// not be checked (an archive written before such digests).
struct fixity_finding {
    std::optional<std::string> failure;
    std::optional<std::string> note;
};
fixity_finding check_codestream_fixity(const std::string& jp2_path, const archive_fixity* fixity,
                                       std::optional<std::pair<std::int64_t, std::int64_t>> columns);

} // namespace kelpie
