// Whether a metadata document describes the image of the archive it sits in.
//
// A decoder that trusts the document writes garbage for a foreign box, values of 1e75 for a NaN gain, or
// gigabytes of zeros for a forged length. Decoding, scanning and the encoder's own check after writing
// all ask this one question first.
//
// Error contract: nothing is thrown or printed; the result is the reason, naming the field, or nothing
// when the document and the codestream agree.
#pragma once

#include "jp2/codestream_info.h"
#include "metadata/JPEG2000_SEGY.h"

#include <optional>
#include <string>

namespace kelpie {

// The first disagreement between the document and the codestream, as a sentence naming the field.
std::optional<std::string> check_archive_document(const JPEG2000_SEGY& document,
                                                  const codestream_info& image);

// The same for a JP2 file: its codestream header and its document are read from it. `document`, when
// given, is used instead of reading the file's own.
std::optional<std::string> check_archive_file(const std::string& jp2_path,
                                              const JPEG2000_SEGY* document = nullptr);

} // namespace kelpie
