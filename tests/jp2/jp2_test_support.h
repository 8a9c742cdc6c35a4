// Small JP2 fixtures for the box tests: hand-built box sequences, and a real JP2 file made at test
// time by OpenJPEG's opj_compress from a tiny generated greyscale image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jp2/JPEG2000_Manage.h"
#include "support/test_support.h"

namespace kelpie::test {

using bytes = std::vector<std::uint8_t>;

// Temporary folders, read_file and write_file come from the shared test support.
struct temp_dir : temp_folder {
    temp_dir() : temp_folder("jp2") {}
};

bytes concat(std::initializer_list<bytes> parts);
bytes text_bytes(std::string_view text);
std::uint32_t be32_at(const bytes& data, std::int64_t offset);

// Box with a short header of the right length; with an explicit LBox value; with an XL header.
bytes box(std::string_view type, const bytes& contents);
bytes box_with_lbox(std::uint32_t lbox, std::string_view type, const bytes& contents);
bytes xl_box(std::string_view type, const bytes& contents,
             std::optional<std::uint64_t> xl_length = std::nullopt);

// The 12-byte JP2 signature box.
bytes signature_box();

// A seekable in-memory file holding these bytes, and its contents back.
std::unique_ptr<std::iostream> memory_file(const bytes& data);
bytes memory_contents(std::iostream& stream);

// The JP2 made by opj_compress from pgm_pixels() (32 x 24, 8 bits, lossless); made once per run.
// Empty when the program is missing or fails; tests skip then.
const std::optional<bytes>& opj_jp2();
std::vector<std::uint8_t> pgm_pixels();
constexpr int kPgmWidth = 32;
constexpr int kPgmHeight = 24;

// Runs a command line, output discarded; its exit status.
int run(const std::string& command);
inline std::string quoted(const std::string& path) {
    return shell_quoted(path);
}

// A document with a few members set, enough to see that it survives a round trip.
JPEG2000_SEGY sample_document(std::string_view file_name = "line_0001.jp2");

} // namespace kelpie::test

// The programs the jp2 tests once took from compile definitions, now looked up when the tests run.
#ifndef KELPIE_OPJ_COMPRESS
#define KELPIE_OPJ_COMPRESS (::kelpie::test::installed_program("opj_compress"))
#endif
#ifndef KELPIE_OPJ_DECOMPRESS
#define KELPIE_OPJ_DECOMPRESS (::kelpie::test::installed_program("opj_decompress"))
#endif
#ifndef KELPIE_JPYLYZER
#define KELPIE_JPYLYZER (::kelpie::test::installed_program("jpylyzer"))
#endif
