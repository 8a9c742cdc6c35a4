// gzip members (RFC 1952) in memory, with a ceiling on what a member may inflate to.
//
// Box contents come from files we did not write, so decompression never trusts the stream: it stops
// as soon as the output passes its limit and reports that instead of growing without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelpie {

// Largest document we inflate or read whole: 1 GiB.
inline constexpr std::int64_t kMaxDocumentBytes = std::int64_t{1} << 30;
// Text of a document held at once before its whole size is measured: 64 MiB.
inline constexpr std::int64_t kHeldDocumentBytes = std::int64_t{64} << 20;
// Largest document text read as it inflates, never held whole (a line of millions of traces): 64 GiB.
inline constexpr std::int64_t kMaxStreamedDocumentBytes = std::int64_t{1} << 36;

// Largest output accepted for compressed_size input bytes: 1000 times the input, but never more
// than max_bytes. Deflate cannot reach much above 1000:1, so only forged data meets the factor.
std::int64_t gzip_inflate_limit(std::int64_t compressed_size, std::int64_t max_bytes = kMaxDocumentBytes);

// True when the bytes start with the gzip magic 1F 8B.
bool has_gzip_magic(std::span<const std::uint8_t> bytes);

enum class gunzip_status {
    ok,        // every member decoded, output complete
    corrupt,   // not gzip, damaged, cut short, or followed by bytes that are not another member
    too_large, // the output would pass the limit
};

// Decodes one or more concatenated gzip members into out (cleared first). On any status but ok,
// out is left empty.
gunzip_status gzip_decompress(std::span<const std::uint8_t> compressed, std::int64_t limit,
                              std::vector<std::uint8_t>& out);

// As above, handing the output to `sink` in pieces instead of holding it (on any status but ok, the sink
// may have been given part of it).
gunzip_status gzip_decompress(std::span<const std::uint8_t> compressed, std::int64_t limit,
                              const std::function<void(std::span<const std::uint8_t>)>& sink);

// One gzip member at zlib's default level, without name or time stamp. Nothing on allocation failure.
std::optional<std::vector<std::uint8_t>> gzip_compress(std::string_view data);

// One gzip member built from data handed over in pieces, so that the uncompressed data is never whole.
class gzip_deflater {
  public:
    gzip_deflater();
    ~gzip_deflater();
    gzip_deflater(const gzip_deflater&) = delete;
    gzip_deflater& operator=(const gzip_deflater&) = delete;
    // False once compression has failed; later pieces are ignored.
    bool add(std::string_view data);
    // The member; nothing when compression failed.
    std::optional<std::vector<std::uint8_t>> finish();

  private:
    struct state;
    std::unique_ptr<state> m_state;
};

} // namespace kelpie
