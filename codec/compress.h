#pragma once
// kdu_compress: raw image in, JP2 file out, never a file that decodes wrong.
//
// OpenJPEG 2.5's block coder keeps coefficients in 32-bit integers with 6 fraction bits, so it
// silently writes wrong files at high bit depths: the 9/7 path holds only up to 25 - Clevels bits
// for a full-scale constant image (19 at Clevels=6), the 5/3 path is lossless only while every
// coefficient stays below 2^25 (see max_reversible_magnitude), and its decoder refuses more than 31.
// Hence:
//   - 9/7 above the limit: samples are shifted right with rounding to the limit, coded there (the
//     rate counted on the coded precision, so the bits per pixel hold) and the true precision is
//     written into the SIZ marker and the JP2 image header. A Part-1 decoder derives its step
//     sizes from the declared precision and so reconstructs the samples at full scale.
//   - 5/3 above 24 bits and anything above 31 bits are refused by the option parser. Below that,
//     keeping samples within max_reversible_magnitude is the caller's part (the conversion does):
//     whether larger ones overflow depends on the content, which only the transform itself shows.
// The library also refuses more wavelet levels than the image's smaller side can halve; such
// narrow images are coded with the levels they allow, and the sink is told.

#include <cstdint>
#include <span>
#include <vector>

#include "codec/openjpeg_glue.h"
#include "codec/options.h"
#include "codec/status.h"

namespace kelpie::codec {

// Highest precision the 9/7 path codes natively at the given number of wavelet levels.
constexpr int max_irreversible_coded_precision(int levels) {
    const int limit = 25 - levels;
    return limit < 1 ? 1 : (limit > 19 ? 19 : limit);
}

// The largest sum of filter weight magnitudes over the subbands of `levels` levels of the 2-D 5/3
// transform: the most a coefficient can exceed the largest sample by (4 at one level, 8.07 at six).
double reversible_transform_gain(int levels);

// The largest sample magnitude (after the level shift of unsigned samples) the 5/3 path codes
// losslessly at `levels` levels: the block coder holds coefficients times 2^6 in 32-bit integers, so
// each must stay below 2^25. At six levels this is 4,157,125, just under half of 24-bit full scale:
// 23-bit full scale already overflows for the worst content.
std::int64_t max_reversible_magnitude(int levels);

// Cumulative bits per pixel of the whole file for each layer (0: no limit). Two rates give the
// first and last layer, with the layers between spaced logarithmically (a single layer takes the
// higher rate); one rate gives the last
// layer, and without rates the last layer has no limit; below a given or open top, each layer has
// half the rate of the next (counted from `precision` bits when the top is open).
std::vector<double> layer_rates(std::span<const double> rates, int layers, int precision);

struct coding_plan {
    std::int64_t width = 0; // coded image, after the turn
    std::int64_t height = 0;
    int turns = 0;                 // clockwise quarter turns from the raw layout
    int coded_precision = 0;       // what the block coder sees
    int shift = 0;                 // precision - coded_precision
    bool extended_box = false;     // codestream box with a 64-bit length
    std::vector<double> layer_bpp; // per layer, for the whole file
    encode_settings settings;      // byte budgets net of the JP2 boxes and PLT markers
};

coding_plan plan_coding(const compress_options& options);

// Samples per automatic tile: tiles span the image's full height and as many whole columns (traces)
// as make about this many samples, so that memory stays bounded whatever the line's length.
inline constexpr std::int64_t tile_samples = std::int64_t{1} << 23;
// Columns of an automatic tile for an image of the given height (a multiple of 64, at least 64), or 0
// when the image is narrow enough to be coded as one tile.
std::int64_t automatic_tile_width(std::int64_t width, std::int64_t height);

// Reads the raw image and codes it tile by tile, telling `progress` after each tile.
status compress(const compress_options& options, const message_sink& sink = {},
                const progress_sink& progress = {});

} // namespace kelpie::codec
