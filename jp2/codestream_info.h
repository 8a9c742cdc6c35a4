// The image a JP2 file's contiguous codestream describes, read from its main header.
//
// Archives are checked against their metadata document before anything is decoded: the document is
// only trusted when it describes the image that is really there. This reads the "jp2c" box's SOC and
// SIZ markers; nothing is decoded.
//
// Error contract: nothing is thrown or printed; an absent result means no readable codestream header
// (no signature box, no "jp2c" box, a box cut short, or a SIZ marker that is malformed).
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace kelpie {

struct codestream_info {
    std::uint32_t width = 0;  // columns of the image (reference grid less its offset)
    std::uint32_t height = 0; // rows
    int components = 0;
    int precision = 0;         // bits of the first component
    bool is_signed = false;    // of the first component
    std::int64_t position = 0; // first byte of the codestream (after the "jp2c" box header)
    std::int64_t length = 0;   // bytes of the codestream
    // Columns of each tile (the last may have fewer) when the tiles are the image's full height, start at
    // its first column and the image at the grid's origin; 0 otherwise.
    std::uint32_t tile_columns = 0;
};

std::optional<codestream_info> read_codestream_info(std::istream& stream);
std::optional<codestream_info> read_codestream_info(const std::string& path);

} // namespace kelpie
