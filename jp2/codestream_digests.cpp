/*
 * Maps a JPEG 2000 codestream into its main header and tile-parts, then hashes it with SHA-256
 * into hex digests. read_codestream_layout checks SOC, steps over main-header marker segments by
 * their lengths to the first SOT, then steps over tile-parts by their SOT lengths until an EOC
 * that must end the range exactly. digest first locates the codestream with read_codestream_info,
 * hashes the main header, and hashes each tile's parts into a separate digest per tile. With no
 * chosen list, the whole range is hashed as well. join_digests and split_digests turn digest lists
 * into one space-separated string and back.
 */
#include "jp2/codestream_digests.h"

#include "jp2/big_endian.h"
#include "jp2/sha256.h"
#include "jp2/stream_util.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace kelpie {

namespace {

constexpr std::uint16_t kSot = 0xFF90, kEoc = 0xFFD9, kSoc = 0xFF4F;

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Feeds [from, from + n) of the stream to `take` in blocks; false when the bytes cannot all be read.
template <class Take> bool read_range(std::istream& in, std::int64_t from, std::int64_t n, Take&& take) {
    // Reading in blocks of at most 1 MiB bounds the memory used for any range; for n of 0 the
    // buffer is empty and only the seek is checked.
    static constexpr std::int64_t kBlock = std::int64_t{1} << 20;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(n, kBlock)));
    if (!io::seek(in, from))
        return false;
    while (n > 0) {
        const std::int64_t k = std::min(n, kBlock);
        if (!io::read_exact(in, buffer.data(), k))
            return false;
        take(buffer.data(), static_cast<std::size_t>(k));
        n -= k;
    }
    return true;
}

} // namespace

std::optional<codestream_layout> read_codestream_layout(std::istream& in, const codestream_info& image) {
    // `end` is one past the codestream's last byte, and every check below keeps reads inside it.
    const std::int64_t end = image.position + image.length;
    std::array<std::uint8_t, 12> m{};
    std::int64_t at = image.position;
    if (image.length < 4 || !io::seek(in, at) || !io::read_exact(in, m.data(), 2) ||
        read_u16(m.data()) != kSoc)
        return std::nullopt;
    at += 2;
    codestream_layout layout;
    // Main header marker segments, each with its length, up to the first SOT.
    for (;;) {
        if (at + 4 > end || !io::seek(in, at) || !io::read_exact(in, m.data(), 4))
            return std::nullopt;
        const std::uint16_t marker = read_u16(m.data());
        if (marker == kSot)
            break;
        // A main-header segment must start with an FF byte at or above FF30 and have a length of
        // at least 2, since the length counts its own two bytes. Example: a segment at 100 with
        // length 17 puts the next marker at 119.
        if ((marker >> 8) != 0xFF || marker < 0xFF30 || read_u16(m.data() + 2) < 2)
            return std::nullopt;
        at += 2 + read_u16(m.data() + 2);
    }
    layout.header_end = at;
    // Tile-parts: each SOT states its whole length (0: up to the end marker).
    for (;;) {
        if (at + 2 > end || !io::seek(in, at) || !io::read_exact(in, m.data(), 2))
            return std::nullopt;
        const std::uint16_t marker = read_u16(m.data());
        if (marker == kEoc)
            return at + 2 == end ? std::optional(layout) : std::nullopt;
        // The 12 bytes hold the marker, the segment length (which must be 10), the tile index, and
        // the tile-part length counted from the SOT.
        if (marker != kSot || at + 12 > end || !io::read_exact(in, m.data() + 2, 10) ||
            read_u16(m.data() + 2) != 10)
            return std::nullopt;
        const std::uint32_t tile = read_u16(m.data() + 4);
        std::int64_t length = be::read_u32(m.data() + 6);
        if (length == 0)
            length = end - 2 - at;
        // A tile-part must hold at least 14 bytes and leave room for the closing EOC.
        if (length < 14 || at + length > end - 2)
            return std::nullopt;
        layout.parts.push_back({tile, at, length});
        // `tiles` is one more than the highest tile index seen, so indices with no parts still get
        // a slot.
        layout.tiles = std::max(layout.tiles, tile + 1);
        at += length;
    }
}

namespace {

std::optional<codestream_digests> digest(const std::string& path, const std::vector<std::uint32_t>* chosen) {
    std::ifstream in(path, std::ios::binary);
    const auto image = in ? read_codestream_info(in) : std::nullopt;
    if (!image)
        return std::nullopt;
    const auto layout = read_codestream_layout(in, *image);
    if (!layout)
        return std::nullopt;
    const auto wanted = [&](std::uint32_t tile) {
        return !chosen || std::find(chosen->begin(), chosen->end(), tile) != chosen->end();
    };
    // Tiles that have no parts or are not chosen keep an empty optional and so keep a default
    // digest in the output.
    std::vector<std::optional<sha256>> tiles(layout->tiles);
    sha256 whole, header;
    codestream_digests out;
    if (!read_range(in, image->position, layout->header_end - image->position,
                    [&](const std::uint8_t* p, std::size_t n) {
                        header.update(p, n);
                        whole.update(p, n);
                    }))
        return std::nullopt;
    for (const auto& part : layout->parts) {
        if (!wanted(part.tile))
            continue;
        auto& tile = tiles[part.tile];
        if (!tile)
            tile.emplace();
        if (!read_range(in, part.position, part.length, [&](const std::uint8_t* p, std::size_t n) {
                tile->update(p, n);
                // Because tile-parts follow one another without gaps after the header, feeding
                // them in file order and then adding the EOC hashes exactly the bytes from SOC to
                // EOC. With a chosen list that order breaks, so no whole digest is made.
                if (!chosen)
                    whole.update(p, n);
            }))
            return std::nullopt;
    }
    if (!chosen) {
        whole.update("\xFF\xD9");
        out.whole = to_hex(whole.finish());
    }
    out.header = to_hex(header.finish());
    out.tiles.resize(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t)
        if (tiles[t])
            out.tiles[t] = to_hex(tiles[t]->finish());
    return out;
}

} // namespace

std::optional<codestream_digests> digest_codestream(const std::string& path) {
    return digest(path, nullptr);
}

std::optional<codestream_digests> digest_codestream_tiles(const std::string& path,
                                                          const std::vector<std::uint32_t>& tiles) {
    return digest(path, &tiles);
}

std::string join_digests(const std::vector<std::string>& digests) {
    std::string text;
    for (const std::string& d : digests) {
        if (!text.empty())
            text += ' ';
        text += d;
    }
    return text;
}

std::vector<std::string> split_digests(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Splitting on whitespace undoes join_digests and skips any extra spaces.
    for (std::string d; in >> d;)
        out.push_back(d);
    return out;
}

} // namespace kelpie
