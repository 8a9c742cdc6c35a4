#include "jp2/document_seal.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/gzip_codec.h"
#include "jp2/sha256.h"
#include "metadata/document_io.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kelpie {

namespace {

constexpr std::string_view kOpen = "<document_sha256";
constexpr std::string_view kClose = "</document_sha256>";

// Asked for by an empty `document_sha256`. A digest already there is written as it is: a document read
// and written again (a rewrite of its box) must not be sealed anew over a change it did not make.
bool asks_for_seal(const JPEG2000_SEGY& doc) {
    return doc.FileInfo && doc.FileInfo->fixity && doc.FileInfo->fixity->document_sha256 &&
           doc.FileInfo->fixity->document_sha256->empty();
}

// Only end tags and white space.
bool only_end_tags(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (text.substr(i, 2) != "</")
            return false;
        const std::size_t end = text.find('>', i);
        if (end == std::string_view::npos)
            return false;
        i = end + 1;
    }
    return true;
}

} // namespace

bool write_sealed_document(const JPEG2000_SEGY& document, const std::function<bool(std::string_view)>& sink) {
    if (!asks_for_seal(document))
        return write_document(document, sink);
    // The element is written last, in the last piece: every piece before it is hashed and passed on, the
    // last is held until the document is complete.
    sha256 text;
    std::string held;
    bool any = false;
    const bool written = write_document(document, [&](std::string_view piece) {
        if (any) {
            text.update(held);
            if (!sink(held))
                return false;
        }
        held.assign(piece);
        any = true;
        return true;
    });
    if (!written || !any)
        return false;
    const std::size_t open = held.rfind(kOpen);
    if (open == std::string::npos)
        return false;
    std::size_t end = held.find('>', open);
    if (end == std::string::npos)
        return false;
    if (held[end - 1] == '/') {
        ++end; // an empty element: <document_sha256/>
    } else {
        const std::size_t close = held.find(kClose, end);
        if (close == std::string::npos)
            return false;
        end = close + kClose.size();
    }
    text.update(std::string_view(held).substr(0, open));
    const std::string element = "<document_sha256>" + to_hex(text.finish()) + "</document_sha256>";
    held.replace(open, end - open, element);
    return sink(held);
}

struct document_seal_reader::state {
    sha256 running;
    std::optional<sha256> at_element; // the digest state at the last start tag met
    std::string pending;              // bytes not yet hashed (the last few, which may begin a tag)
    std::string after;                // text from the last start tag on, up to a limit
    bool after_overflow = false;
};

document_seal_reader::document_seal_reader() : m_state(std::make_unique<state>()) {}
document_seal_reader::~document_seal_reader() = default;

void document_seal_reader::feed(std::string_view piece) {
    state& s = *m_state;
    // Up to this many bytes stay unhashed between pieces: they may begin a start tag the next completes.
    constexpr std::size_t kKeep = kOpen.size() - 1;
    constexpr std::size_t kAfterLimit = 512;
    const std::size_t old = s.pending.size();
    std::string text = std::move(s.pending);
    text.append(piece);
    std::size_t hashed = 0;
    std::size_t last = std::string::npos;
    for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
        s.running.update(std::string_view(text).substr(hashed, at - hashed));
        hashed = at;
        s.at_element = s.running;
        last = at;
    }
    const auto keep_after = [&s](std::string_view more) {
        if (s.after.size() + more.size() > kAfterLimit)
            s.after_overflow = true;
        else
            s.after.append(more);
    };
    if (last != std::string::npos) {
        s.after.clear();
        s.after_overflow = false;
        keep_after(std::string_view(text).substr(last));
    } else if (s.at_element && !s.after_overflow) {
        keep_after(std::string_view(text).substr(old)); // the held bytes are in `after` already
    }
    const std::size_t keep = std::max(text.size() > kKeep ? text.size() - kKeep : 0, hashed);
    s.running.update(std::string_view(text).substr(hashed, keep - hashed));
    s.pending = text.substr(keep);
}

seal_state document_seal_reader::finish() {
    state& s = *m_state;
    if (!s.at_element)
        return seal_state::absent;
    if (s.after_overflow)
        return seal_state::malformed;
    const std::string_view after(s.after);
    const std::string head = std::string(kOpen) + ">";
    if (after.substr(0, head.size()) != head)
        return seal_state::malformed;
    const std::size_t close = after.find(kClose, head.size());
    if (close == std::string_view::npos || !only_end_tags(after.substr(close + kClose.size())))
        return seal_state::malformed;
    const std::string_view recorded = after.substr(head.size(), close - head.size());
    if (recorded.size() != 64 || !std::all_of(recorded.begin(), recorded.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return seal_state::malformed;
    sha256 at = *s.at_element;
    return to_hex(at.finish()) == recorded ? seal_state::match : seal_state::mismatch;
}

std::optional<seal_state> check_document_seal(const std::string& jp2_path) {
    JPEG2000_Manage file;
    if (!file.open(jp2_path))
        return std::nullopt;
    file.go_to_top_of_file();
    document_seal_reader seal;
    if (!file.read_xml_box_text("sxml", [&seal](std::string_view piece) { seal.feed(piece); }))
        return std::nullopt;
    return seal.finish();
}

} // namespace kelpie
