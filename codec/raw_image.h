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
    int precision = 8; // 1..32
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

// A rectangle of an image: columns [x0, x0 + width), rows [y0, y0 + height).
struct rect {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const rect&) const = default;
};

// Where rectangle `r` of an h x w image lies once the image is turned clockwise by `turns`.
rect turned_rect(const rect& r, std::int64_t h, std::int64_t w, int turns);

// Reads rectangles of a raw file's turned image one at a time, so that an image can be coded tile by
// tile without ever being held whole. The checks and the rounding shift are those of read_raw_image.
class raw_reader {
  public:
    raw_reader() = default;
    ~raw_reader();
    raw_reader(const raw_reader&) = delete;
    raw_reader& operator=(const raw_reader&) = delete;

    // Opens the file and checks its size against the layout.
    status open(const std::string& path, const raw_layout& layout, int turns, int shift = 0, int threads = 0);
    // Size of the turned image.
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // Fills `dest` (region.width x region.height samples) with `region` of the turned image.
    status read(const rect& region, plane dest);

  private:
    std::string path_;
    raw_layout layout_;
    int turns_ = 0;
    int shift_ = 0;
    int threads_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::FILE* file_ = nullptr;
};

// Writes rectangles of an image, turned clockwise by `turns`, into a raw file of the given layout (the
// turned image's size) whose first byte is at the stream's position when the writer is made. The
// rectangles may come in any order; together they must cover the image.
class raw_writer {
  public:
    raw_writer(std::FILE* out, std::string name, const raw_layout& layout, int turns, int threads = 0);
    // Writes `src`, which holds `region` of the image before the turn.
    status write(const rect& region, const plane& src);

  private:
    std::FILE* out_;
    std::string name_;
    raw_layout layout_;
    int turns_;
    int threads_;
    std::int64_t base_ = 0;
    std::int64_t position_ = -1; // where the stream stands, relative to base_; -1: unknown
};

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

} // namespace kelpie::codec
