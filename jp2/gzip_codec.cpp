#include "jp2/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace kelpie {

namespace {

// zlib counts in uInt; feed it large buffers piecewise.
constexpr std::size_t kZlibChunk = std::numeric_limits<uInt>::max() / 2 + 1;
constexpr std::size_t kOutChunk = 64 * 1024;

// Owns a z_stream set up for inflate or deflate and ends it on every path.
class zstream_guard {
  public:
    explicit zstream_guard(bool inflating) : inflating_(inflating) {}
    zstream_guard(const zstream_guard&) = delete;
    zstream_guard& operator=(const zstream_guard&) = delete;
    ~zstream_guard() {
        if (!ready_)
            return;
        if (inflating_)
            inflateEnd(&z);
        else
            deflateEnd(&z);
    }
    void set_ready() { ready_ = true; }

    z_stream z{};

  private:
    bool inflating_;
    bool ready_ = false;
};

} // namespace

std::int64_t gzip_inflate_limit(std::int64_t compressed_size, std::int64_t max_bytes) {
    if (compressed_size <= 0 || max_bytes <= 0)
        return 0;
    if (compressed_size > max_bytes / 1000)
        return max_bytes;
    return std::min(max_bytes, compressed_size * 1000);
}

bool has_gzip_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

namespace {

// Output held in memory while inflating; past it a member is only measured first, so that a forged
// stream costs time up to its limit but never memory.
constexpr std::int64_t kHoldBytes = std::int64_t{64} << 20;

// Inflates every member, handing each produced chunk to `take`, which returns false to stop. `total`
// counts what was produced.
template <class Take>
gunzip_status inflate_members(std::span<const std::uint8_t> compressed, std::int64_t limit,
                              std::int64_t& total, Take take) {
    total = 0;
    if (!has_gzip_magic(compressed))
        return gunzip_status::corrupt;

    zstream_guard guard(true);
    z_stream& z = guard.z;
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return gunzip_status::corrupt;
    guard.set_ready();

    std::size_t consumed = 0;
    std::array<std::uint8_t, kOutChunk> chunk{};
    for (;;) {
        if (z.avail_in == 0 && consumed < compressed.size()) {
            const std::size_t n = std::min(kZlibChunk, compressed.size() - consumed);
            // zlib's input pointer is not const in its declaration but is never written through.
            z.next_in = const_cast<Bytef*>(compressed.data() + consumed);
            z.avail_in = static_cast<uInt>(n);
            consumed += n;
        }
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        total += static_cast<std::int64_t>(produced);
        if (total > limit)
            return gunzip_status::too_large;
        take(std::span<const std::uint8_t>(chunk.data(), produced));

        if (rc == Z_STREAM_END) {
            const std::size_t left = z.avail_in + (compressed.size() - consumed);
            if (left == 0)
                return gunzip_status::ok;
            // Another member may follow, as gzip itself allows; anything else is damage.
            const std::size_t next = compressed.size() - left;
            if (!has_gzip_magic(compressed.subspan(next)))
                return gunzip_status::corrupt;
            if (inflateReset(&z) != Z_OK)
                return gunzip_status::corrupt;
            continue;
        }
        if (rc == Z_BUF_ERROR) {
            // No progress possible: the input ended inside a member.
            if (z.avail_in == 0 && consumed == compressed.size() && produced == 0)
                return gunzip_status::corrupt;
            continue;
        }
        if (rc != Z_OK)
            return gunzip_status::corrupt;
        if (produced == 0 && z.avail_in == 0 && consumed == compressed.size())
            return gunzip_status::corrupt;
    }
}

} // namespace

gunzip_status gzip_decompress(std::span<const std::uint8_t> compressed, std::int64_t limit,
                              std::vector<std::uint8_t>& out) {
    out.clear();
    bool holding = true;
    std::int64_t total = 0;
    auto keep = [&](std::span<const std::uint8_t> bytes) {
        if (!holding)
            return;
        if (static_cast<std::int64_t>(out.size() + bytes.size()) > kHoldBytes) {
            holding = false;
            out.clear();
            out.shrink_to_fit();
            return;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    gunzip_status status = inflate_members(compressed, limit, total, keep);
    if (status == gunzip_status::ok && !holding) {
        // A large document within its limit: inflate again into exactly the memory it needs.
        out.reserve(static_cast<std::size_t>(total));
        status = inflate_members(compressed, limit, total, [&out](std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        });
    }
    if (status != gunzip_status::ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return status;
}

gunzip_status gzip_decompress(std::span<const std::uint8_t> compressed, std::int64_t limit,
                              const std::function<void(std::span<const std::uint8_t>)>& sink) {
    std::int64_t total = 0;
    return inflate_members(compressed, limit, total, sink);
}

struct gzip_deflater::state {
    zstream_guard guard{false};
    std::vector<std::uint8_t> out;
    bool ok = false;

    // Runs deflate over the pending input with `flush`; false on a zlib error.
    bool run(int flush) {
        z_stream& z = guard.z;
        std::array<std::uint8_t, kOutChunk> chunk{};
        int rc = Z_OK;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR)
                return false;
            out.insert(out.end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() - z.avail_out));
        } while (flush == Z_FINISH ? rc != Z_STREAM_END : z.avail_out == 0);
        return true;
    }
};

gzip_deflater::gzip_deflater() : m_state(std::make_unique<state>()) {
    z_stream& z = m_state->guard.z;
    m_state->ok =
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (m_state->ok)
        m_state->guard.set_ready();
}

gzip_deflater::~gzip_deflater() = default;

bool gzip_deflater::add(std::string_view data) {
    state& s = *m_state;
    z_stream& z = s.guard.z;
    while (s.ok && !data.empty()) {
        const std::size_t take = std::min(kZlibChunk, data.size());
        // zlib's input pointer is not const in its declaration but is never written through.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(take);
        s.ok = s.run(Z_NO_FLUSH);
        data.remove_prefix(take);
    }
    return s.ok;
}

std::optional<std::vector<std::uint8_t>> gzip_deflater::finish() {
    state& s = *m_state;
    s.guard.z.avail_in = 0;
    if (!s.ok || !s.run(Z_FINISH))
        return std::nullopt;
    s.ok = false;
    return std::move(s.out);
}

std::optional<std::vector<std::uint8_t>> gzip_compress(std::string_view data) {
    gzip_deflater deflater;
    deflater.add(data);
    return deflater.finish();
}

} // namespace kelpie
