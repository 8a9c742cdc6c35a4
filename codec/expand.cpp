#include "codec/expand.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/bmp.h"
#include "codec/openjpeg_glue.h"
#include "codec/output_file.h"
#include "codec/raw_image.h"

namespace kelpie::codec {
namespace {

// JP2 signature box, or a raw codestream starting with SOC and SIZ.
status sniff_format(const std::string& path, codestream_format& format) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return status::failure(path + ": cannot open: " + std::strerror(errno));
    std::array<unsigned char, 12> head{};
    const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
    static constexpr std::array<unsigned char, 12> jp2_signature = {0, 0, 0, 12, 'j', 'P', ' ', ' ',
                                                                     0x0D, 0x0A, 0x87, 0x0A};
    if (n == head.size() && head == jp2_signature) {
        format = codestream_format::jp2;
        return {};
    }
    if (n >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) {
        format = codestream_format::j2k;
        return {};
    }
    return status::failure(path + ": not a JP2 file");
}

}  // namespace

status expand(const expand_options& o, const message_sink& sink) {
    codestream_format format{};
    if (auto st = sniff_format(o.input_path, format); !st) return st;
    stream_ptr stream = make_file_read_stream(o.input_path);
    if (!stream) return status::failure(o.input_path + ": cannot open");
    image_ptr image;
    if (auto st = decode_image(stream.get(), format, o.reduce, o.threads, o.input_path, sink, image); !st)
        return st;
    stream.reset();

    if (image->numcomps != 1)
        return status::failure(o.input_path + ": has " + std::to_string(image->numcomps) +
                               " components; only greyscale images are expanded");
    const opj_image_comp_t& comp = image->comps[0];
    if (!comp.data || comp.w == 0 || comp.h == 0)
        return status::failure(o.input_path + ": decoding gave no samples");
    const int precision = static_cast<int>(comp.prec);
    if (precision < 1 || precision > max_precision)
        return status::failure(o.input_path + ": " + std::to_string(precision) + "-bit samples are not supported");
    const bool is_signed = comp.sgnd != 0;
    const plane decoded{comp.data, comp.w, comp.h};
    const int turns = quarter_turns(o.rotate_degrees);

    output_file out;
    if (auto st = out.open(o.output_path); !st) return st;
    if (file_extension(o.output_path) == ".bmp") {
        plane shown = decoded;
        std::vector<std::int32_t> turned;
        if (turns != 0) {
            turned = rotate_copy(decoded, turns);
            shown.data = turned.data();
            rotated_size(decoded.height, decoded.width, turns, shown.height, shown.width);
        }
        if (auto st = write_grey_bmp(out.stream(), o.output_path, shown, precision, is_signed); !st) return st;
    } else {
        raw_layout layout;
        layout.precision = precision;
        layout.is_signed = is_signed;
        layout.big_endian = file_extension(o.output_path) == ".raw";
        rotated_size(decoded.height, decoded.width, turns, layout.rows, layout.cols);
        if (auto st = write_raw_image(out.stream(), o.output_path, layout, turns, decoded, o.threads); !st) return st;
    }
    return out.commit();
}

}  // namespace kelpie::codec
