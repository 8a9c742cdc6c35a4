#pragma once
// 8-bit greyscale Windows bitmaps (256-entry grey palette) for thumbnails of the image as stored.

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/raw_image.h"
#include "codec/status.h"

namespace kelpie::codec {

// Maps a sample linearly from its nominal range onto 0..255: v / 2^(precision-8), rounded half
// up, plus 128 for signed data, clipped.
std::uint8_t grey_level(std::int32_t value, int precision, bool is_signed);

// Writes `image` (top row first) as a bottom-up 8-bit bitmap. `name` is used in messages.
status write_grey_bmp(std::FILE* out, const std::string& name, const plane& image, int precision,
                      bool is_signed);

} // namespace kelpie::codec
