// The metadata document's digest of itself: `document_sha256`, the last element of the document, holds
// the SHA-256 of the document's text (as stored in the box, inflated: from its first byte, the byte-order
// mark included, up to the element's start tag "<document_sha256>"). After its end tag only end tags and
// white space may follow. A changed header value, even in a document re-compressed and well-formed, then
// shows.
//
// Error contract: nothing is thrown or printed; results say what was found.
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelpie {

// Writes the document as write_document does; when it asks for its digest of itself (an empty
// `document_sha256`), that element holds the digest of the text before it. A digest already there is
// written as it is. False as write_document.
bool write_sealed_document(const JPEG2000_SEGY& document, const std::function<bool(std::string_view)>& sink);

enum class seal_state {
    absent,    // the text holds no digest of itself (a document written before such digests)
    match,     // the recorded digest is that of the text
    mismatch,  // it is not: the text changed after it was written
    malformed, // the element is not a digest, or text other than end tags follows it
};

// Reads a document's text handed over in pieces and checks its digest of itself.
class document_seal_reader {
  public:
    document_seal_reader();
    ~document_seal_reader();
    document_seal_reader(const document_seal_reader&) = delete;
    document_seal_reader& operator=(const document_seal_reader&) = delete;
    void feed(std::string_view piece);
    seal_state finish();

  private:
    struct state;
    std::unique_ptr<state> m_state;
};

// The seal of the document in a JP2 file's first "sxml" box (inflated when compressed); nothing when the
// file or its box cannot be read.
std::optional<seal_state> check_document_seal(const std::string& jp2_path);

} // namespace kelpie
