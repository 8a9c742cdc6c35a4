/*
 * Computes SHA-256 through an OpenSSL EVP digest context owned by a unique_ptr whose deleter frees
 * it. Copying duplicates the context's state, so a prefix's digest can be finished on a copy while
 * the original keeps hashing. sha256_of_file streams a byte range of a file through one such
 * object in 1 MiB reads and returns the digest in lower-case hex.
 */
#include "jp2/sha256.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <openssl/evp.h>
#include <vector>

namespace kelpie {

void sha256::context_free::operator()(evp_md_ctx_st* c) const {
    EVP_MD_CTX_free(c);
}

sha256::sha256() : context_(EVP_MD_CTX_new()) {
    // A context that cannot be made or set up for SHA-256 is reported as std::bad_alloc.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

sha256::~sha256() = default;

sha256::sha256(const sha256& other) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw std::bad_alloc();
}

sha256& sha256::operator=(const sha256& other) {
    if (this == &other)
        return *this;
    // A moved-from object holds no context, so one is made before the state is copied into it.
    if (!context_)
        context_.reset(EVP_MD_CTX_new()); // moved from
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw std::bad_alloc();
    return *this;
}

void sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(context_.get(), data, size);
}

sha256::digest sha256::finish() {
    digest out{};
    unsigned int n = 0;
    // SHA-256 writes 32 bytes, exactly the size of `out`.
    EVP_DigestFinal_ex(context_.get(), out.data(), &n);
    return out;
}

std::string to_hex(const sha256::digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (const std::uint8_t b : d) {
        // High nibble first: the byte 0xA5 becomes "a5".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

result<std::string> sha256_of_file(const std::string& path, std::int64_t offset, std::int64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return status::failure(path + " cannot be opened: " + std::strerror(errno));
    if (offset < 0 || !in.seekg(offset))
        return status::failure(path + " has no byte " + std::to_string(offset));
    sha256 h;
    std::vector<char> buffer(1 << 20);
    std::int64_t left = length;
    // A negative length reads until a short read at the end of the file.
    while (length < 0 || left > 0) {
        const std::int64_t want =
            length < 0 ? static_cast<std::int64_t>(buffer.size())
                       : std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::int64_t got = in.gcount();
        h.update(buffer.data(), static_cast<std::size_t>(got));
        left -= got;
        // A short read is an error when the stream went bad, or when a fixed range ends before its
        // last byte; when reading to the end, it just means the file is done.
        if (got < want) {
            if (in.bad())
                return status::failure(path + " cannot be read: " + std::strerror(errno));
            if (length >= 0) // cut short: the range is not all there
                return status::failure(path + " ends before byte " + std::to_string(offset + length));
            break;
        }
    }
    return to_hex(h.finish());
}

} // namespace kelpie
