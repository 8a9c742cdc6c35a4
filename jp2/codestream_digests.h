// Digests of a codestream and of its parts: the main header and each tile.
//
// A JPEG 2000 codestream carries no checksum: a flipped bit in coded data decodes silently into wrong
// samples. The whole codestream's digest proves a whole decode; a section decodes only the tiles its
// columns lie in, and the digests of the main header and of those tiles prove it without reading the rest.
// A tile's digest covers its tile-parts (SOT marker to the next), in the order the codestream holds them.
//
// Error contract: nothing is thrown or printed; an absent result means the codestream cannot be read or
// its tile-parts cannot be walked (a length that runs past the end, a marker that is not SOT or EOC).
#pragma once

#include "jp2/codestream_info.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

// Where the parts of a codestream are (byte offsets in the file).
struct codestream_layout {
    std::int64_t header_end = 0; // the first SOT marker: the main header is [position, header_end)
    struct tile_part {
        std::uint32_t tile = 0;
        std::int64_t position = 0, length = 0;
    };
    std::vector<tile_part> parts; // in codestream order
    std::uint32_t tiles = 0;      // one more than the largest tile index met
};

std::optional<codestream_layout> read_codestream_layout(std::istream& stream, const codestream_info& image);

// SHA-256 digests, lower-case hex.
struct codestream_digests {
    std::string whole;              // the codestream, SOC to EOC
    std::string header;             // the main header, SOC up to the first tile-part
    std::vector<std::string> tiles; // by tile index; empty for an index no tile-part has
};

// Every digest, in one pass over the codestream.
std::optional<codestream_digests> digest_codestream(const std::string& path);

// The digests of the main header and of the chosen tiles only (`tiles` lists tile indices), reading no
// other tile; the others are left empty, and `whole` too.
std::optional<codestream_digests> digest_codestream_tiles(const std::string& path,
                                                          const std::vector<std::uint32_t>& tiles);

// Tile digests as the metadata document records them: in tile order, separated by single blanks.
std::string join_digests(const std::vector<std::string>& digests);
std::vector<std::string> split_digests(const std::string& text);

} // namespace kelpie
