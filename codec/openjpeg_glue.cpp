#include "codec/openjpeg_glue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelpie::codec {
namespace {

constexpr OPJ_SIZE_T stream_chunk = 1 << 20;

// Gathers a codec's messages: errors for the status, warnings for the sink.
struct message_collector {
    std::string errors;
    const message_sink* sink = nullptr;

    void attach(opj_codec_t* codec) {
        opj_set_error_handler(codec, &on_error, this);
        opj_set_warning_handler(codec, &on_warning, this);
        opj_set_info_handler(codec, [](const char*, void*) {}, nullptr);
    }
    status failure(const std::string& name, const std::string& what) const {
        std::string reason = errors.empty() ? what : errors;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        return status::failure(name + ": " + reason);
    }

private:
    // One line per message: the library breaks some of its own over several lines.
    static std::string trimmed(const char* msg) {
        std::string s(msg);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        for (char& c : s)
            if (c == '\n') c = ' ';
        return s;
    }
    static void on_error(const char* msg, void* self) {
        auto* me = static_cast<message_collector*>(self);
        if (!me->errors.empty()) me->errors += "; ";
        me->errors += trimmed(msg);
    }
    static void on_warning(const char* msg, void* self) {
        auto* me = static_cast<message_collector*>(self);
        if (me->sink && *me->sink) (*me->sink)("OpenJPEG: " + trimmed(msg));
    }
};

OPJ_PROG_ORDER to_opj(progression_order order) {
    switch (order) {
        case progression_order::lrcp: return OPJ_LRCP;
        case progression_order::rlcp: return OPJ_RLCP;
        case progression_order::rpcl: return OPJ_RPCL;
        case progression_order::pcrl: return OPJ_PCRL;
        case progression_order::cprl: return OPJ_CPRL;
    }
    return OPJ_LRCP;
}

}  // namespace

image_ptr make_grey_image(std::int64_t width, std::int64_t height, int precision, bool is_signed) {
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return nullptr;
    opj_image_cmptparm_t comp{};
    comp.dx = comp.dy = 1;
    comp.w = static_cast<OPJ_UINT32>(width);
    comp.h = static_cast<OPJ_UINT32>(height);
    comp.prec = static_cast<OPJ_UINT32>(precision);
    comp.sgnd = is_signed ? 1 : 0;
    // Without the zero fill of opj_image_create: the caller writes every sample.
    image_ptr image(opj_image_tile_create(1, &comp, OPJ_CLRSPC_GRAY));
    if (!image) return nullptr;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count > SIZE_MAX / sizeof(OPJ_INT32)) return nullptr;
    image->comps[0].data = static_cast<OPJ_INT32*>(opj_image_data_alloc(count * sizeof(OPJ_INT32)));
    if (!image->comps[0].data) return nullptr;
    image->x0 = image->y0 = 0;
    image->x1 = comp.w;
    image->y1 = comp.h;
    return image;
}

void apply_threads(opj_codec_t* codec, int requested) {
    if (!opj_has_thread_support()) return;
    if (requested > 0) {
        opj_codec_set_threads(codec, requested);
    } else if (std::getenv("OPJ_NUM_THREADS") == nullptr) {
        opj_codec_set_threads(codec, opj_get_num_cpus());
    }
}

status encode_codestream(opj_image_t* image, const encode_settings& s, opj_stream_t* stream,
                         const std::string& name, const message_sink& sink) {
    if (s.layers < 1 || s.layers > 100 || s.layer_bytes.size() != static_cast<std::size_t>(s.layers))
        return status::failure(name + ": one byte budget per layer is needed");
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = s.layers;
    p.cp_disto_alloc = 1;
    // OpenJPEG takes each layer's budget as a compression ratio against the image's nominal bits.
    const double nominal_bytes = static_cast<double>(image->comps[0].prec) * image->comps[0].w *
                                 image->comps[0].h / 8.0;
    for (int i = 0; i < s.layers; ++i) {
        const double bytes = s.layer_bytes[static_cast<std::size_t>(i)];
        // A ratio of 1 or less reads as "no limit" in the library; keep the cap instead.
        p.tcp_rates[i] = bytes > 0 ? static_cast<float>(std::max(nominal_bytes / bytes, 1.0001)) : 0.0f;
    }
    p.numresolution = s.levels + 1;
    p.cblockw_init = s.cblk_width;
    p.cblockh_init = s.cblk_height;
    p.prog_order = to_opj(s.order);
    p.irreversible = s.reversible ? 0 : 1;
    p.tcp_mct = 0;
    if (s.tile_size > 0) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = static_cast<int>(s.tile_size);
    }

    message_collector messages;
    messages.sink = &sink;
    codec_ptr codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) return status::failure(name + ": cannot create the encoder");
    messages.attach(codec.get());
    if (!opj_setup_encoder(codec.get(), &p, image))
        return messages.failure(name, "encoder set-up failed");
    if (s.plt) {
        const char* const extra[] = {"PLT=YES", nullptr};
        if (!opj_encoder_set_extra_options(codec.get(), extra))
            return messages.failure(name, "PLT markers cannot be written");
    }
    apply_threads(codec.get(), s.threads);
    if (!opj_start_compress(codec.get(), image, stream)) return messages.failure(name, "encoding failed to start");
    if (!opj_encode(codec.get(), stream)) return messages.failure(name, "encoding failed");
    if (!opj_end_compress(codec.get(), stream)) return messages.failure(name, "encoding failed to finish");
    return {};
}

status decode_image(opj_stream_t* stream, codestream_format format, int reduce, int threads,
                    const std::string& name, const message_sink& sink, image_ptr& out) {
    out.reset();
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);  // the reduction is set once the levels are known

    message_collector messages;
    messages.sink = &sink;
    codec_ptr codec(opj_create_decompress(format == codestream_format::jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return status::failure(name + ": cannot create the decoder");
    messages.attach(codec.get());
    if (!opj_setup_decoder(codec.get(), &p)) return messages.failure(name, "decoder set-up failed");
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    apply_threads(codec.get(), threads);
    opj_image_t* raw_image = nullptr;
    const bool header_ok = opj_read_header(stream, codec.get(), &raw_image);
    image_ptr image(raw_image);
    if (!header_ok) return messages.failure(name, "cannot read the codestream header");
    if (reduce > 0) {
        // Narrow images have fewer levels than the conversions assume (see compress.h): a thumbnail
        // asks for more reduction than they have, and gets the most there is.
        opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get());
        const int levels = info && info->m_default_tile_info.tccp_info
                               ? static_cast<int>(info->m_default_tile_info.tccp_info[0].numresolutions) - 1
                               : reduce;
        opj_destroy_cstr_info(&info);
        if (reduce > levels) {
            if (sink) sink("-reduce " + std::to_string(reduce) + " lowered to " + std::to_string(levels) + ": " + name +
                           " has " + std::to_string(levels) + " wavelet levels");
            reduce = levels;
        }
        if (!opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(reduce)))
            return messages.failure(name, "cannot reduce the resolution");
    }
    if (!opj_decode(codec.get(), stream, image.get())) return messages.failure(name, "decoding failed");
    if (!opj_end_decompress(codec.get(), stream)) return messages.failure(name, "decoding failed to finish");
    out = std::move(image);
    return {};
}

stream_ptr make_file_write_stream(file_target& target) {
    stream_ptr stream(opj_stream_create(stream_chunk, OPJ_FALSE));
    if (!stream) return nullptr;
    opj_stream_set_user_data(stream.get(), &target, nullptr);
    opj_stream_set_write_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<file_target*>(user);
        if (std::fwrite(buffer, 1, n, t->file) != n) {
            t->failed = true;
            return static_cast<OPJ_SIZE_T>(-1);
        }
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
    if (!stream) return nullptr;
    opj_stream_set_user_data(stream.get(), &target, nullptr);
    opj_stream_set_write_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<memory_target*>(user);
        if (t->position + n > t->bytes.size()) t->bytes.resize(t->position + n);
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
    source.position = 0;
    stream_ptr stream(opj_stream_create(stream_chunk, OPJ_TRUE));
    if (!stream) return nullptr;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), source.bytes.size());
    opj_stream_set_read_function(stream.get(), [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* t = static_cast<memory_target*>(user);
        if (t->position >= t->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
        n = std::min<OPJ_SIZE_T>(n, t->bytes.size() - t->position);
        std::memcpy(buffer, t->bytes.data() + t->position, n);
        t->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* t = static_cast<memory_target*>(user);
        const auto size = static_cast<OPJ_OFF_T>(t->bytes.size());
        const auto from = static_cast<OPJ_OFF_T>(t->position);
        const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(from + n, 0, size);
        t->position = static_cast<std::size_t>(to);
        return to - from;
    });
    opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T pos, void* user) -> OPJ_BOOL {
        auto* t = static_cast<memory_target*>(user);
        if (pos < 0 || static_cast<std::size_t>(pos) > t->bytes.size()) return OPJ_FALSE;
        t->position = static_cast<std::size_t>(pos);
        return OPJ_TRUE;
    });
    return stream;
}

stream_ptr make_file_read_stream(const std::string& path) {
    return stream_ptr(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
}

}  // namespace kelpie::codec
