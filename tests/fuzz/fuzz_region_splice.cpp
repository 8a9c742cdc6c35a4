// The region splicer behind `kdu_expand -region` (codec/tile_subset.h) on arbitrary JP2 files and raw
// codestreams. Each input is decoded whole, and then by up to three regions read from the stand-in file
// spliced for each: a region that decodes must hold exactly the samples of the same place in the whole
// decode; one that does not must fail cleanly (the tool then decodes from the whole file).
//
// Input: three regions of four bytes each ({left, width, top, height} in 256ths of the image; a zero
// height byte with a zero top byte means the full height, as the conversions ask), then the file.
#include "codec/expand.h"
#include "codec/openjpeg_glue.h"
#include "codec/tile_subset.h"
#include "fuzz_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelpie;
using namespace kelpie::codec;

namespace {

using fuzz::Fail;

// Decoding is skipped for images larger than this, as a forged header can promise any size.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 20;

bool SmallEnough(const opj_image_t& image) {
    const std::uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
    return image.x1 > image.x0 && image.y1 > image.y0 && width * height * image.numcomps <= kMaxSamples;
}

// The image's header only: its size, to decide whether decoding it is affordable.
bool HeaderSaysSmall(const std::string& path, codestream_format format) {
    stream_ptr stream = make_file_read_stream(path);
    codec_ptr codec(opj_create_decompress(format == codestream_format::jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec)
        return false;
    opj_set_info_handler(codec.get(), nullptr, nullptr);
    opj_set_warning_handler(codec.get(), nullptr, nullptr);
    opj_set_error_handler(codec.get(), nullptr, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    if (!opj_setup_decoder(codec.get(), &p))
        return false;
    opj_image_t* raw = nullptr;
    const bool ok = opj_read_header(stream.get(), codec.get(), &raw);
    const image_ptr image(raw);
    return ok && image && SmallEnough(*image);
}

// The region's samples must be those at the same place in the whole decode, component by component.
void Compare(const opj_image_t& whole, const opj_image_t& part, const rect& r) {
    if (part.numcomps != whole.numcomps)
        Fail("the region has " + std::to_string(part.numcomps) + " components, the image " +
             std::to_string(whole.numcomps));
    for (OPJ_UINT32 c = 0; c < whole.numcomps; ++c) {
        const opj_image_comp_t& w = whole.comps[c];
        const opj_image_comp_t& p = part.comps[c];
        if (p.prec != w.prec || p.sgnd != w.sgnd)
            Fail("the region's samples are of another kind than the image's");
        // Subsampled components keep no simple place: only full-resolution ones are compared.
        if (w.dx != 1 || w.dy != 1 || w.factor != 0 || !w.data)
            continue;
        if (p.w != r.width || p.h != r.height || !p.data)
            Fail("the region decoded to " + std::to_string(p.w) + "x" + std::to_string(p.h) + ", not " +
                 std::to_string(r.width) + "x" + std::to_string(r.height));
        for (std::int64_t y = 0; y < r.height; ++y)
            for (std::int64_t x = 0; x < r.width; ++x) {
                const OPJ_INT32 expected = w.data[(r.y0 + y) * w.w + (r.x0 + x)];
                const OPJ_INT32 got = p.data[y * p.w + x];
                if (got != expected)
                    Fail("region " + std::to_string(r.x0) + "+" + std::to_string(r.width) + "," +
                         std::to_string(r.y0) + "+" + std::to_string(r.height) + ": sample (" +
                         std::to_string(r.x0 + x) + "," + std::to_string(r.y0 + y) + ") is " +
                         std::to_string(got) + ", the whole decode has " + std::to_string(expected));
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Consumer in(data, size);
    std::array<std::array<double, 4>, 3> regions{};
    for (auto& f : regions) {
        const double left = in.byte() / 256.0, width = (in.byte() + 1) / 256.0;
        const std::uint8_t top = in.byte(), height = in.byte();
        f = top == 0 && height == 0 ? std::array<double, 4>{0, left, 1, width}
                                    : std::array<double, 4>{top / 256.0, left, (height + 1) / 256.0, width};
    }
    const std::string_view file = in.rest();
    if (file.size() < 4)
        return 0;
    const auto byte = [&file](std::size_t i) { return static_cast<unsigned char>(file[i]); };
    codestream_format format;
    if (file.size() >= 12 && file.substr(0, 12) == std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12))
        format = codestream_format::jp2;
    else if (byte(0) == 0xFF && byte(1) == 0x4F && byte(2) == 0xFF && byte(3) == 0x51)
        format = codestream_format::j2k;
    else
        return 0;
    const fuzz::MemoryFile jp2(file);
    if (!jp2.ok())
        return 0;

    // The splicer reads headers only: it runs on every input, however large the image it promises.
    const bool decodable = HeaderSaysSmall(jp2.path(), format);
    image_ptr whole;
    if (decodable) {
        stream_ptr stream = make_file_read_stream(jp2.path());
        if (!stream || !decode_image(stream.get(), format, 0, 1, "whole", {}, whole))
            whole.reset();
    }
    for (const auto& fractions : regions) {
        rect wanted;
        const area_choice choose = [&](std::int64_t w, std::int64_t h) {
            wanted = region_pixels(fractions, w, h);
            return wanted;
        };
        const auto subset = tile_subset::open(jp2.path(), format, choose);
        if (!subset || !decodable)
            continue;
        const area_choice moved = [r = subset->area()](std::int64_t, std::int64_t) { return r; };
        image_ptr part;
        if (!decode_image(subset->stream(), format, 0, 1, "region", {}, part, moved))
            continue; // a clean failure: the tool decodes from the whole file instead
        if (!part)
            Fail("the region decoded without an image");
        if (whole)
            Compare(*whole, *part, wanted);
    }
    return 0;
}
