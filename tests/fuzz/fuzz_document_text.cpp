// The metadata document reader on arbitrary text. Whatever it accepts must write out as a document it
// reads back to the same tree: the text of the second reading equals that of the first. A text declared
// as the writer declares it must read as the same text declared in capitals and as the same text handed
// over in pieces; a text that is valid UTF-8 must read as the same text in UTF-16 (turned into UTF-8 by
// the reader as it arrives).
#include "metadata/document_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace kelpie;

namespace {

std::optional<std::string> written_or_nothing(const std::optional<JPEG2000_SEGY>& doc) {
    return doc ? std::optional(write_document_text(*doc)) : std::nullopt;
}

void check_split_reading(std::string_view text, const std::optional<JPEG2000_SEGY>& doc) {
    const std::string_view declaration = R"(<?xml version="1.0" encoding="utf-8"?>)";
    const std::size_t at = text.find(declaration);
    if (at != 0 && at != 3)
        return;
    std::string capitals(text);
    capitals.replace(at + declaration.size() - 8, 5, "UTF-8");
    const auto whole = written_or_nothing(read_document_text(capitals));
    const auto split = written_or_nothing(doc);
    const std::size_t piece = 1 + (text.size() > 40 ? static_cast<unsigned char>(text[40]) % 61 : 0);
    document_reader reader;
    for (std::size_t i = 0; i < text.size(); i += piece)
        reader.feed(text.substr(i, piece));
    std::string why;
    const auto pieces = written_or_nothing(reader.finish(why));
    if (whole != split || pieces != split) {
        std::fprintf(stderr, "trace headers read one at a time give another document (%s)\n", why.c_str());
        std::abort();
    }
}

// The text in UTF-16LE behind a byte-order mark, when it is valid UTF-8.
std::optional<std::string> as_utf16(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = b(i);
        const std::size_t n = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (n == 0 || i + n > text.size())
            return std::nullopt;
        std::uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(i + k) & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (b(i + k) & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return std::nullopt;
        const auto unit = [&out](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
        i += n;
    }
    return out;
}

void check_wide_reading(std::string_view text, const std::optional<JPEG2000_SEGY>& doc) {
    const auto wide = as_utf16(text);
    if (!wide)
        return;
    if (written_or_nothing(read_document_text(*wide)) != written_or_nothing(doc)) {
        std::fprintf(stderr, "the same text in UTF-16 gives another document\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const std::optional<JPEG2000_SEGY> doc = read_document_text(text, reason);
    check_split_reading(text, doc);
    check_wide_reading(text, doc);
    if (!doc)
        return 0;
    // Compared as text: NaN members never compare equal as values.
    const std::string written = write_document_text(*doc);
    std::string again_reason;
    const std::optional<JPEG2000_SEGY> again = read_document_text(written, again_reason);
    if (!again) {
        std::fprintf(stderr, "a document read does not read back once written: %s\n", again_reason.c_str());
        std::abort();
    }
    if (write_document_text(*again) != written) {
        std::fprintf(stderr, "a document read changes when written and read again\n");
        std::abort();
    }
    return 0;
}
