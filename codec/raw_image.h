#pragma once
// Headerless raw images: rows of samples, each sample ceil(precision/8) bytes, least significant
// byte first (.rawl) or most significant first (.raw), two's complement when signed. Reading and
// writing turn the image by quarter turns on the way, block by block, so that the rotation costs
// no extra pass over memory.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/status.h"

namespace kelpie::codec {

struct raw_layout {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    int precision = 8;  // 1..32
    bool is_signed = false;
    bool big_endian = false;

    int bytes_per_sample() const { return (precision + 7) / 8; }
    std::int64_t file_size() const { return rows * cols * bytes_per_sample(); }
};

// A plane of 32-bit samples in row order (what OpenJPEG holds per component).
struct plane {
    std::int32_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Clockwise quarter turns for a rotation in degrees (a multiple of 90, negative allowed).
int quarter_turns(int degrees);

// Size of an h x w image after the turn: odd turns swap the sides.
inline void rotated_size(std::int64_t height, std::int64_t width, int turns, std::int64_t& out_height,
                         std::int64_t& out_width) {
    const bool swap = (turns & 1) != 0;
    out_height = swap ? width : height;
    out_width = swap ? height : width;
}

// `src` turned clockwise by `turns` quarter turns, as a new plane's samples (size by rotated_size).
std::vector<std::int32_t> rotate_copy(const plane& src, int turns);

// Reads the raw file at `path`, turned clockwise by `turns` quarter turns, into `dest`, whose size
// must be that of the turned image. The file must hold exactly layout.file_size() bytes, and every
// sample must lie in the range of layout.precision bits; otherwise nothing is promised about
// `dest` and the status names the file and the offending sample. With a `shift`, each sample is
// stored as round(x / 2^shift), clipped to the range of precision - shift bits, in the same pass.
// `threads` share the unpacking and turning (0: every core).
status read_raw_image(const std::string& path, const raw_layout& layout, int turns, plane dest, int shift = 0,
                      int threads = 0);

// Writes `src`, turned clockwise by `turns` quarter turns, to `out` in the given layout (whose
// rows and cols must be those of the turned image). `name` is used in messages; `threads` share
// the turning and packing (0: every core).
status write_raw_image(std::FILE* out, const std::string& name, const raw_layout& layout, int turns,
                       const plane& src, int threads = 0);

}  // namespace kelpie::codec
