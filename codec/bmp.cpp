/*
 * Writes an image plane as an 8-bit palettized bitmap: grey_level maps each sample to a byte, and
 * write_grey_bmp emits the headers and a grey palette, then the rows, each padded to a four-byte
 * stride.
 */
#include "codec/bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelpie::codec {
namespace {

// Appends the lowest `bytes` bytes of v, least significant first, as bitmap header fields are
// little-endian.
void put_le(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

} // namespace

std::uint8_t grey_level(std::int32_t value, int precision, bool is_signed) {
    std::int64_t v = value;
    if (precision > 8) {
        const int shift = precision - 8;
        // Adding half the divisor first rounds half up: at precision 12, 1000 becomes (1000 + 8)
        // >> 4 = 63.
        v = (v + (std::int64_t{1} << (shift - 1))) >> shift;
    } else {
        v <<= 8 - precision;
    }
    // Centres signed samples so that zero maps to mid-grey 128.
    if (is_signed)
        v += 128;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

status write_grey_bmp(std::FILE* out, const std::string& name, const plane& image, int precision,
                      bool is_signed) {
    // 14-byte file header, 40-byte info header and 256 four-byte palette entries: 1078 bytes
    // before the pixels.
    constexpr std::uint32_t headers = 14 + 40 + 256 * 4;
    // A width of 5 gives a stride of 8.
    const std::int64_t stride = (image.width + 3) / 4 * 4;
    const std::int64_t pixel_bytes = stride * image.height;
    // The size fields are 32-bit, so an oversized file is refused before anything is written.
    if (image.width > INT32_MAX || image.height > INT32_MAX || pixel_bytes + headers > UINT32_MAX)
        return status::failure(name + ": image too large for a bitmap");

    std::vector<unsigned char> h;
    h.push_back('B');
    h.push_back('M');
    put_le(h, static_cast<std::uint32_t>(headers + pixel_bytes), 4);
    put_le(h, 0, 4);
    put_le(h, headers, 4);
    put_le(h, 40, 4); // BITMAPINFOHEADER
    put_le(h, static_cast<std::uint32_t>(image.width), 4);
    put_le(h, static_cast<std::uint32_t>(image.height), 4); // positive: bottom row first
    put_le(h, 1, 2);
    put_le(h, 8, 2);
    put_le(h, 0, 4); // uncompressed
    put_le(h, static_cast<std::uint32_t>(pixel_bytes), 4);
    put_le(h, 2835, 4); // 72 dpi
    put_le(h, 2835, 4);
    put_le(h, 256, 4);
    put_le(h, 0, 4);
    // Entry g holds blue, green and red all equal to g, plus a reserved zero, so index g is grey
    // level g.
    for (std::uint32_t g = 0; g < 256; ++g) {
        h.insert(h.end(), {static_cast<unsigned char>(g), static_cast<unsigned char>(g),
                           static_cast<unsigned char>(g), 0});
    }
    if (std::fwrite(h.data(), 1, h.size(), out) != h.size())
        return status::failure(name + ": write failed: " + std::strerror(errno));

    // The padding bytes past the width are zeroed here once and never overwritten.
    std::vector<unsigned char> row(static_cast<std::size_t>(stride), 0);
    for (std::int64_t y = image.height - 1; y >= 0; --y) {
        const std::int32_t* src = image.data + y * image.width;
        for (std::int64_t x = 0; x < image.width; ++x)
            row[static_cast<std::size_t>(x)] = grey_level(src[x], precision, is_signed);
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size())
            return status::failure(name + ": write failed: " + std::strerror(errno));
    }
    return {};
}

} // namespace kelpie::codec
