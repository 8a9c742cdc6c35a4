// SHA-256 (FIPS 180-4), for the fixity digests archives and manifests record.
//
// A JPEG 2000 codestream carries no checksum of its own: a flipped bit in coded data decodes silently
// into wrong samples. The digests of the codestream and of the source file let a reader prove, years
// later, that it holds the bytes that were archived.
//
// Error contract: nothing is thrown or printed; the file helper returns nothing when the file cannot be
// read in full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

class sha256 {
  public:
    using digest = std::array<std::uint8_t, 32>;

    sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // The digest of everything given; the object is then spent.
    digest finish();

  private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

// Lower-case hexadecimal, as sha256sum prints it.
std::string to_hex(const sha256::digest& d);

// The digest of `length` bytes of a file from `offset` (to the end when length is negative), in hex.
std::optional<std::string> sha256_of_file(const std::string& path, std::int64_t offset = 0,
                                          std::int64_t length = -1);

} // namespace kelpie
