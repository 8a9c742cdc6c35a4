/*
 * Turns a JP2 file or a raw codestream into a raw image or a greyscale bitmap. expand first sniffs
 * the format from the file's first bytes and then takes one of two paths. Raw output of the whole
 * image at full resolution is streamed tile by tile through tile_decoder and raw_writer, so only
 * one tile is in memory at a time. A bitmap, a reduction or a region is decoded in one call
 * through decode_part, which tries the tiles a region meets before falling back to the whole file.
 * Both paths check for one component of supported precision before the output file is opened, and
 * commit it only after the last sample is written.
 */
#include "codec/expand.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bmp.h"
#include "codec/openjpeg_glue.h"
#include "codec/output_file.h"
#include "codec/raw_image.h"
#include "codec/tile_subset.h"

namespace kelpie::codec {
namespace {

// JP2 signature box, or a raw codestream starting with SOC and SIZ.
status sniff_format(const std::string& path, codestream_format& format) {
    // The unique pointer closes the file on every return.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return status::failure(path + ": cannot open: " + std::strerror(errno));
    std::array<unsigned char, 12> head{};
    // A short file gives fewer than 12 bytes, and n decides which of the tests below can apply.
    const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
    static constexpr std::array<unsigned char, 12> jp2_signature = {0,   0,   0,    12,   'j',  'P',
                                                                    ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // Only a full 12-byte match of the JP2 signature box counts as JP2; a file of 4 to 11 bytes
    // can still pass as a raw codestream below.
    if (n == head.size() && head == jp2_signature) {
        format = codestream_format::jp2;
        return {};
    }
    // SOC (FF 4F) followed at once by the SIZ marker (FF 51) is how a codestream begins; anything
    // else, including a file under 4 bytes, is refused.
    if (n >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) {
        format = codestream_format::j2k;
        return {};
    }
    return status::failure(path + ": not a JP2 file");
}

} // namespace

rect region_pixels(const std::array<double, 4>& f, std::int64_t width, std::int64_t height) {
    // Scales a fraction to the nearest whole pixel and clamps it into [0, size], so fractions
    // below 0 or above 1 land on the image edge.
    const auto edge = [](double fraction, std::int64_t size) {
        return std::clamp<std::int64_t>(std::llround(fraction * static_cast<double>(size)), 0, size);
    };
    // Worked case: a 1000 x 500 image with {0.1, 0.2, 0.5, 0.3} gives y0 50, x0 200, y1 300 and x1
    // 500, so the rect starts at x 200, y 50 and is 300 wide and 250 high.
    std::int64_t y0 = edge(f[0], height), x0 = edge(f[1], width);
    std::int64_t y1 = edge(f[0] + f[2], height), x1 = edge(f[1] + f[3], width);
    // A top or left at 1.0 or beyond rounds to the far edge; pulling it back one pixel keeps the
    // start inside the image.
    if (y0 >= height)
        y0 = height - 1;
    if (x0 >= width)
        x0 = width - 1;
    // An empty or inverted span, such as a height of 0 or a start pulled back past its end, still
    // yields one row and one column.
    y1 = std::max(y1, y0 + 1);
    x1 = std::max(x1, x0 + 1);
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

status check_component(const std::string& name, int components, int precision) {
    // Only single-component images pass, and their precision must lie in 1..max_precision.
    if (components != 1)
        return status::failure(name + ": has " + std::to_string(components) +
                               " components; only greyscale images are expanded");
    if (precision < 1 || precision > max_precision)
        return status::failure(name + ": " + std::to_string(precision) + "-bit samples are not supported");
    return {};
}

raw_layout output_layout(const expand_options& o, std::int64_t height, std::int64_t width, int precision,
                         bool is_signed) {
    raw_layout layout;
    layout.precision = precision;
    layout.is_signed = is_signed;
    // Only a ".raw" extension selects big-endian samples; every other name gets big_endian false.
    layout.big_endian = file_extension(o.output_path) == ".raw";
    // rows and cols describe the turned image, so an odd number of quarter turns swaps them.
    rotated_size(height, width, quarter_turns(o.rotate_degrees), layout.rows, layout.cols);
    return layout;
}

// Raw output of the whole image at full resolution, one tile at a time.
status expand_streamed(const expand_options& o, codestream_format format, const message_sink& sink,
                       const progress_sink& progress) {
    stream_ptr stream = make_file_read_stream(o.input_path);
    if (!stream)
        return status::failure(o.input_path + ": cannot open");
    tile_decoder decoder;
    // Opening reads only the main header, so the component check below runs before the output file
    // exists.
    if (auto st = decoder.open(stream.get(), format, o.threads, o.input_path, sink); !st)
        return st;
    if (auto st = check_component(o.input_path, decoder.components(), decoder.precision()); !st)
        return st;
    const raw_layout layout =
        output_layout(o, decoder.height(), decoder.width(), decoder.precision(), decoder.is_signed());

    output_file out;
    // With flush_tiles the output is opened in place, and each tile is flushed below as soon as it
    // is written.
    if (auto st = o.flush_tiles ? out.open_in_place(o.output_path) : out.open(o.output_path); !st)
        return st;
    raw_writer writer(out.stream(), o.output_path, layout, quarter_turns(o.rotate_degrees), o.threads);
    std::vector<std::int32_t> samples;
    for (std::int64_t done = 0;;) {
        rect where;
        bool more = false;
        // next decodes one tile into samples and reports its position. After the last tile it
        // checks the codestream's end and clears more, which ends the loop.
        if (auto st = decoder.next(where, samples, more); !st)
            return st;
        if (!more)
            break;
        if (auto st = writer.write(where, {samples.data(), where.width, where.height}); !st)
            return st;
        // The tile is in the file before its progress line says so.
        if (o.flush_tiles && std::fflush(out.stream()) != 0)
            return status::failure(o.output_path + ": write failed: " + std::strerror(errno));
        if (progress)
            progress(++done, decoder.tile_count());
    }
    // The file is committed only once every tile is written; an earlier return leaves it
    // uncommitted.
    return out.commit();
}

// Decodes the image, or with a region only that part of it.
status decode_part(const expand_options& o, codestream_format format, const message_sink& sink,
                   image_ptr& image) {
    // An empty area_choice makes decode_image decode the whole image.
    area_choice area;
    if (o.region) {
        const std::array<double, 4> fractions = *o.region;
        // The region stays as fractions and becomes pixels only once decode_image knows the
        // image's size.
        area = [fractions](std::int64_t w, std::int64_t h) { return region_pixels(fractions, w, h); };
        // A region of a tiled image is read from the tiles it meets only. Should that fail, the whole
        // file is decoded instead, so that a damaged tile is reported numbered as in the file.
        if (const auto subset = tile_subset::open(o.input_path, format, area)) {
            // Warnings from the subset attempt are held back and passed on only when it succeeds.
            // This way a failed attempt followed by the full decode does not report them twice.
            std::vector<std::string> warnings;
            const message_sink held = [&warnings](std::string_view w) { warnings.emplace_back(w); };
            // The subset's area is fixed when the subset is opened, so this choice ignores the
            // size it is given.
            const area_choice moved = [r = subset->area()](std::int64_t, std::int64_t) { return r; };
            if (decode_image(subset->stream(), format, o.reduce, o.threads, o.input_path, held, image,
                             moved)) {
                if (sink)
                    for (const auto& w : warnings)
                        sink(w);
                return {};
            }
        }
    }
    // Reached with no region, or when the subset could not be opened or decoded; any region then
    // applies to the whole file.
    stream_ptr stream = make_file_read_stream(o.input_path);
    if (!stream)
        return status::failure(o.input_path + ": cannot open");
    return decode_image(stream.get(), format, o.reduce, o.threads, o.input_path, sink, image, area);
}

} // namespace

status expand(const expand_options& o, const message_sink& sink, const progress_sink& progress) {
    codestream_format format{};
    if (auto st = sniff_format(o.input_path, format); !st)
        return st;
    const bool bitmap = file_extension(o.output_path) == ".bmp";
    // Only raw output of the whole image at full resolution takes the tile-by-tile path.
    if (!bitmap && o.reduce == 0 && !o.region)
        return expand_streamed(o, format, sink, progress);

    image_ptr image;
    if (auto st = decode_part(o, format, sink, image); !st)
        return st;

    const opj_image_comp_t& comp = image->comps[0];
    if (auto st =
            check_component(o.input_path, static_cast<int>(image->numcomps), static_cast<int>(comp.prec));
        !st)
        return st;
    // A decoded image with no buffer or a zero side is refused before any output file is opened.
    if (!comp.data || comp.w == 0 || comp.h == 0)
        return status::failure(o.input_path + ": decoding gave no samples");
    const int precision = static_cast<int>(comp.prec);
    const bool is_signed = comp.sgnd != 0;
    const plane decoded{comp.data, comp.w, comp.h};
    const int turns = quarter_turns(o.rotate_degrees);

    output_file out;
    if (auto st = out.open(o.output_path); !st)
        return st;
    // A bitmap is turned here on a copy, while raw output is turned by write_raw_image as it
    // writes.
    if (bitmap) {
        plane shown = decoded;
        std::vector<std::int32_t> turned;
        if (turns != 0) {
            turned = rotate_copy(decoded, turns);
            shown.data = turned.data();
            // The copy's height and width come from rotated_size, swapped for odd quarter turns.
            rotated_size(decoded.height, decoded.width, turns, shown.height, shown.width);
        }
        if (auto st = write_grey_bmp(out.stream(), o.output_path, shown, precision, is_signed); !st)
            return st;
    } else {
        const raw_layout layout = output_layout(o, decoded.height, decoded.width, precision, is_signed);
        if (auto st = write_raw_image(out.stream(), o.output_path, layout, turns, decoded, o.threads); !st)
            return st;
        // The one-shot raw write counts as a single step of progress; bitmaps report none.
        if (progress)
            progress(1, 1);
    }
    return out.commit();
}

} // namespace kelpie::codec
