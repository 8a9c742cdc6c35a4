#pragma once
// kdu_expand: JP2 file in; raw image (turned as asked, at the codestream's precision) or an 8-bit
// greyscale bitmap of the image as stored out.

#include <array>
#include <cstdint>

#include "codec/options.h"
#include "codec/raw_image.h"
#include "codec/status.h"

namespace kelpie::codec {

// The pixels of a region given as fractions {top, left, height, width} of a width x height image:
// edges rounded to the nearest pixel boundary, at least one pixel each way.
rect region_pixels(const std::array<double, 4>& fractions, std::int64_t width, std::int64_t height);

// Raw output is decoded and written tile by tile (one tile in memory), telling `progress` after each;
// a bitmap, a reduced image or a region is decoded in one go, a region of a tiled image from the tiles
// it meets only (see tile_subset.h).
status expand(const expand_options& options, const message_sink& sink = {},
              const progress_sink& progress = {});

} // namespace kelpie::codec
