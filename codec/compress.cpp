#include "codec/compress.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

#include "codec/jp2_wrapper.h"
#include "codec/output_file.h"
#include "codec/raw_image.h"

namespace kelpie::codec {
namespace {

// OpenJPEG's own bound on a tile's codestream (1.4 x the nominal bits, plus slack); the tile
// buffer and the per-layer byte caps are 32-bit inside the library.
double tile_bound_bytes(double pixels, int precision) {
    return pixels * precision * 1.4 / 8 + 65536;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// Bytes of PLT markers: one length per packet (7 bits a byte), one segment per tile.
double plt_bytes(const coding_plan& plan, const compress_options& o, double total_bytes) {
    const int levels = plan.settings.levels;
    const bool tiled = plan.settings.tile_width > 0 && plan.settings.tile_height > 0;
    const std::int64_t tw = tiled ? std::min(plan.settings.tile_width, plan.width) : plan.width;
    const std::int64_t th = tiled ? std::min(plan.settings.tile_height, plan.height) : plan.height;
    const std::int64_t tiles = ceil_div(plan.width, tw) * ceil_div(plan.height, th);
    std::int64_t precincts = 0; // default precincts are 2^15 square
    for (int r = 0; r <= levels; ++r) {
        const std::int64_t scale = std::int64_t{1} << (levels - r);
        precincts += ceil_div(ceil_div(tw, scale), 32768) * ceil_div(ceil_div(th, scale), 32768);
    }
    const std::int64_t packets = precincts * o.layers;
    int length_bytes = 1;
    while (length_bytes < 5 && std::ldexp(1.0, 7 * length_bytes) <= total_bytes)
        ++length_bytes;
    return static_cast<double>(tiles) * (8 + static_cast<double>(packets) * length_bytes);
}

std::string number(double v) {
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

} // namespace

std::vector<double> layer_rates(std::span<const double> rates, int layers, int precision) {
    const auto n = static_cast<std::size_t>(layers);
    std::vector<double> out(n, 0.0);
    if (rates.size() == n) {
        std::copy(rates.begin(), rates.end(), out.begin());
        return out;
    }
    if (rates.size() == 2 && n == 1) {
        out[0] = rates[1];
        return out;
    }
    if (rates.size() == 2) {
        const double lo = rates[0], hi = rates[1];
        for (std::size_t k = 0; k < n; ++k)
            out[k] = lo * std::pow(hi / lo, static_cast<double>(k) / static_cast<double>(n - 1));
        out.back() = hi;
        return out;
    }
    const double top = rates.empty() ? precision : rates[0];
    for (std::size_t k = 0; k + 1 < n; ++k)
        out[k] = std::ldexp(top, -static_cast<int>(n - 1 - k));
    out.back() = rates.empty() ? 0.0 : top;
    return out;
}

coding_plan plan_coding(const compress_options& o) {
    coding_plan plan;
    plan.turns = quarter_turns(o.rotate_degrees);
    rotated_size(o.rows, o.cols, plan.turns, plan.height, plan.width);
    encode_settings& s = plan.settings;
    s.layers = o.layers;
    s.cblk_width = o.cblk_width;
    s.cblk_height = o.cblk_height;
    s.order = o.order;
    s.reversible = o.reversible;
    s.plt = o.plt;
    s.threads = o.threads;

    if (o.tile_width > 0) {
        s.tile_width = std::min(o.tile_width, plan.width);
        s.tile_height = std::min(o.tile_height, plan.height);
    } else if (const std::int64_t n = automatic_tile_width(plan.width, plan.height); n > 0) {
        s.tile_width = n;
        s.tile_height = plan.height;
    }
    const auto tile_w = [&] { return s.tile_width > 0 ? s.tile_width : plan.width; };
    const auto tile_h = [&] { return s.tile_height > 0 ? s.tile_height : plan.height; };
    // A last tile one sample wide or high breaks the library's wavelet (an assertion in the 9/7 path,
    // wrong samples in the 5/3 path at an odd position): such tiles are widened by a sample.
    const auto widened = [](std::int64_t tile, std::int64_t whole) {
        while (tile > 0 && tile < whole && whole % tile == 1)
            ++tile;
        return tile;
    };
    for (;;) {
        s.tile_width = widened(s.tile_width, plan.width);
        s.tile_height = widened(s.tile_height, plan.height);
        // The library refuses more levels than a tile's smaller side can halve (2^levels at most that
        // side); narrow lines (a few traces, a short file) are coded with as many as they allow.
        int levels = o.levels;
        while (levels > 0 && (std::int64_t{1} << levels) > std::min(tile_w(), tile_h()))
            --levels;
        s.levels = levels;
        plan.coded_precision =
            o.reversible ? o.precision : std::min(o.precision, max_irreversible_coded_precision(levels));
        // The library's tile buffer and per-layer byte caps are 32-bit: tiles must stay below 2 GB coded.
        if (tile_bound_bytes(static_cast<double>(tile_w()) * static_cast<double>(tile_h()),
                             plan.coded_precision) <= 2147483648.0)
            break;
        if (s.tile_width == 0) {
            s.tile_width = plan.width;
            s.tile_height = plan.height;
        }
        // Halve the width down to 64, then the height; a halving that the widening would undo does not
        // count, so the loop always ends (an image still too large is the library's to refuse).
        if (const std::int64_t w = widened(std::max<std::int64_t>(64, s.tile_width / 2), plan.width);
            w < s.tile_width)
            s.tile_width = w;
        else if (const std::int64_t h = widened(std::max<std::int64_t>(64, s.tile_height / 2), plan.height);
                 h < s.tile_height)
            s.tile_height = h;
        else
            break;
    }
    plan.shift = o.precision - plan.coded_precision;
    plan.layer_bpp = layer_rates(o.rates, o.layers, o.precision);
    // A reversible code given at least the raw bits per sample is asked for no compression: its last
    // layer is unbounded, so the file is lossless even where headers and coding overhead exceed the raw
    // size (a single trace, incompressible noise). An archive must not lose samples it was told to keep.
    if (o.reversible && !plan.layer_bpp.empty() && plan.layer_bpp.back() >= o.precision)
        plan.layer_bpp.back() = 0.0;

    const double pixels = static_cast<double>(plan.width) * static_cast<double>(plan.height);
    const double top = plan.layer_bpp.back() * pixels / 8;
    const double bound = top > 0 ? top : tile_bound_bytes(pixels, plan.coded_precision);
    plan.extended_box = bound + (1 << 20) > UINT32_MAX;

    const double overhead =
        static_cast<double>(jp2_overhead(plan.extended_box)) + (o.plt ? plt_bytes(plan, o, bound) : 0.0);
    // Budgets below what the headers take collapse to a token size; the library wants them
    // strictly increasing all the same.
    double previous = 0;
    for (const double bpp : plan.layer_bpp) {
        const double bytes = bpp > 0 ? std::max(bpp * pixels / 8 - overhead, previous * 1.01 + 1) : 0.0;
        s.layer_bytes.push_back(bytes);
        previous = bytes;
    }
    return plan;
}

double reversible_transform_gain(int levels) {
    // Each level filters the previous level's low band again, with taps spread twice as far: the
    // filters of level j are the low-pass filters of the levels above convolved with the spread taps.
    const auto convolve = [](const std::vector<double>& a, const std::vector<double>& taps,
                             std::size_t spread) {
        std::vector<double> out(a.size() + (taps.size() - 1) * spread, 0.0);
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t k = 0; k < taps.size(); ++k)
                out[i + k * spread] += a[i] * taps[k];
        return out;
    };
    const auto magnitude = [](const std::vector<double>& f) {
        double sum = 0.0;
        for (const double w : f)
            sum += std::fabs(w);
        return sum;
    };
    const std::vector<double> low{-0.125, 0.25, 0.75, 0.25, -0.125};
    const std::vector<double> high{-0.5, 1.0, -0.5};
    std::vector<double> above{1.0};
    double gain = 1.0;
    for (int j = 0; j < levels; ++j) {
        const std::size_t spread = std::size_t{1} << j;
        const double h = magnitude(convolve(above, high, spread));
        above = convolve(above, low, spread);
        const double l = magnitude(above);
        // Separable: a 2-D band's sum is the product of its two 1-D sums; HH is the largest.
        gain = std::max({gain, h * h, h * l, l * l});
    }
    return gain;
}

std::int64_t max_reversible_magnitude(int levels) {
    // The lifting steps round: a margin of 1024 units covers what their rounding adds to a coefficient.
    constexpr double coefficient_limit = 33554432.0 - 1024.0; // 2^25
    return static_cast<std::int64_t>(std::floor(coefficient_limit / reversible_transform_gain(levels)));
}

std::int64_t automatic_tile_width(std::int64_t width, std::int64_t height) {
    const std::int64_t columns =
        std::max<std::int64_t>(64, tile_samples / std::max<std::int64_t>(height, 1) / 64 * 64);
    // Up to two tiles' worth is coded whole: a narrow last tile would be coded worse than the rest.
    return width > 2 * columns ? columns : 0;
}

status compress(const compress_options& o, const message_sink& sink, const progress_sink& progress) {
    const coding_plan plan = plan_coding(o);
    // The conversions print 2^-b with 15 significant digits, exact only up to 21 bits.
    const double nominal_step = std::ldexp(1.0, -o.precision);
    if (o.qstep && std::fabs(*o.qstep / nominal_step - 1) > 1e-12 && sink)
        sink("Qstep=" + number(*o.qstep) + " is not applied: the base step is one sample unit at the " +
             std::to_string(plan.coded_precision) + "-bit coded precision");

    if (plan.settings.levels != o.levels && sink) {
        const bool tiled = plan.settings.tile_width > 0;
        const std::int64_t w = tiled ? plan.settings.tile_width : plan.width;
        const std::int64_t h = tiled ? plan.settings.tile_height : plan.height;
        sink("Clevels=" + std::to_string(o.levels) + " lowered to " + std::to_string(plan.settings.levels) +
             " for " + (tiled ? "" : "a ") + std::to_string(w) + " x " + std::to_string(h) +
             (tiled ? " tiles" : " image"));
    }

    raw_layout layout;
    layout.rows = o.rows;
    layout.cols = o.cols;
    layout.precision = o.precision;
    layout.is_signed = o.is_signed;
    layout.big_endian = file_extension(o.input_path) == ".raw";
    raw_reader reader;
    if (auto st = reader.open(o.input_path, layout, plan.turns, plan.shift, o.threads); !st)
        return st;

    output_file out;
    if (auto st = out.open(o.output_path); !st)
        return st;
    const auto fail = [&](const std::string& reason) {
        return status::failure(o.output_path + ": " + reason);
    };

    std::int64_t codestream_offset = 0;
    const jp2_image_info info{static_cast<std::uint32_t>(plan.width), static_cast<std::uint32_t>(plan.height),
                              o.precision, o.is_signed};
    if (auto st = begin_jp2(out.stream(), info, plan.extended_box, codestream_offset); !st)
        return fail(st.message());
    if (std::fflush(out.stream()) != 0)
        return fail("write failed");

    file_target target{out.stream(), codestream_offset, codestream_offset, false};
    stream_ptr stream = make_file_write_stream(target);
    if (!stream)
        return fail("cannot create the output stream");
    {
        // One tile of samples at a time: read, code, drop.
        tile_encoder encoder;
        if (auto st = encoder.start(plan.width, plan.height, plan.coded_precision, o.is_signed, plan.settings,
                                    stream.get(), o.output_path, sink);
            !st)
            return st;
        std::vector<std::int32_t> samples;
        const int tiles = encoder.tile_count();
        for (int k = 0; k < tiles; ++k) {
            const rect r = encoder.tile(k);
            try {
                samples.resize(static_cast<std::size_t>(r.width * r.height));
            } catch (const std::bad_alloc&) {
                return status::failure(o.input_path + ": not enough memory for a " + std::to_string(r.width) +
                                       " x " + std::to_string(r.height) + " tile");
            }
            if (auto st = reader.read(r, {samples.data(), r.width, r.height}); !st)
                return st;
            if (auto st = encoder.write(k, samples.data()); !st)
                return st;
            if (progress)
                progress(k + 1, tiles);
        }
        if (auto st = encoder.finish(); !st)
            return st;
    }
    stream.reset(); // the library flushed it when it wrote the end-of-codestream marker
    if (target.failed || std::ferror(out.stream()))
        return fail("write failed");

    const std::int64_t codestream_length = target.end - codestream_offset;
    if (plan.shift > 0) {
        if (auto st = set_codestream_precision(out.stream(), codestream_offset, o.precision, o.is_signed);
            !st)
            return fail(st.message());
    }
    if (auto st = end_jp2(out.stream(), codestream_offset, codestream_length, plan.extended_box); !st)
        return fail(st.message());
    if (auto st = out.commit(); !st)
        return st;

    const double top = plan.layer_bpp.back();
    const double achieved = 8.0 * static_cast<double>(target.end) /
                            (static_cast<double>(plan.width) * static_cast<double>(plan.height));
    if (top > 0 && achieved > top && sink)
        sink(o.output_path + ": " + number(achieved) + " bits per pixel, above the requested " + number(top) +
             ": the rate is below what the headers and smallest layers need");
    return {};
}

} // namespace kelpie::codec
