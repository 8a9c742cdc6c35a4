/*
 * Turns command-line arguments for the compress and expand tools into option structs, checks them,
 * supplies the usage texts, and turns option structs back into argument lists. Each tool has two
 * tables of option_spec entries: dash options, whose value is the next argument, and Name=value
 * attributes. walk goes through the arguments, finds each one's entry, rejects repeats and calls
 * the entry's setter; check_compress then checks rules that span several options. to_arguments
 * goes the other way, and exact() prints doubles as the shortest text that parses back to the same
 * value.
 */
#include "codec/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>

namespace kelpie::codec {

using std::string_view;

// Returns the text from the last dot, dot included, in lower case, so "dir/IMG.RAWL" gives
// ".rawl". It is empty when there is no dot, or when the last dot lies in a directory name as in
// "a.b/c", where the dot at 1 comes before the slash at 3. "file." gives ".".
std::string file_extension(string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == string_view::npos || (slash != string_view::npos && dot < slash))
        return {};
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

// Parsers for one value; each returns an error text or an empty string.
template <class Int> std::string parse_integer(string_view text, Int lo, Int hi, Int& out) {
    Int value{};
    // from_chars must use the whole text, so "12x", "" and "+5" all fail. A value too big for Int
    // also fails here, with the "not an integer" text. `out` is left untouched on any failure.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return "\"" + std::string(text) + "\" is not an integer";
    if (value < lo || value > hi)
        return std::string(text) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi);
    out = value;
    return {};
}

std::string parse_positive_real(string_view text, double& out) {
    double value = 0;
    // from_chars also reads "inf" and "nan". Those pass this test and are then rejected by the
    // isfinite check below.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return "\"" + std::string(text) + "\" is not a number";
    if (!std::isfinite(value) || value <= 0)
        return std::string(text) + " is not a positive number";
    out = value;
    return {};
}

std::string parse_yes_no(string_view text, bool& out) {
    if (text == "yes")
        out = true;
    else if (text == "no")
        out = false;
    else
        return "\"" + std::string(text) + "\" is neither yes nor no";
    return {};
}

// "{a,b}" with both integers in [lo, hi].
template <class Int> std::string parse_pair(string_view text, Int lo, Int hi, Int& first, Int& second) {
    // Five characters is the shortest possible pair, "{1,2}". Only the first comma splits, so
    // "{1,2,3}" leaves "2,3" as the second part, and that fails as an integer.
    const auto comma = text.find(',');
    if (text.size() < 5 || text.front() != '{' || text.back() != '}' || comma == string_view::npos)
        return "\"" + std::string(text) + "\" is not of the form {a,b}";
    // The first part runs from after '{' up to the comma. The second runs from after the comma to
    // just before '}'.
    if (auto e = parse_integer(text.substr(1, comma - 1), lo, hi, first); !e.empty())
        return e;
    return parse_integer(text.substr(comma + 1, text.size() - comma - 2), lo, hi, second);
}

// "{top,left},{height,width}": fractions of the image, the rectangle inside it and not empty.
std::string parse_region(string_view text, std::optional<std::array<double, 4>>& out) {
    // Eleven characters is the shortest possible form, "{0,0},{1,1}". The split is at the first
    // "},{", and each half is then split at its first comma.
    const auto middle = text.find("},{");
    if (text.size() < 11 || text.front() != '{' || text.back() != '}' || middle == string_view::npos)
        return "\"" + std::string(text) + "\" is not of the form {top,left},{height,width}";
    std::array<double, 4> f{};
    const string_view halves[2] = {text.substr(1, middle - 1),
                                   text.substr(middle + 3, text.size() - middle - 4)};
    for (int h = 0; h < 2; ++h) {
        const auto comma = halves[h].find(',');
        if (comma == string_view::npos)
            return "\"" + std::string(text) + "\" is not of the form {top,left},{height,width}";
        const string_view parts[2] = {halves[h].substr(0, comma), halves[h].substr(comma + 1)};
        for (int k = 0; k < 2; ++k) {
            // Fills f in the order top, left, height, width, so index 2*h+k gives f[0]=top,
            // f[1]=left, f[2]=height, f[3]=width.
            double& value = f[static_cast<std::size_t>(2 * h + k)];
            const auto [end, ec] = std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), value);
            if (ec != std::errc() || end != parts[k].data() + parts[k].size() || !std::isfinite(value))
                return "\"" + std::string(parts[k]) + "\" is not a number";
        }
    }
    // A little slack: fractions printed from whole pixel counts may round just past 1.
    constexpr double slack = 1e-9;
    // The start must be at least 0 and the size above 0, and start plus size may pass 1 by no more
    // than the slack. So {0.5,0},{0.5,1} is accepted and {0.6,0},{0.5,1} is not.
    if (f[0] < 0 || f[1] < 0 || f[2] <= 0 || f[3] <= 0 || f[0] + f[2] > 1 + slack || f[1] + f[3] > 1 + slack)
        return "\"" + std::string(text) + "\" does not lie inside the image (fractions 0 to 1, size above 0)";
    out = f;
    return {};
}

std::string parse_rotation(string_view text, int& degrees) {
    // The range check runs before the multiple-of-90 check, so only -270, -180, -90, 0, 90, 180
    // and 270 pass. 360 fails as out of range.
    if (auto e = parse_integer(text, -270, 270, degrees); !e.empty())
        return e;
    if (degrees % 90 != 0)
        return std::string(text) + " is not a multiple of 90";
    return {};
}

// One table entry per option: the name as written, whether it takes a value, and the setter.
template <class Options> struct option_spec {
    string_view name;
    bool takes_value;
    std::function<std::string(string_view, Options&)> apply;
};

// Walks the arguments. Dash options take their value from the next argument; attributes are
// Name=value in one argument. Returns an error text or an empty string.
template <class Options>
std::string walk(std::span<const std::string> args, const std::vector<option_spec<Options>>& dash,
                 const std::vector<option_spec<Options>>& attributes, Options& out) {
    // Repeats are found by the name as written, so "-i a -i b" fails. An attribute counts by its
    // text before '=', so "Clayers=1 Clayers=2" fails too.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const string_view arg = args[i];
        const option_spec<Options>* spec = nullptr;
        string_view value;
        std::string name;
        // Any argument starting with '-' is looked up only among the dash options. "-x=1" is
        // therefore an unrecognised option, not an attribute.
        if (!arg.empty() && arg.front() == '-') {
            name = std::string(arg);
            for (const auto& s : dash)
                if (s.name == arg)
                    spec = &s;
            if (!spec)
                return "unrecognised option " + name;
            // The value is always the next argument, even one that itself starts with '-', so "-i
            // -o" sets the input path to "-o".
            if (spec->takes_value) {
                if (i + 1 >= args.size())
                    return name + " needs a value";
                value = args[++i];
            }
        } else if (const auto eq = arg.find('='); eq != string_view::npos) {
            name = std::string(arg.substr(0, eq));
            // "Sdims=" gives the setter an empty value, and the setter decides whether that is an
            // error.
            value = arg.substr(eq + 1);
            for (const auto& s : attributes)
                if (s.name == name)
                    spec = &s;
            if (!spec)
                return "unrecognised attribute " + std::string(arg);
        } else {
            return "unexpected argument \"" + std::string(arg) + "\"";
        }
        // The name is recorded before the setter runs, so a name given a second time is rejected
        // even when its first value was accepted.
        if (!seen.insert(name).second)
            return name + " is given twice";
        // Setter errors get the option name in front, as in "Clayers: 0 is outside 1..100". walk
        // stops at the first error, so later arguments are not checked.
        if (auto e = spec->apply(value, out); !e.empty())
            return name + ": " + e;
    }
    return {};
}

// Builds a table entry that takes no value and sets its bool to true. Giving the flag a second
// time is stopped by walk's repeat check.
template <class Options> option_spec<Options> flag(string_view name, bool Options::*member) {
    return {name, false, [member](string_view, Options& o) {
                o.*member = true;
                return std::string();
            }};
}

// Builds a table entry that stores its value as a path and rejects an empty value, such as ""
// given after -i.
template <class Options> option_spec<Options> text(string_view name, std::string Options::*member) {
    return {name, true, [member](string_view v, Options& o) {
                if (v.empty())
                    return std::string("empty file name");
                o.*member = std::string(v);
                return std::string();
            }};
}

// Builds a table entry for an int with an inclusive range, using parse_integer.
template <class Options>
option_spec<Options> integer(string_view name, int Options::*member, int lo, int hi) {
    return {name, true,
            [member, lo, hi](string_view v, Options& o) { return parse_integer(v, lo, hi, o.*member); }};
}

// Checks run in a fixed order and the first failure is returned; with -h none are made. The rate
// check lets one or two rates pass for any Clayers, while three or more must match the layer count
// exactly.
std::string check_compress(compress_options& o) {
    if (o.help)
        return {};
    if (o.input_path.empty())
        return "no input file (-i)";
    if (o.output_path.empty())
        return "no output file (-o)";
    if (const auto ext = file_extension(o.input_path); ext != ".rawl" && ext != ".raw")
        return o.input_path + ": input must be a .rawl (little-endian) or .raw (big-endian) image";
    if (file_extension(o.output_path) != ".jp2")
        return o.output_path + ": output must be a .jp2 file";
    if (o.rows == 0 || o.cols == 0)
        return "Sdims={rows,cols} is required for raw input";
    // Dividing instead of multiplying keeps rows*cols from overflowing. cols is nonzero here
    // because of the check just above.
    if (o.rows > max_image_samples / o.cols)
        return "Sdims={" + std::to_string(o.rows) + "," + std::to_string(o.cols) + "}: image too large";
    if (o.precision > max_precision)
        return "Sprecision=" + std::to_string(o.precision) + ": at most " + std::to_string(max_precision) +
               " bits per sample can be coded";
    // The reversible limit is tested only after the general precision limit has passed, so a
    // too-high precision always gets the general message.
    if (o.reversible && o.precision > max_reversible_precision)
        return "Sprecision=" + std::to_string(o.precision) +
               " with Creversible=yes: the reversible transform is lossless only up to " +
               std::to_string(max_reversible_precision) + " bits per sample";
    // The conversions always send two rates, also with one layer: that layer takes the higher.
    if (o.rates.size() > 2 && o.rates.size() != static_cast<std::size_t>(o.layers))
        return "-rate gives " + std::to_string(o.rates.size()) +
               " rates for Clayers=" + std::to_string(o.layers) +
               ": give one rate, two (first layer and whole file) or one per layer";
    return {};
}

} // namespace

// The result holds either the options or an error text, never both. walk's errors come first, and
// check_compress runs only when walk succeeds.
parse_result<compress_options> parse_compress_arguments(std::span<const std::string> args) {
    using O = compress_options;
    const std::vector<option_spec<O>> dash = {
        text<O>("-i", &O::input_path),
        text<O>("-o", &O::output_path),
        {"-rate", true,
         [](string_view v, O& o) {
             // The value is split at commas and each piece must be a positive finite number.
             // "1,,2" fails on its empty middle piece, and a trailing comma fails on its empty
             // last piece.
             o.rates.clear();
             while (true) {
                 const auto comma = v.find(',');
                 double r = 0;
                 if (auto e = parse_positive_real(v.substr(0, comma), r); !e.empty())
                     return e;
                 o.rates.push_back(r);
                 if (comma == string_view::npos)
                     break;
                 v.remove_prefix(comma + 1);
             }
             // Rates are kept in ascending order, so "2,0.5" is stored as {0.5, 2} whatever order
             // they were given in.
             std::sort(o.rates.begin(), o.rates.end());
             return std::string();
         }},
        {"-rotate", true, [](string_view v, O& o) { return parse_rotation(v, o.rotate_degrees); }},
        flag<O>("-precise", &O::precise),
        flag<O>("-no_weights", &O::no_weights),
        {"-flush_period", true,
         [](string_view v, O& o) { return parse_integer<std::int64_t>(v, 1, INT64_MAX, o.flush_period); }},
        integer<O>("-num_threads", &O::threads, 1, 1024),
        flag<O>("-h", &O::help),
    };
    // Sdims is read as rows then cols, each from 1 to UINT32_MAX. Their product is limited later
    // in check_compress.
    const std::vector<option_spec<O>> attributes = {
        {"Sdims", true,
         [](string_view v, O& o) { return parse_pair<std::int64_t>(v, 1, UINT32_MAX, o.rows, o.cols); }},
        integer<O>("Sprecision", &O::precision, 1, 38),
        {"Ssigned", true, [](string_view v, O& o) { return parse_yes_no(v, o.is_signed); }},
        {"Qstep", true,
         [](string_view v, O& o) {
             // qstep is set only when parsing succeeds, so a bad Qstep leaves it empty while the
             // error is returned.
             double q = 0;
             auto e = parse_positive_real(v, q);
             if (e.empty())
                 o.qstep = q;
             return e;
         }},
        integer<O>("Clayers", &O::layers, 1, 100),
        integer<O>("Clevels", &O::levels, 0, 32),
        {"Cblk", true,
         [](string_view v, O& o) {
             // Both sides must be 4 to 1024 and powers of two, by the n & (n-1) test, and together
             // hold at most 4096 samples. {64,64} and {1024,4} pass; {128,64}, with 8192 samples,
             // does not.
             if (auto e = parse_pair(v, 4, 1024, o.cblk_height, o.cblk_width); !e.empty())
                 return e;
             const auto pow2 = [](int n) { return (n & (n - 1)) == 0; };
             if (!pow2(o.cblk_height) || !pow2(o.cblk_width) || o.cblk_height * o.cblk_width > 4096)
                 return std::string("code-block sides must be powers of two with at most 4096 samples");
             return std::string();
         }},
        {"Corder", true,
         [](string_view v, O& o) {
             // Names must match exactly in upper case, so "lrcp" is rejected.
             static const std::map<string_view, progression_order> orders = {
                 {"LRCP", progression_order::lrcp},
                 {"RLCP", progression_order::rlcp},
                 {"RPCL", progression_order::rpcl},
                 {"PCRL", progression_order::pcrl},
                 {"CPRL", progression_order::cprl}};
             const auto it = orders.find(v);
             if (it == orders.end())
                 return "\"" + std::string(v) + "\" is not a progression order";
             o.order = it->second;
             return std::string();
         }},
        {"Creversible", true, [](string_view v, O& o) { return parse_yes_no(v, o.reversible); }},
        {"ORGgen_plt", true, [](string_view v, O& o) { return parse_yes_no(v, o.plt); }},
        {"Stiles", true,
         [](string_view v, O& o) {
             // Stiles is read as height then width, the reverse of encode_settings' field order.
             return parse_pair<std::int64_t>(v, 1, UINT32_MAX, o.tile_height, o.tile_width);
         }},
    };
    compress_options out;
    std::string error = walk(args, dash, attributes, out);
    if (error.empty())
        error = check_compress(out);
    if (!error.empty())
        return {std::nullopt, error};
    return {out, {}};
}

// The attribute table is empty, so any Name=value argument is reported as an unrecognised
// attribute.
parse_result<expand_options> parse_expand_arguments(std::span<const std::string> args) {
    using O = expand_options;
    const std::vector<option_spec<O>> dash = {
        text<O>("-i", &O::input_path),
        text<O>("-o", &O::output_path),
        {"-rotate", true, [](string_view v, O& o) { return parse_rotation(v, o.rotate_degrees); }},
        integer<O>("-reduce", &O::reduce, 0, 32),
        {"-region", true, [](string_view v, O& o) { return parse_region(v, o.region); }},
        flag<O>("-precise", &O::precise),
        flag<O>("-flush_tiles", &O::flush_tiles),
        integer<O>("-num_threads", &O::threads, 1, 1024),
        flag<O>("-h", &O::help),
    };
    expand_options out;
    std::string error = walk<O>(args, dash, {}, out);
    // With -h, the path and extension checks are skipped. The extension is worked out before the
    // empty-path checks, but it is used only after they pass.
    if (error.empty() && !out.help) {
        const auto ext = file_extension(out.output_path);
        if (out.input_path.empty())
            error = "no input file (-i)";
        else if (out.output_path.empty())
            error = "no output file (-o)";
        else if (ext != ".rawl" && ext != ".raw" && ext != ".bmp")
            error = out.output_path + ": output must be a .rawl, .raw or .bmp file";
    }
    if (!error.empty())
        return {std::nullopt, error};
    return {out, {}};
}

std::string compress_usage() {
    return R"(Usage: kdu_compress -i IMAGE.rawl -o FILE.jp2 Sdims={rows,cols} [options] [attributes]
Encodes a headerless raw image (.rawl little-endian, .raw big-endian; ceil(Sprecision/8) bytes
per sample, two's complement when Ssigned=yes) as a one-component greyscale JP2 file.
Options:
  -i FILE            raw input image
  -o FILE            JP2 output; written under a temporary name and renamed when complete
  -rate R[,R...]     bits per pixel: one rate caps the file; two give the first layer's and the
                     whole file's rate (layers between spaced logarithmically); or one per layer
  -rotate DEG        turn the image clockwise by DEG (a multiple of 90) before coding
  -precise           accepted; the 9/7 transform always runs in floating point
  -no_weights        accepted; no visual weighting is applied
  -flush_period N    accepted; the codestream is written in one go
  -num_threads N     worker threads (default: OPJ_NUM_THREADS, else every core)
  -h                 this text
The image is read and coded one tile at a time; after each tile a line "kdu_compress: tile K of N
done" goes to standard error.
Attributes:
  Sdims={rows,cols}  raw image size (required)      Sprecision=N  bits per sample, 1-31 (8)
  Ssigned=yes|no     signed samples (no)            Qstep=Q       base step, relative (2^-N)
  Clayers=N          quality layers, 1-100 (1)      Clevels=N     wavelet levels, 0-32 (5)
  Cblk={h,w}         code-block size ({64,64})      Corder=LRCP|RLCP|RPCL|PCRL|CPRL (LRCP)
  Creversible=yes|no 5/3 reversible transform, up to 24 bits (no: 9/7)
  ORGgen_plt=yes|no  write PLT markers (no)
  Stiles={h,w}       tiles of the coded image (default: one tile, or for a large image tiles of
                     whole columns, the full height high and about 8 Msamples each)
)";
}

std::string expand_usage() {
    return R"(Usage: kdu_expand -i FILE.jp2 -o OUTPUT [options]
Decodes a greyscale JP2 file (or raw codestream) to a headerless raw image (.rawl little-endian,
.raw big-endian; ceil(precision/8) bytes per sample, sign-extended for signed data) or to an
8-bit greyscale .bmp of the image as stored.
Options:
  -i FILE          JP2 input
  -o FILE          .rawl, .raw or .bmp output; written under a temporary name, renamed when complete
  -rotate DEG      turn the decoded image clockwise by DEG (a multiple of 90) before writing
  -reduce N        discard N resolution levels (1/2^N size)
  -region {T,L},{H,W}  decode only this part: top, left, height and width as fractions of the
                   image as stored (before -rotate); only the code-blocks it needs are read
  -precise         accepted; decoding always keeps full precision
  -flush_tiles     raw output of the whole image: write it under its own name and flush it before each
                   tile's progress line, so that another program can read each tile as it is done
  -num_threads N   worker threads (default: OPJ_NUM_THREADS, else every core)
  -h               this text
Raw output of the whole image is decoded and written one tile at a time; after each tile a line
"kdu_expand: tile K of N done" goes to standard error.
)";
}

namespace {

// The shortest text that reads back as the same double.
std::string exact(double v) {
    // The buffer is big enough for the shortest form of any double. If to_chars still fails, "nan"
    // is returned.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string pair_text(std::int64_t a, std::int64_t b) {
    return "{" + std::to_string(a) + "," + std::to_string(b) + "}";
}

// CPRL, and any value outside the enum, leave the switch and reach the return after it.
const char* order_name(progression_order o) {
    switch (o) {
    case progression_order::lrcp:
        return "LRCP";
    case progression_order::rlcp:
        return "RLCP";
    case progression_order::rpcl:
        return "RPCL";
    case progression_order::pcrl:
        return "PCRL";
    case progression_order::cprl:
        break;
    }
    return "CPRL";
}

} // namespace

// Dash options come first, then attributes, with -h last. Sprecision, Ssigned, Clayers, Clevels,
// Cblk and Corder are always written; the rest only when they differ from zero, empty or false.
std::vector<std::string> to_arguments(const compress_options& o) {
    std::vector<std::string> a;
    const auto add = [&a](std::initializer_list<std::string> items) { a.insert(a.end(), items); };
    if (!o.input_path.empty())
        add({"-i", o.input_path});
    if (!o.output_path.empty())
        add({"-o", o.output_path});
    // Rates are joined with commas in the order stored, which after parsing is ascending.
    if (!o.rates.empty()) {
        std::string rates;
        for (const double r : o.rates)
            rates += (rates.empty() ? "" : ",") + exact(r);
        add({"-rate", rates});
    }
    if (o.rotate_degrees != 0)
        add({"-rotate", std::to_string(o.rotate_degrees)});
    if (o.precise)
        add({"-precise"});
    if (o.no_weights)
        add({"-no_weights"});
    if (o.flush_period > 0)
        add({"-flush_period", std::to_string(o.flush_period)});
    if (o.threads > 0)
        add({"-num_threads", std::to_string(o.threads)});
    // If either side is nonzero, both are written as one {rows,cols} attribute.
    if (o.rows > 0 || o.cols > 0)
        add({"Sdims=" + pair_text(o.rows, o.cols)});
    add({"Sprecision=" + std::to_string(o.precision),
         std::string("Ssigned=") + (o.is_signed ? "yes" : "no")});
    // qstep is optional and is written only when set, using exact() so the value reads back
    // unchanged.
    if (o.qstep)
        add({"Qstep=" + exact(*o.qstep)});
    add({"Clayers=" + std::to_string(o.layers), "Clevels=" + std::to_string(o.levels),
         "Cblk=" + pair_text(o.cblk_height, o.cblk_width), std::string("Corder=") + order_name(o.order)});
    if (o.reversible)
        add({"Creversible=yes"});
    if (o.plt)
        add({"ORGgen_plt=yes"});
    if (o.tile_height > 0 || o.tile_width > 0)
        add({"Stiles=" + pair_text(o.tile_height, o.tile_width)});
    if (o.help)
        add({"-h"});
    return a;
}

// Writes only what is set, in the same dash-option layout that parse_expand_arguments reads.
std::vector<std::string> to_arguments(const expand_options& o) {
    std::vector<std::string> a;
    const auto add = [&a](std::initializer_list<std::string> items) { a.insert(a.end(), items); };
    if (!o.input_path.empty())
        add({"-i", o.input_path});
    if (!o.output_path.empty())
        add({"-o", o.output_path});
    if (o.rotate_degrees != 0)
        add({"-rotate", std::to_string(o.rotate_degrees)});
    if (o.reduce != 0)
        add({"-reduce", std::to_string(o.reduce)});
    // The region is written as four exact numbers in parse_region's {top,left},{height,width}
    // layout, so the same fractions read back.
    if (o.region) {
        const auto& r = *o.region;
        add({"-region",
             "{" + exact(r[0]) + "," + exact(r[1]) + "},{" + exact(r[2]) + "," + exact(r[3]) + "}"});
    }
    if (o.precise)
        add({"-precise"});
    if (o.flush_tiles)
        add({"-flush_tiles"});
    if (o.threads > 0)
        add({"-num_threads", std::to_string(o.threads)});
    if (o.help)
        add({"-h"});
    return a;
}

} // namespace kelpie::codec
