// The metadata document reader on arbitrary text. Whatever it accepts must write out as a document it
// reads back to the same tree: the text of the second reading equals that of the first. A text declared
// as the writer declares it, whose trace headers are read one at a time, must read as the same text
// read through one tree (declared in capitals, which the reader does not split) and as the same text
// handed over in pieces.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const std::optional<JPEG2000_SEGY> doc = read_document_text(text, reason);
    check_split_reading(text, doc);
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
