// SHA-256 (FIPS 180-4), for the fixity digests archives and manifests record.
//
// A JPEG 2000 codestream carries no checksum of its own: a flipped bit in coded data decodes silently
// into wrong samples. The digests of the codestream and of the source file let a reader prove, years
// later, that it holds the bytes that were archived.
//
// Error contract: nothing is printed; nothing is thrown but std::bad_alloc when no digest context can be
// made; the file helper fails, with the reason, when the file cannot be read in full.
#pragma once

#include "codec/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace kelpie {

// Computed by OpenSSL's libcrypto, which uses the processor's SHA instructions where there are any.
class sha256 {
  public:
    using digest = std::array<std::uint8_t, 32>;

    sha256(); // throws std::bad_alloc when the library cannot make a context
    ~sha256();
    // A copy goes on from the same state: the digest of a prefix can be taken while the whole goes on.
    sha256(const sha256& other);
    sha256& operator=(const sha256& other);
    sha256(sha256&&) noexcept = default;
    sha256& operator=(sha256&&) noexcept = default;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // The digest of everything given; the object is then spent.
    digest finish();

  private:
    struct context_free {
        void operator()(evp_md_ctx_st* c) const;
    };
    std::unique_ptr<evp_md_ctx_st, context_free> context_;
};

// Lower-case hexadecimal, as sha256sum prints it.
std::string to_hex(const sha256::digest& d);

// The digest of `length` bytes of a file from `offset` (to the end when length is negative), in hex.
result<std::string> sha256_of_file(const std::string& path, std::int64_t offset = 0,
                                   std::int64_t length = -1);

} // namespace kelpie
