#pragma once
// Thin ownership and message plumbing around OpenJPEG: handles that free themselves, streams over
// a FILE at an offset or over memory, and one call each to encode and to decode an image, with
// the library's error messages folded into the returned status. No precision guards here: those
// belong to compress.h, which decides what the block coder is asked to do.

#include <openjpeg.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/options.h"
#include "codec/raw_image.h"
#include "codec/status.h"

namespace kelpie::codec {

// opj_codec_t and opj_stream_t are both void, hence one deleter each.
struct codec_deleter {
    void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct stream_deleter {
    void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};
struct image_deleter {
    void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
using codec_ptr = std::unique_ptr<opj_codec_t, codec_deleter>;
using stream_ptr = std::unique_ptr<opj_stream_t, stream_deleter>;
using image_ptr = std::unique_ptr<opj_image_t, image_deleter>;

// One grey component with allocated, uninitialised samples; null when out of memory.
image_ptr make_grey_image(std::int64_t width, std::int64_t height, int precision, bool is_signed);

// Worker threads for a codec: the request when positive, else OPJ_NUM_THREADS when set (the
// library reads it itself), else every core.
void apply_threads(opj_codec_t* codec, int requested);

struct encode_settings {
    int levels = 5;
    int layers = 1;
    int cblk_width = 64;
    int cblk_height = 64;
    progression_order order = progression_order::lrcp;
    bool reversible = false;
    bool plt = false;
    // Cumulative codestream bytes for each layer, headers included; 0 means no limit.
    std::vector<double> layer_bytes;
    // Tiles of this size (anchored at the image's top left); 0 for one tile.
    std::int64_t tile_width = 0;
    std::int64_t tile_height = 0;
    int threads = 0;
};

// Encodes `image` as a raw codestream into `stream`. `name` is used in messages.
status encode_codestream(opj_image_t* image, const encode_settings& settings, opj_stream_t* stream,
                         const std::string& name, const message_sink& sink);

// Encodes an image tile by tile, so that only one tile is ever held: start, then every tile in index
// order (left to right, then top to bottom), then finish. The codestream goes to `stream` as each
// tile is coded.
class tile_encoder {
  public:
    tile_encoder();
    ~tile_encoder();
    tile_encoder(const tile_encoder&) = delete;
    tile_encoder& operator=(const tile_encoder&) = delete;

    status start(std::int64_t width, std::int64_t height, int precision, bool is_signed,
                 const encode_settings& settings, opj_stream_t* stream, const std::string& name,
                 const message_sink& sink);
    int tile_count() const;
    // Where tile `index` lies in the image.
    rect tile(int index) const;
    // Codes tile `index` from its samples, row by row at the tile's own width.
    status write(int index, const std::int32_t* samples);
    status finish();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

enum class codestream_format { j2k, jp2 };

// Decodes the whole image at 1/2^reduce size, strictly: a truncated or damaged codestream fails.
// A reduction beyond the codestream's wavelet levels is lowered to them, and the sink is told.
// The part of a width x height image to decode, in full-resolution image coordinates.
using area_choice = std::function<rect(std::int64_t width, std::int64_t height)>;

// With an `area`, only that part is decoded and returned, and only the code-blocks it needs are read.
status decode_image(opj_stream_t* stream, codestream_format format, int reduce, int threads,
                    const std::string& name, const message_sink& sink, image_ptr& out,
                    const area_choice& area = {});

// Decodes a codestream tile by tile at full resolution, strictly, holding one tile at a time.
class tile_decoder {
  public:
    tile_decoder();
    ~tile_decoder();
    tile_decoder(const tile_decoder&) = delete;
    tile_decoder& operator=(const tile_decoder&) = delete;

    // Reads the main header.
    status open(opj_stream_t* stream, codestream_format format, int threads, const std::string& name,
                const message_sink& sink);
    std::int64_t width() const;
    std::int64_t height() const;
    int precision() const;
    bool is_signed() const;
    int components() const;
    int tile_count() const;
    // Decodes the next tile in codestream order into `samples` (row by row at the tile's width) and
    // says where it lies; `more` is false, with nothing decoded, once every tile has come.
    status next(rect& where, std::vector<std::int32_t>& samples, bool& more);

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// Writes go to `file` at `base` plus the stream position; `end` tracks the furthest byte written.
struct file_target {
    std::FILE* file = nullptr;
    std::int64_t base = 0;
    std::int64_t end = 0;
    bool failed = false;
};
stream_ptr make_file_write_stream(file_target& target);

struct memory_target {
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};
stream_ptr make_memory_write_stream(memory_target& target);
stream_ptr make_memory_read_stream(memory_target& source);
stream_ptr make_file_read_stream(const std::string& path);

} // namespace kelpie::codec
