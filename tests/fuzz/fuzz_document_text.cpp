// The metadata document reader on arbitrary text. Whatever it accepts must write out as a document it
// reads back to the same tree: the text of the second reading equals that of the first.
#include "metadata/document_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace kelpie;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const std::optional<JPEG2000_SEGY> doc = read_document_text(text, reason);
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
