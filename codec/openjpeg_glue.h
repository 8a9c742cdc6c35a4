#pragma once
// Thin ownership and message plumbing around OpenJPEG: handles that free themselves, streams over
// a FILE at an offset or over memory, and one call each to encode and to decode an image, with
// the library's error messages folded into the returned status. No precision guards here: those
// belong to compress.h, which decides what the block coder is asked to do.

#include <openjpeg.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/options.h"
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
    std::int64_t tile_size = 0;  // square tiles of this side; 0 for one tile
    int threads = 0;
};

// Encodes `image` as a raw codestream into `stream`. `name` is used in messages.
status encode_codestream(opj_image_t* image, const encode_settings& settings, opj_stream_t* stream,
                         const std::string& name, const message_sink& sink);

enum class codestream_format { j2k, jp2 };

// Decodes the whole image at 1/2^reduce size, strictly: a truncated or damaged codestream fails.
// A reduction beyond the codestream's wavelet levels is lowered to them, and the sink is told.
status decode_image(opj_stream_t* stream, codestream_format format, int reduce, int threads,
                    const std::string& name, const message_sink& sink, image_ptr& out);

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

}  // namespace kelpie::codec
