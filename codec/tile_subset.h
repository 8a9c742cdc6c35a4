#pragma once
// A region of a tiled image is decoded from a stand-in file that holds only the tiles the region meets.
// The library sets up coding parameters and an index entry for every tile of the codestream it reads
// (KiBs each) and walks every tile-part header to the end, so on a long line of many tiles a region's
// memory and time would grow with the line. The stand-in is spliced from the file's own bytes: its
// image and tile grid start at the first tile kept, so every kept tile lies where it lay on the
// reference grid and decodes to the same samples, and nothing of the rest is read.

#include <cstdint>
#include <memory>
#include <string>

#include "codec/openjpeg_glue.h"
#include "codec/raw_image.h"

namespace kelpie::codec {

class spliced_file;

class tile_subset {
    struct token {};

  public:
    explicit tile_subset(token);
    ~tile_subset();
    tile_subset(const tile_subset&) = delete;
    tile_subset& operator=(const tile_subset&) = delete;

    // A stream over the stand-in file; it lives as long as this object.
    opj_stream_t* stream() const { return stream_.get(); }
    // The region in the stand-in image, whose origin is that of the first tile kept.
    const rect& area() const { return area_; }

    // Only the tiles that `choose` (given the whole image's width and height) meets. Null when that is
    // every tile, or when the file's framing is not plain enough to splice (packed packet headers or
    // tile-part lengths in the main header, a marker the library does not know in the main header or a
    // kept tile-part's header, a tile-part of unstated length, anything truncated or out of place): the
    // caller then decodes from the whole file, and its decoder reports any damage.
    static std::unique_ptr<tile_subset> open(const std::string& path, codestream_format format,
                                             const area_choice& choose);

  private:
    std::unique_ptr<spliced_file> file_;
    stream_ptr stream_;
    rect area_;
};

} // namespace kelpie::codec
