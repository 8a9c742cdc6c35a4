/*
 * Connects the codec to the OpenJPEG library. It routes library messages, builds one-component
 * greyscale image headers, turns encode_settings into encoder parameters, and attaches the
 * library's streams to files and memory. Images are coded either in one call (encode_codestream,
 * decode_image) or tile by tile. The tile coders keep their codec, header and message routing in a
 * coder_session held behind a pointer. tile_encoder needs start, then write for each tile index in
 * order, then finish; tile_decoder needs open, then next until it clears more. Failures come back
 * as a status naming the input, carrying the library's own error text when it gave any.
 */
#include "codec/openjpeg_glue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelpie::codec {
namespace {

// Buffer size of every stream created here: 1 MiB.
constexpr OPJ_SIZE_T stream_chunk = 1 << 20;

// Gathers a codec's messages: errors for the status, warnings for the sink.
struct message_collector {
    // Every error message of one codec, joined by "; ".
    std::string errors;
    // Points at a sink that must outlive the codec the collector is attached to.
    const message_sink* sink = nullptr;

    // Passes this collector as the handlers' user data, so it must stay at one address while the
    // codec lives; each caller declares it before the codec, so it is destroyed after it. Info
    // messages are dropped.
    void attach(opj_codec_t* codec) {
        opj_set_error_handler(codec, &on_error, this);
        opj_set_warning_handler(codec, &on_warning, this);
        opj_set_info_handler(
            codec, [](const char*, void*) {}, nullptr);
    }
    status failure(const std::string& name, const std::string& what) const {
        // The library's collected errors, when there are any, replace the generic text in what.
        std::string reason = errors.empty() ? what : errors;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        return status::failure(name + ": " + reason);
    }

  private:
    // One line per message: the library breaks some of its own over several lines.
    static std::string trimmed(const char* msg) {
        std::string s(msg);
        // For example, "bad marker\n" becomes "bad marker" and "a\nb" becomes "a b".
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        for (char& c : s)
            if (c == '\n')
                c = ' ';
        return s;
    }
    static void on_error(const char* msg, void* self) {
        auto* me = static_cast<message_collector*>(self);
        if (!me->errors.empty())
            me->errors += "; ";
        me->errors += trimmed(msg);
    }
    static void on_warning(const char* msg, void* self) {
        auto* me = static_cast<message_collector*>(self);
        // Warnings go out only when a sink pointer is set and that sink holds a function;
        // otherwise they are dropped.
        if (me->sink && *me->sink)
            (*me->sink)("OpenJPEG: " + trimmed(msg));
    }
};

OPJ_PROG_ORDER to_opj(progression_order order) {
    switch (order) {
    case progression_order::lrcp:
        return OPJ_LRCP;
    case progression_order::rlcp:
        return OPJ_RLCP;
    case progression_order::rpcl:
        return OPJ_RPCL;
    case progression_order::pcrl:
        return OPJ_PCRL;
    case progression_order::cprl:
        return OPJ_CPRL;
    }
    // Reached only for a value outside the enumeration.
    return OPJ_LRCP;
}

} // namespace

namespace {

// One grey component, no samples; null when out of memory or out of range.
image_ptr make_grey_header(std::int64_t width, std::int64_t height, int precision, bool is_signed) {
    // The library keeps sizes as 32-bit unsigned values, so sides of 0 or beyond UINT32_MAX are
    // refused.
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
        return nullptr;
    opj_image_cmptparm_t comp{};
    comp.dx = comp.dy = 1;
    comp.w = static_cast<OPJ_UINT32>(width);
    comp.h = static_cast<OPJ_UINT32>(height);
    comp.prec = static_cast<OPJ_UINT32>(precision);
    comp.sgnd = is_signed ? 1 : 0;
    // The tile variant leaves the component without a sample buffer.
    image_ptr image(opj_image_tile_create(1, &comp, OPJ_CLRSPC_GRAY));
    if (!image)
        return nullptr;
    // The image area starts at the origin, so positions in the image and on the grid coincide.
    image->x0 = image->y0 = 0;
    image->x1 = comp.w;
    image->y1 = comp.h;
    return image;
}

} // namespace

image_ptr make_grey_image(std::int64_t width, std::int64_t height, int precision, bool is_signed) {
    // Without the zero fill of opj_image_create: the caller writes every sample.
    image_ptr image = make_grey_header(width, height, precision, is_signed);
    if (!image)
        return nullptr;
    // The check keeps count * 4 from wrapping around in size_t.
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count > SIZE_MAX / sizeof(OPJ_INT32))
        return nullptr;
    // The buffer comes from the library's own allocator.
    image->comps[0].data = static_cast<OPJ_INT32*>(opj_image_data_alloc(count * sizeof(OPJ_INT32)));
    if (!image->comps[0].data)
        return nullptr;
    return image;
}

void apply_threads(opj_codec_t* codec, int requested) {
    // Threads are set only when the library was built with thread support.
    if (!opj_has_thread_support())
        return;
    if (requested > 0) {
        opj_codec_set_threads(codec, requested);
    } else if (std::getenv("OPJ_NUM_THREADS") == nullptr) {
        opj_codec_set_threads(codec, opj_get_num_cpus());
    }
}

namespace {

// The library's parameters for `s`; the layer budgets become ratios against the image's nominal bits.
status make_parameters(const encode_settings& s, const opj_image_t* image, const std::string& name,
                       opj_cparameters_t& p) {
    // The library's rate array has 100 entries, so 1..100 layers are accepted, each with exactly
    // one budget.
    if (s.layers < 1 || s.layers > 100 || s.layer_bytes.size() != static_cast<std::size_t>(s.layers))
        return status::failure(name + ": one byte budget per layer is needed");
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = s.layers;
    // With distortion allocation on, each rate is a compression ratio against the image's nominal
    // size.
    p.cp_disto_alloc = 1;
    // Nominal bytes are precision times width times height over 8. A 16-bit 1000 x 1000 image
    // gives 2,000,000, so a 200,000-byte budget becomes a ratio of 10.
    const double nominal_bytes =
        static_cast<double>(image->comps[0].prec) * image->comps[0].w * image->comps[0].h / 8.0;
    for (int i = 0; i < s.layers; ++i) {
        // A budget of 0 or less gives rate 0, leaving that layer unlimited.
        const double bytes = s.layer_bytes[static_cast<std::size_t>(i)];
        // A ratio of 1 or less reads as "no limit" in the library; keep the cap instead.
        p.tcp_rates[i] = bytes > 0 ? static_cast<float>(std::max(nominal_bytes / bytes, 1.0001)) : 0.0f;
    }
    // The library counts resolutions, which are one more than the wavelet levels.
    p.numresolution = s.levels + 1;
    p.cblockw_init = s.cblk_width;
    p.cblockh_init = s.cblk_height;
    p.prog_order = to_opj(s.order);
    p.irreversible = s.reversible ? 0 : 1;
    // No multi-component transform, since the image has one component.
    p.tcp_mct = 0;
    // Tiling is on only when both sides are positive; otherwise the image is one tile.
    if (s.tile_width > 0 && s.tile_height > 0) {
        // The library keeps tile sizes as int.
        if (s.tile_width > INT32_MAX || s.tile_height > INT32_MAX)
            return status::failure(name + ": tiles too large");
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = static_cast<int>(s.tile_width);
        p.cp_tdy = static_cast<int>(s.tile_height);
    }
    return {};
}

// Creates an encoder for `image` with its messages going to `messages`.
status make_encoder(opj_image_t* image, const encode_settings& s, const std::string& name,
                    message_collector& messages, codec_ptr& codec) {
    opj_cparameters_t p;
    if (auto st = make_parameters(s, image, name, p); !st)
        return st;
    // Produces a bare codestream with no JP2 boxes.
    codec.reset(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec)
        return status::failure(name + ": cannot create the encoder");
    // Handlers are attached before set-up so that set-up errors reach the status.
    messages.attach(codec.get());
    if (!opj_setup_encoder(codec.get(), &p, image))
        return messages.failure(name, "encoder set-up failed");
    // The extra option is set only after opj_setup_encoder has taken the parameters.
    if (s.plt) {
        const char* const extra[] = {"PLT=YES", nullptr};
        if (!opj_encoder_set_extra_options(codec.get(), extra))
            return messages.failure(name, "PLT markers cannot be written");
    }
    apply_threads(codec.get(), s.threads);
    return {};
}

// Bytes per sample in the library's tile buffers: 1, 2 or 4 by precision.
int tile_sample_bytes(int precision) {
    // 8-bit samples take 1 byte, 12-bit samples 2 and 20-bit samples 4.
    return precision <= 8 ? 1 : precision <= 16 ? 2 : 4;
}

} // namespace

status encode_codestream(opj_image_t* image, const encode_settings& s, opj_stream_t* stream,
                         const std::string& name, const message_sink& sink) {
    // Declared before the codec, so it outlives it.
    message_collector messages;
    messages.sink = &sink;
    codec_ptr codec;
    if (auto st = make_encoder(image, s, name, messages, codec); !st)
        return st;
    // The image must already hold every sample; start, encode and end run in this order on one
    // codec and stream.
    if (!opj_start_compress(codec.get(), image, stream))
        return messages.failure(name, "encoding failed to start");
    if (!opj_encode(codec.get(), stream))
        return messages.failure(name, "encoding failed");
    if (!opj_end_compress(codec.get(), stream))
        return messages.failure(name, "encoding failed to finish");
    return {};
}

namespace {

// What a tile-by-tile coder keeps between calls: its codec, the image header and where messages go.
struct coder_session {
    message_collector messages;
    message_sink sink;
    std::string name;
    codec_ptr codec;
    image_ptr image; // the header only: tiles bring their own samples
    opj_stream_t* stream = nullptr;

    // The sink is copied into the session and the collector points at that copy, so the caller's
    // sink may end after begin returns. The copy stays at one address because the session lives
    // behind a unique pointer.
    void begin(const std::string& n, const message_sink& s, opj_stream_t* to) {
        name = n;
        sink = s;
        messages.sink = &sink;
        stream = to;
    }
};

} // namespace

struct tile_encoder::state : coder_session {
    // The tile size, the tiles across and down, the only index write accepts next, and a packing
    // buffer reused from tile to tile.
    std::int64_t tile_width = 0, tile_height = 0, across = 1, down = 1;
    int next = 0;
    std::vector<unsigned char> packed;
};

tile_encoder::tile_encoder() = default;
tile_encoder::~tile_encoder() = default;

status tile_encoder::start(std::int64_t width, std::int64_t height, int precision, bool is_signed,
                           const encode_settings& s, opj_stream_t* stream, const std::string& name,
                           const message_sink& sink) {
    // Each start replaces any earlier session.
    state_ = std::make_unique<state>();
    state& st = *state_;
    st.begin(name, sink, stream);
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
        return status::failure(name + ": image size out of range");
    st.image = make_grey_header(width, height, precision, is_signed);
    if (!st.image)
        return status::failure(name + ": not enough memory");
    // Without tiling, one tile spans the image; a tile larger than the image is cut down to it.
    st.tile_width = s.tile_width > 0 && s.tile_height > 0 ? std::min(s.tile_width, width) : width;
    st.tile_height = s.tile_width > 0 && s.tile_height > 0 ? std::min(s.tile_height, height) : height;
    // Ceiling division: a width of 10,000 with 4,096-wide tiles gives 3 across.
    st.across = (width + st.tile_width - 1) / st.tile_width;
    st.down = (height + st.tile_height - 1) / st.tile_height;
    // The codestream numbers tiles with 16-bit indices, hence the cap of 65535.
    if (st.across * st.down > 65535)
        return status::failure(name + ": more than 65535 tiles");
    if (auto r = make_encoder(st.image.get(), s, name, st.messages, st.codec); !r)
        return r;
    if (!opj_start_compress(st.codec.get(), st.image.get(), stream))
        return st.messages.failure(name, "encoding failed to start");
    return {};
}

int tile_encoder::tile_count() const {
    return state_ ? static_cast<int>(state_->across * state_->down) : 0;
}

rect tile_encoder::tile(int index) const {
    const state& st = *state_;
    // Tiles are numbered row by row.
    const std::int64_t col = index % st.across, row = index / st.across;
    const std::int64_t x0 = col * st.tile_width, y0 = row * st.tile_height;
    // Edge tiles are shortened: with a width of 10,000 and 4,096-wide tiles, column 2 starts at
    // 8,192 and is 1,808 wide.
    return {x0, y0, std::min(st.tile_width, static_cast<std::int64_t>(st.image->x1) - x0),
            std::min(st.tile_height, static_cast<std::int64_t>(st.image->y1) - y0)};
}

status tile_encoder::write(int index, const std::int32_t* samples) {
    state& st = *state_;
    // Tiles must come in index order 0, 1, 2 and so on, and none past the last.
    if (index != st.next || index >= tile_count())
        return status::failure(st.name + ": tiles out of order");
    const rect r = tile(index);
    // samples must hold the tile's width times height values, row by row.
    const auto count = static_cast<std::size_t>(r.width * r.height);
    const int bytes = tile_sample_bytes(static_cast<int>(st.image->comps[0].prec));
    const OPJ_BYTE* data = reinterpret_cast<const OPJ_BYTE*>(samples);
    // Precisions up to 16 are packed into a narrower buffer; above 16 the int32 samples are passed
    // as they are.
    if (bytes < 4) {
        // The library reads narrow samples as 8- or 16-bit integers; values already lie in range.
        st.packed.resize(count * static_cast<std::size_t>(bytes));
        if (bytes == 1) {
            for (std::size_t i = 0; i < count; ++i)
                st.packed[i] = static_cast<unsigned char>(samples[i]);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint16_t>(samples[i]);
                // Each 16-bit value is stored in native byte order.
                std::memcpy(st.packed.data() + 2 * i, &v, 2);
            }
        }
        data = st.packed.data();
    }
    const auto size = count * static_cast<std::size_t>(bytes);
    // The library takes the tile length as a 32-bit value.
    if (size > UINT32_MAX)
        return status::failure(st.name + ": tile too large");
    if (!opj_write_tile(st.codec.get(), static_cast<OPJ_UINT32>(index), const_cast<OPJ_BYTE*>(data),
                        static_cast<OPJ_UINT32>(size), st.stream))
        return st.messages.failure(st.name, "encoding failed at tile " + std::to_string(index));
    // The index advances only after a successful write, so a failed tile cannot be skipped.
    ++st.next;
    return {};
}

status tile_encoder::finish() {
    state& st = *state_;
    // The codestream is not ended before every tile has been written.
    if (st.next != tile_count())
        return status::failure(st.name + ": not every tile was coded");
    if (!opj_end_compress(st.codec.get(), st.stream))
        return st.messages.failure(st.name, "encoding failed to finish");
    return {};
}

status decode_image(opj_stream_t* stream, codestream_format format, int reduce, int threads,
                    const std::string& name, const message_sink& sink, image_ptr& out,
                    const area_choice& area) {
    // out is cleared first and set only after a complete decode, so it stays null on any failure.
    out.reset();
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p); // the reduction is set once the levels are known

    message_collector messages;
    messages.sink = &sink;
    // The decoder matches the sniffed format: JP2 boxes or a bare codestream.
    codec_ptr codec(opj_create_decompress(format == codestream_format::jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return status::failure(name + ": cannot create the decoder");
    messages.attach(codec.get());
    if (!opj_setup_decoder(codec.get(), &p))
        return messages.failure(name, "decoder set-up failed");
    // Strict mode makes a truncated codestream fail instead of decoding whatever is there.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    apply_threads(codec.get(), threads);
    opj_image_t* raw_image = nullptr;
    const bool header_ok = opj_read_header(stream, codec.get(), &raw_image);
    image_ptr image(raw_image);
    if (!header_ok)
        return messages.failure(name, "cannot read the codestream header");
    if (reduce > 0) {
        // Narrow images have fewer levels than the conversions assume (see compress.h): a thumbnail
        // asks for more reduction than they have, and gets the most there is.
        opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get());
        // The levels come from the first component of the default tile; without that information,
        // reduce stays as asked. A codestream with 4 levels asked for reduce 6 is decoded at
        // reduce 4.
        const int levels = info && info->m_default_tile_info.tccp_info
                               ? static_cast<int>(info->m_default_tile_info.tccp_info[0].numresolutions) - 1
                               : reduce;
        opj_destroy_cstr_info(&info);
        if (reduce > levels) {
            if (sink)
                sink("-reduce " + std::to_string(reduce) + " lowered to " + std::to_string(levels) + ": " +
                     name + " has " + std::to_string(levels) + " wavelet levels");
            reduce = levels;
        }
        if (!opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(reduce)))
            return messages.failure(name, "cannot reduce the resolution");
    }
    if (area) {
        // area receives the image's size and answers in image-relative pixels, which are shifted
        // here by the image origin.
        const std::int64_t ox = image->x0, oy = image->y0;
        const rect a = area(image->x1 - ox, image->y1 - oy);
        // A region of zero size or one reaching past the image is refused before decoding.
        if (a.x0 < 0 || a.y0 < 0 || a.width <= 0 || a.height <= 0 || a.x0 + a.width > image->x1 - ox ||
            a.y0 + a.height > image->y1 - oy)
            return status::failure(name + ": the region lies outside the image");
        if (!opj_set_decode_area(codec.get(), image.get(), static_cast<OPJ_INT32>(ox + a.x0),
                                 static_cast<OPJ_INT32>(oy + a.y0),
                                 static_cast<OPJ_INT32>(ox + a.x0 + a.width),
                                 static_cast<OPJ_INT32>(oy + a.y0 + a.height)))
            return messages.failure(name, "cannot decode that region");
    }
    if (!opj_decode(codec.get(), stream, image.get()))
        return messages.failure(name, "decoding failed");
    if (!opj_end_decompress(codec.get(), stream))
        return messages.failure(name, "decoding failed to finish");
    out = std::move(image);
    return {};
}

struct tile_decoder::state : coder_session {
    // The tile count from the main header.
    int tiles = 0;
    // Tiles returned so far; buffer is reused from tile to tile.
    int decoded = 0;
    std::vector<unsigned char> buffer;
};

tile_decoder::tile_decoder() = default;
tile_decoder::~tile_decoder() = default;

status tile_decoder::open(opj_stream_t* stream, codestream_format format, int threads,
                          const std::string& name, const message_sink& sink) {
    // Each open replaces any earlier session.
    state_ = std::make_unique<state>();
    state& st = *state_;
    st.begin(name, sink, stream);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    st.codec.reset(opj_create_decompress(format == codestream_format::jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!st.codec)
        return status::failure(name + ": cannot create the decoder");
    st.messages.attach(st.codec.get());
    if (!opj_setup_decoder(st.codec.get(), &p))
        return st.messages.failure(name, "decoder set-up failed");
    opj_decoder_set_strict_mode(st.codec.get(), OPJ_TRUE);
    apply_threads(st.codec.get(), threads);
    opj_image_t* header = nullptr;
    const bool ok = opj_read_header(stream, st.codec.get(), &header);
    st.image.reset(header);
    if (!ok)
        return st.messages.failure(name, "cannot read the codestream header");
    opj_codestream_info_v2_t* info = opj_get_cstr_info(st.codec.get());
    // The number of tiles across times down, from the main header.
    if (info)
        st.tiles = static_cast<int>(info->tw * info->th);
    opj_destroy_cstr_info(&info);
    if (st.tiles <= 0)
        return status::failure(name + ": the codestream has no tiles");
    if (st.image->numcomps < 1)
        return status::failure(name + ": the codestream has no component");
    return {};
}

std::int64_t tile_decoder::width() const {
    return state_->image->x1 - state_->image->x0;
}
std::int64_t tile_decoder::height() const {
    return state_->image->y1 - state_->image->y0;
}
int tile_decoder::precision() const {
    return static_cast<int>(state_->image->comps[0].prec);
}
bool tile_decoder::is_signed() const {
    return state_->image->comps[0].sgnd != 0;
}
int tile_decoder::components() const {
    return static_cast<int>(state_->image->numcomps);
}
int tile_decoder::tile_count() const {
    return state_->tiles;
}

status tile_decoder::next(rect& where, std::vector<std::int32_t>& samples, bool& more) {
    state& st = *state_;
    more = false;
    // After the last tile, the end of the codestream is checked and next returns with more false.
    if (st.decoded == st.tiles) {
        // Every tile came: the rest of the codestream must be its end.
        if (!opj_end_decompress(st.codec.get(), st.stream))
            return st.messages.failure(st.name, "decoding failed to finish");
        return {};
    }
    OPJ_UINT32 index = 0, size = 0, components = 0;
    OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OPJ_BOOL go_on = OPJ_FALSE;
    if (!opj_read_tile_header(st.codec.get(), st.stream, &index, &size, &x0, &y0, &x1, &y1, &components,
                              &go_on))
        return st.messages.failure(st.name, "cannot read a tile header");
    // go_on false before the count is reached means the codestream ran out of tiles.
    if (!go_on)
        return st.messages.failure(st.name, "the codestream ends after " + std::to_string(st.decoded) +
                                                " of " + std::to_string(st.tiles) + " tiles");
    const std::int64_t w = x1 - x0, h = y1 - y0;
    const int bytes = tile_sample_bytes(precision());
    // The library's size must match one component's samples: a 512 x 512 16-bit tile gives 524,288
    // bytes.
    if (components != 1 || w <= 0 || h <= 0 || static_cast<std::int64_t>(size) != w * h * bytes)
        return status::failure(st.name + ": tile " + std::to_string(index) +
                               " is not one greyscale component");
    st.buffer.resize(size);
    if (!opj_decode_tile_data(st.codec.get(), index, st.buffer.data(), size, st.stream))
        return st.messages.failure(st.name, "decoding failed at tile " + std::to_string(index));
    // The library gives tile corners on the grid; where below is shifted to the image origin.
    const auto count = static_cast<std::size_t>(w * h);
    samples.resize(count);
    const unsigned char* b = st.buffer.data();
    const bool sgnd = is_signed();
    if (bytes == 1) {
        // Narrow signed samples are sign-extended and unsigned ones zero-extended.
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = sgnd ? static_cast<std::int32_t>(static_cast<signed char>(b[i])) : b[i];
    } else if (bytes == 2) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v = 0;
            std::memcpy(&v, b + 2 * i, 2);
            samples[i] = sgnd ? static_cast<std::int32_t>(static_cast<std::int16_t>(v)) : v;
        }
    } else {
        // 4-byte samples are already int32 values in native order.
        std::memcpy(samples.data(), b, count * 4);
    }
    where = {x0 - static_cast<std::int64_t>(st.image->x0), y0 - static_cast<std::int64_t>(st.image->y0), w,
             h};
    ++st.decoded;
    more = true;
    return {};
}

stream_ptr make_file_write_stream(file_target& target) {
    // OPJ_FALSE makes this an output stream.
    stream_ptr stream(opj_stream_create(stream_chunk, OPJ_FALSE));
    if (!stream)
        return nullptr;
    // No free function is given: the target belongs to the caller and must outlive the stream.
    opj_stream_set_user_data(stream.get(), &target, nullptr);
    opj_stream_set_write_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<file_target*>(user);
        if (std::fwrite(buffer, 1, n, t->file) != n) {
            t->failed = true;
            // (OPJ_SIZE_T)-1 tells the library the write failed, and failed records it for the
            // caller.
            return static_cast<OPJ_SIZE_T>(-1);
        }
        // end keeps the furthest position written, so the codestream's end is known even after a
        // seek back to rewrite earlier bytes.
        t->end = std::max<std::int64_t>(t->end, ftello(t->file));
        return n;
    });
    opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* t = static_cast<file_target*>(user);
        if (fseeko(t->file, n, SEEK_CUR) != 0) {
            t->failed = true;
            return -1;
        }
        return n;
    });
    opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T pos, void* user) -> OPJ_BOOL {
        auto* t = static_cast<file_target*>(user);
        // The library counts positions from the codestream's start; base turns them into file
        // offsets.
        if (fseeko(t->file, t->base + pos, SEEK_SET) != 0) {
            t->failed = true;
            return OPJ_FALSE;
        }
        return OPJ_TRUE;
    });
    return stream;
}

stream_ptr make_memory_write_stream(memory_target& target) {
    stream_ptr stream(opj_stream_create(stream_chunk, OPJ_FALSE));
    if (!stream)
        return nullptr;
    opj_stream_set_user_data(stream.get(), &target, nullptr);
    opj_stream_set_write_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<memory_target*>(user);
        // A write past the end grows the buffer, and a seek back lets later writes overwrite
        // earlier bytes.
        if (t->position + n > t->bytes.size())
            t->bytes.resize(t->position + n);
        std::memcpy(t->bytes.data() + t->position, buffer, n);
        t->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* t = static_cast<memory_target*>(user);
        t->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(t->position) + n);
        return n;
    });
    opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T pos, void* user) -> OPJ_BOOL {
        static_cast<memory_target*>(user)->position = static_cast<std::size_t>(pos);
        return OPJ_TRUE;
    });
    return stream;
}

stream_ptr make_memory_read_stream(memory_target& source) {
    // Reading always starts at the first byte.
    source.position = 0;
    stream_ptr stream(opj_stream_create(stream_chunk, OPJ_TRUE));
    if (!stream)
        return nullptr;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // The total length tells the library where the data ends.
    opj_stream_set_user_data_length(stream.get(), source.bytes.size());
    opj_stream_set_read_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<memory_target*>(user);
        // (OPJ_SIZE_T)-1 signals the end of the data.
        if (t->position >= t->bytes.size())
            return static_cast<OPJ_SIZE_T>(-1);
        n = std::min<OPJ_SIZE_T>(n, t->bytes.size() - t->position);
        std::memcpy(buffer, t->bytes.data() + t->position, n);
        t->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* t = static_cast<memory_target*>(user);
        const auto size = static_cast<OPJ_OFF_T>(t->bytes.size());
        const auto from = static_cast<OPJ_OFF_T>(t->position);
        // Skips are clamped to the data, and the distance actually moved is returned: skipping 100
        // from 950 of 1,000 bytes moves 50.
        const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(from + n, 0, size);
        t->position = static_cast<std::size_t>(to);
        return to - from;
    });
    opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T pos, void* user) -> OPJ_BOOL {
        auto* t = static_cast<memory_target*>(user);
        // A position beyond the end is refused, though the end itself is allowed.
        if (pos < 0 || static_cast<std::size_t>(pos) > t->bytes.size())
            return OPJ_FALSE;
        t->position = static_cast<std::size_t>(pos);
        return OPJ_TRUE;
    });
    return stream;
}

stream_ptr make_file_read_stream(const std::string& path) {
    // Opened for reading; null when the file cannot be opened.
    return stream_ptr(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
}

} // namespace kelpie::codec
