#pragma once
// Command lines of kdu_compress and kdu_expand, parsed in one place into one parameter struct
// per program. Every argument must be understood: anything else is an error, never ignored.
//
// kdu_compress, as the conversion calls it:
//   -i "segy.rawl"  -o  "NAME.jp2"  -rate  R,R10 Clayers=L Clevels=6 Sprecision=b Qstep=Q
//   Sdims={rows,cols} -precise  -no_weights Cblk={64,64}  Ssigned=yes  ORGgen_plt=yes
//   -flush_period 1024 Corder=RPCL [Creversible=yes]  -rotate -90
// kdu_expand:
//   -i "NAME.jp2" -o exp.rawl -rotate 90 -precise [-region {0,first},{1,count}] [-flush_tiles]
//   -i "NAME.jp2" -o "NAME.bmp" -reduce N
// to_arguments() writes an options value back as arguments that parse to the same value.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie::codec {

enum class progression_order { lrcp, rlcp, rpcl, pcrl, cprl };

struct compress_options {
    std::string input_path;  // -i: .rawl (little-endian) or .raw (big-endian) samples
    std::string output_path; // -o: .jp2
    // -rate: bits per pixel of the whole file, ascending after parsing; empty means no
    // limit (the final layer keeps every coding pass).
    std::vector<double> rates;
    int rotate_degrees = 0;        // -rotate, clockwise, a multiple of 90
    bool precise = false;          // -precise: the 9/7 path already runs in floating point
    bool no_weights = false;       // -no_weights: no visual weighting is ever applied
    std::int64_t flush_period = 0; // -flush_period: the codestream is written in one go
    int threads = 0;               // -num_threads; 0: OPJ_NUM_THREADS if set, else all cores

    std::int64_t rows = 0; // Sdims={rows,cols}: the raw file's layout, before rotation
    std::int64_t cols = 0;
    int precision = 8;           // Sprecision
    bool is_signed = false;      // Ssigned
    std::optional<double> qstep; // Qstep, relative to the nominal range
    int layers = 1;              // Clayers
    int levels = 5;              // Clevels
    int cblk_height = 64;        // Cblk={height,width}
    int cblk_width = 64;
    progression_order order = progression_order::lrcp; // Corder
    bool reversible = false;                           // Creversible
    bool plt = false;                                  // ORGgen_plt
    // Stiles={height,width}: tiles of the coded (turned) image; 0 for the automatic choice (tiles of
    // whole columns only when the image is large, see compress.h).
    std::int64_t tile_height = 0;
    std::int64_t tile_width = 0;

    bool help = false; // -h

    bool operator==(const compress_options&) const = default;
};

struct expand_options {
    std::string input_path;  // -i: .jp2 (or a raw codestream)
    std::string output_path; // -o: .rawl, .raw or .bmp
    int rotate_degrees = 0;  // -rotate, clockwise, a multiple of 90
    int reduce = 0;          // -reduce: discard this many resolution levels
    bool precise = false;    // -precise: decoding always keeps full precision
    int threads = 0;         // -num_threads, as for kdu_compress
    // -region {top,left},{height,width}: fractions of the image as stored in the codestream (before
    // -rotate); only that part is decoded and written.
    std::optional<std::array<double, 4>> region;
    // -flush_tiles: raw output of the whole image goes straight to its name and is flushed before each
    // tile's progress line, so that a reader can follow the file as it grows (no temporary name).
    bool flush_tiles = false;

    bool help = false;

    bool operator==(const expand_options&) const = default;
};

template <class Options> struct parse_result {
    std::optional<Options> options; // set on success
    std::string error;              // set on failure
};

parse_result<compress_options> parse_compress_arguments(std::span<const std::string> args);
parse_result<expand_options> parse_expand_arguments(std::span<const std::string> args);

// The arguments that parse to `options` (numbers in their shortest exact form, defaults left out).
std::vector<std::string> to_arguments(const compress_options& options);
std::vector<std::string> to_arguments(const expand_options& options);

// Lower-case extension with its dot (".rawl"), or empty.
std::string file_extension(std::string_view path);

std::string compress_usage();
std::string expand_usage();

// Highest precision accepted at all, and with the reversible transform (see compress.h).
inline constexpr int max_precision = 31;
inline constexpr int max_reversible_precision = 24;
// Samples in one image (2^40): keeps every size computation far from overflow.
inline constexpr std::int64_t max_image_samples = std::int64_t{1} << 40;

} // namespace kelpie::codec
