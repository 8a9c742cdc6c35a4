// Command-line parsing: the exact lines the conversions send, and everything that must be refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/expand.h"
#include "codec/options.h"

namespace kelpie::codec {
namespace {

// Splits like a POSIX shell for the subset the conversions use: blanks separate, double quotes group.
std::vector<std::string> split(const std::string& line) {
    // in_word marks that a word has started even if it is still empty, so "" yields one empty
    // argument; runs of blanks yield nothing.
    std::vector<std::string> out;
    std::string cur;
    bool in_word = false, quoted = false;
    for (const char c : line) {
        // The quote characters themselves are dropped. A blank between quotes stays in the word.
        // There is no escape handling.
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word)
                out.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word)
        out.push_back(cur);
    return out;
}

// The double blanks and the descending rates are kept as written. The Qstep here is exactly 2^-16.
constexpr const char* kSystemLine =
    "-i \"segy.rawl\"  -o  \"LINE1.jp2\"  -rate  1.60000002384186,0.160000002384186 Clayers=10 Clevels=6 "
    "Sprecision=16 Qstep=1.52587890625E-05 Sdims={1200,4000} -precise  -no_weights Cblk={64,64}  Ssigned=yes "
    "  "
    "ORGgen_plt=yes -flush_period 1024 Corder=RPCL  -rotate -90";

TEST(CompressOptions, TheConversionsLineParsesIntoEveryField) {
    const auto args = split(kSystemLine);
    const auto r = parse_compress_arguments(args);
    ASSERT_TRUE(r.options) << r.error;
    const compress_options& o = *r.options;
    EXPECT_EQ(o.input_path, "segy.rawl");
    EXPECT_EQ(o.output_path, "LINE1.jp2");
    ASSERT_EQ(o.rates.size(), 2u);
    // The rates arrive as 1.6 then 0.16 in the line; the parser must reorder them.
    EXPECT_DOUBLE_EQ(o.rates[0], 0.160000002384186); // sorted: first layer, then whole file
    EXPECT_DOUBLE_EQ(o.rates[1], 1.60000002384186);
    EXPECT_EQ(o.layers, 10);
    EXPECT_EQ(o.levels, 6);
    EXPECT_EQ(o.precision, 16);
    ASSERT_TRUE(o.qstep);
    EXPECT_DOUBLE_EQ(*o.qstep, std::ldexp(1.0, -16));
    // The first Sdims value is rows, the second cols.
    EXPECT_EQ(o.rows, 1200);
    EXPECT_EQ(o.cols, 4000);
    EXPECT_TRUE(o.precise);
    EXPECT_TRUE(o.no_weights);
    EXPECT_EQ(o.cblk_height, 64);
    EXPECT_EQ(o.cblk_width, 64);
    EXPECT_TRUE(o.is_signed);
    EXPECT_TRUE(o.plt);
    EXPECT_EQ(o.flush_period, 1024);
    EXPECT_EQ(o.order, progression_order::rpcl);
    EXPECT_EQ(o.rotate_degrees, -90);
    EXPECT_FALSE(o.reversible);
}

// Each line's Qstep is 2^-precision. Only the first line gives Creversible=yes, so the second must
// default to irreversible.
TEST(CompressOptions, VariantsOfTheConversionsLine) {
    struct variant {
        const char* line;
        bool reversible;
        bool is_signed;
    };
    const variant variants[] = {
        {"-i \"segy.rawl\"  -o  \"L.jp2\"  -rate  2.1,0.21 Clayers=1 Clevels=6 Sprecision=21 "
         "Qstep=4.76837158203125E-07 "
         "Sdims={3,5} -precise  -no_weights Cblk={64,64}  Ssigned=no   ORGgen_plt=yes -flush_period 1024 "
         "Corder=RPCL "
         "Creversible=yes   -rotate -90",
         true, false},
        {"-i \"segy.rawl\"  -o  \"L.jp2\"  -rate  0.8,0.08 Clayers=10 Clevels=6 Sprecision=8 "
         "Qstep=0.00390625 Sdims={3,5} "
         "-precise  -no_weights Cblk={64,64}  Ssigned=yes   ORGgen_plt=yes -flush_period 1024 Corder=RPCL  "
         "-rotate -90",
         false, true},
    };
    for (const auto& v : variants) {
        const auto r = parse_compress_arguments(split(v.line));
        ASSERT_TRUE(r.options) << v.line << ": " << r.error;
        EXPECT_EQ(r.options->reversible, v.reversible) << v.line;
        EXPECT_EQ(r.options->is_signed, v.is_signed) << v.line;
    }
}

TEST(CompressOptions, RefusesWhatItDoesNotUnderstand) {
    // The trailing blank lets each bad fragment be appended as a separate argument.
    const std::string ok = "-i a.rawl -o b.jp2 Sdims={4,4} ";
    struct bad {
        std::string line;
        const char* reason; // expected in the message
    };
    const bad cases[] = {
        {ok + "-fast", "unrecognised option -fast"},
        {ok + "Cprecincts={64,64}", "unrecognised attribute"},
        {ok + "stray", "unexpected argument"},
        {ok + "-rate", "-rate needs a value"},
        {ok + "-rate 1,x", "not a number"},
        {ok + "-rate -1", "not a positive number"},
        {ok + "Clayers=2 -rate 3,2,1", "-rate gives 3 rates for Clayers=2"},
        {ok + "Clayers=5 -rate 4,3,2", "one per layer"},
        {ok + "-rate 4,3,2", "one per layer"},
        {ok + "Clevels=33", "outside 0..32"},
        {ok + "Clayers=101", "outside 1..100"},
        {ok + "Clayers=2.5", "not an integer"},
        {ok + "Ssigned=maybe", "neither yes nor no"},
        {ok + "Sprecision=32", "at most 31 bits"},
        {ok + "Sprecision=25 Creversible=yes", "lossless only up to 24 bits"},
        {ok + "Cblk={64,128}", "at most 4096"},
        {ok + "Cblk={48,48}", "powers of two"},
        {ok + "Cblk=64", "form {a,b}"},
        {ok + "Corder=XYZ", "not a progression order"},
        {ok + "-rotate 45", "not a multiple of 90"},
        {ok + "Clevels=6 Clevels=5", "given twice"},
        {ok + "Stiles={0,64}", "outside 1.."},
        {ok + "Stiles=64", "form {a,b}"},
        {"-o b.jp2 Sdims={4,4}", "no input file"},
        {"-i a.rawl Sdims={4,4}", "no output file"},
        {"-i a.rawl -o b.jp2", "Sdims={rows,cols} is required"},
        {"-i a.pgm -o b.jp2 Sdims={4,4}", "input must be a .rawl"},
        {"-i a.rawl -o b.j2c Sdims={4,4}", "output must be a .jp2"},
        {"-i a.rawl -o b.jp2 Sdims={0,4}", "outside 1.."},
        {"-i a.rawl -o b.jp2 Sdims={4294967295,4294967295}", "image too large"},
    };
    // Each line must fail, and its message must contain the expected reason as a substring.
    for (const auto& c : cases) {
        const auto r = parse_compress_arguments(split(c.line));
        EXPECT_FALSE(r.options) << c.line;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.line << " gave: " << r.error;
    }
}

TEST(CompressOptions, HelpAndDefaults) {
    // -h alone parses, even without paths or Sdims.
    auto r = parse_compress_arguments(split("-h"));
    ASSERT_TRUE(r.options);
    EXPECT_TRUE(r.options->help);
    EXPECT_NE(compress_usage().find("Sdims={rows,cols}"), std::string::npos);

    // Extension checks ignore case, and .raw is accepted alongside .rawl.
    r = parse_compress_arguments(split("-i x.RAW -o y.JP2 Sdims={2,3}"));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->precision, 8);
    EXPECT_FALSE(r.options->is_signed);
    EXPECT_EQ(r.options->layers, 1);
    EXPECT_EQ(r.options->levels, 5);
    EXPECT_EQ(r.options->order, progression_order::lrcp);
    EXPECT_TRUE(r.options->rates.empty());
    EXPECT_EQ(r.options->threads, 0);
}

// A .rawl output with -rotate and -precise; the second line checks .bmp output and -reduce, and
// that rotation defaults to 0.
TEST(ExpandOptions, TheConversionsLinesParse) {
    auto r = parse_expand_arguments(split("-i \"X.jp2\" -o exp.rawl -rotate 90 -precise"));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->input_path, "X.jp2");
    EXPECT_EQ(r.options->output_path, "exp.rawl");
    EXPECT_EQ(r.options->rotate_degrees, 90);
    EXPECT_TRUE(r.options->precise);
    EXPECT_EQ(r.options->reduce, 0);

    r = parse_expand_arguments(split("-i \"X.jp2\" -o \"X.bmp\" -reduce 2"));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->output_path, "X.bmp");
    EXPECT_EQ(r.options->reduce, 2);
    EXPECT_EQ(r.options->rotate_degrees, 0);
}

// Regions are fractions of the stored image; the engine prints whole pixel counts over the size, and
// must get exactly those pixels back.
TEST(ExpandOptions, RegionsAreFractionsOfTheImage) {
    // The region is {top,left},{height,width}. On a 64-wide, 96-high image, left 0.25 and width
    // 0.5 give x 16 and width 32, while top 0 and height 1 give all 96 rows.
    const auto r = parse_expand_arguments(split("-i a.jp2 -o b.rawl -region {0,0.25},{1,0.5} -rotate 90"));
    ASSERT_TRUE(r.options) << r.error;
    ASSERT_TRUE(r.options->region);
    EXPECT_EQ(*r.options->region, (std::array<double, 4>{0, 0.25, 1, 0.5}));
    EXPECT_EQ(region_pixels(*r.options->region, 64, 96), (rect{16, 0, 32, 96}));
    // Every column range of a 66,118-column image survives printing as fractions with 17 digits.
    const std::int64_t width = 66118;
    for (const std::int64_t first :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{33333}, width - 100, width - 1}) {
        for (const std::int64_t count : {std::int64_t{1}, std::int64_t{100}}) {
            // Skips a range that would run past the edge, such as starting at width - 1 with count
            // 100.
            if (first + count > width)
                continue;
            char text[128];
            std::snprintf(text, sizeof text, "{0,%.17g},{1,%.17g}", static_cast<double>(first) / width,
                          static_cast<double>(count) / width);
            const auto p = parse_expand_arguments(split(std::string("-i a.jp2 -o b.rawl -region ") + text));
            ASSERT_TRUE(p.options) << text << ": " << p.error;
            EXPECT_EQ(region_pixels(*p.options->region, width, 4000), (rect{first, 0, count, 4000})) << text;
        }
    }
    // Anything that rounds to nothing still gets one pixel.
    EXPECT_EQ(region_pixels({0.999, 0.999, 0.0001, 0.0001}, 64, 96), (rect{63, 95, 1, 1}));
}

TEST(ExpandOptions, RefusesWhatItDoesNotUnderstand) {
    // Regions must lie inside: top 0.5 plus height 0.6 passes 1, and a zero height is refused as
    // well.
    const std::pair<const char*, const char*> cases[] = {
        {"-i a.jp2 -o b.rawl -layers 3", "unrecognised option -layers"},
        {"-i a.jp2 -o b.rawl Sprecision=8", "unrecognised attribute"},
        {"-i a.jp2 -o b.tif", "output must be a .rawl, .raw or .bmp"},
        {"-i a.jp2 -o b.rawl -reduce", "-reduce needs a value"},
        {"-i a.jp2 -o b.rawl -reduce -1", "outside 0..32"},
        {"-i a.jp2 -o b.rawl -rotate 30", "not a multiple of 90"},
        {"-o b.rawl", "no input file"},
        {"-i a.jp2", "no output file"},
        {"-i a.jp2 -o b.rawl -region {0,0},{1,1.5}", "does not lie inside the image"},
        {"-i a.jp2 -o b.rawl -region {0.5,0},{0.6,1}", "does not lie inside the image"},
        {"-i a.jp2 -o b.rawl -region {0,-0.1},{1,0.5}", "does not lie inside the image"},
        {"-i a.jp2 -o b.rawl -region {0,0},{0,1}", "does not lie inside the image"},
        {"-i a.jp2 -o b.rawl -region {0,0},{nan,1}", "not a number"},
        {"-i a.jp2 -o b.rawl -region {0,x},{1,1}", "not a number"},
        {"-i a.jp2 -o b.rawl -region {0,0,1,1}", "form {top,left},{height,width}"},
        {"-i a.jp2 -o b.rawl -region {0,0},{1}", "form {top,left},{height,width}"},
    };
    for (const auto& [line, reason] : cases) {
        const auto r = parse_expand_arguments(split(line));
        EXPECT_FALSE(r.options) << line;
        EXPECT_NE(r.error.find(reason), std::string::npos) << line << " gave: " << r.error;
    }
}

// Options written back as arguments parse to the same options, both ways round: from the lines the
// conversions send, and from values no line has written yet.
TEST(Arguments, OptionsAndArgumentsRoundTrip) {
    // The second line adds the largest tile width allowed by the 4294967295 test case, plus thread
    // count and reversible; "-h" must round-trip too.
    const std::string compress_lines[] = {
        kSystemLine,
        std::string(kSystemLine) + " Creversible=yes Stiles={4294967295,40} -num_threads 2",
        "-i a.raw -o b.jp2 Sdims={1,1} Sprecision=31 Ssigned=no Clevels=0 Cblk={4,1024} Corder=CPRL",
        "-h",
    };
    for (const std::string& line : compress_lines) {
        const auto first = parse_compress_arguments(split(line));
        ASSERT_TRUE(first.options) << line << ": " << first.error;
        // Parse, write, parse again: the options must match, and writing them again must reproduce
        // the same argument vector.
        const std::vector<std::string> written = to_arguments(*first.options);
        const auto again = parse_compress_arguments(written);
        ASSERT_TRUE(again.options) << line << ": " << again.error;
        EXPECT_EQ(*again.options, *first.options) << line;
        EXPECT_EQ(to_arguments(*again.options), written) << line;
    }
    compress_options c;
    c.input_path = "in put.rawl"; // a blank inside one argument stays one argument
    // An output path beginning with a dash must still come back as the output path, not as an
    // option.
    c.output_path = "-odd.jp2";
    // Exact equality below means values such as 1/3 must be written with enough digits to parse
    // back bit for bit.
    c.rates = {0.1, 1.0 / 3.0, 2.6000000238418579};
    c.layers = 3;
    c.rows = 3;
    c.cols = 5;
    c.precision = 24;
    c.is_signed = true;
    c.qstep = std::ldexp(1.0, -24);
    c.reversible = true;
    c.rotate_degrees = -90;
    c.flush_period = 7;
    const auto parsed = parse_compress_arguments(to_arguments(c));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(*parsed.options, c);

    // Covers quoted paths, a region printed with 17 digits, -flush_tiles, and a .bmp output with
    // -reduce and -num_threads.
    const std::string expand_lines[] = {
        "-i \"NAME.jp2\" -o exp.rawl -rotate 90 -precise",
        "-i input.jp2 -o exp.rawl -rotate 90 -precise -region "
        "{0,0.10000000000000001},{1,0.20000000000000001} "
        "-flush_tiles",
        "-i \"NAME.jp2\" -o \"NAME.bmp\" -reduce 3 -num_threads 1",
    };
    for (const std::string& line : expand_lines) {
        const auto first = parse_expand_arguments(split(line));
        ASSERT_TRUE(first.options) << line << ": " << first.error;
        const auto again = parse_expand_arguments(to_arguments(*first.options));
        ASSERT_TRUE(again.options) << line << ": " << again.error;
        EXPECT_EQ(*again.options, *first.options) << line;
    }
    expand_options e;
    e.input_path = "input.jp2";
    e.output_path = "exp.rawl";
    // A third of the width must also survive writing and parsing exactly.
    e.region = std::array<double, 4>{0.0, 1.0 / 3.0, 1.0, 0.1};
    const auto parsed_e = parse_expand_arguments(to_arguments(e));
    ASSERT_TRUE(parsed_e.options) << parsed_e.error;
    EXPECT_EQ(*parsed_e.options, e);
}

TEST(LayerRates, TwoRatesSpanTheLayersLogarithmically) {
    const std::vector<double> rates = {0.16, 1.6};
    // The third argument is the precision, 16 here.
    const auto layers = layer_rates(rates, 10, 16);
    ASSERT_EQ(layers.size(), 10u);
    EXPECT_DOUBLE_EQ(layers.front(), 0.16);
    EXPECT_DOUBLE_EQ(layers.back(), 1.6);
    // The layers run from 0.16 to 1.6 in equal ratios, (1.6 / 0.16)^(1/9) = 10^(1/9), about 1.292.
    for (std::size_t k = 1; k < layers.size(); ++k)
        EXPECT_NEAR(layers[k] / layers[k - 1], std::pow(10.0, 1.0 / 9), 1e-9) << k;
}

TEST(LayerRates, OneRateOrNone) {
    const std::vector<double> one = {2.0};
    // One rate of 2.0 over three layers halves downward: 0.5, 1.0, 2.0.
    EXPECT_EQ(layer_rates(one, 3, 16), (std::vector<double>{0.5, 1.0, 2.0}));
    // With no rates at 16 bits the earlier layers get 4 and 8, a quarter and a half of the
    // precision.
    EXPECT_EQ(layer_rates({}, 3, 16), (std::vector<double>{4.0, 8.0, 0.0})); // last layer unlimited
    EXPECT_EQ(layer_rates({}, 1, 16), (std::vector<double>{0.0}));
    const std::vector<double> two = {0.2, 2.0};
    EXPECT_EQ(layer_rates(two, 1, 16), (std::vector<double>{2.0})); // one layer: the whole file's rate
    const std::vector<double> each = {0.5, 1.5, 2.5};
    // As many rates as layers are kept unchanged.
    EXPECT_EQ(layer_rates(each, 3, 16), each);
}

// Which precision reaches the block coder: the heart of "never a wrong file".
TEST(CodingPlan, PrecisionGuards) {
    struct row {
        int precision;
        bool reversible;
        int levels;
        int coded;
    };
    // For 9/7 the coded precision caps at 19 for 5 or 6 levels and 18 for 7; 5/3 keeps up to 24.
    // For example, 21 bits at 6 levels codes 19 with a shift of 2.
    const row rows[] = {
        {4, false, 6, 4},   {16, false, 6, 16}, {19, false, 6, 19}, {20, false, 6, 19},
        {21, false, 6, 19}, {31, false, 6, 19}, {20, false, 5, 19}, {19, false, 7, 18},
        {24, true, 6, 24},  {17, true, 6, 17},  {21, false, 7, 18},
    };
    for (const auto& r : rows) {
        compress_options o;
        // 128 x 128 allows 2^7 levels, so none of the level counts in the rows are reduced.
        o.rows = 128;
        o.cols = 128;
        o.precision = r.precision;
        o.reversible = r.reversible;
        o.levels = r.levels;
        const auto plan = plan_coding(o);
        EXPECT_EQ(plan.coded_precision, r.coded) << r.precision << " bits, levels " << r.levels;
        // The shift is always the bits removed: declared minus coded precision.
        EXPECT_EQ(plan.shift, r.precision - r.coded);
    }
}

// OpenJPEG needs 2^levels at most the smaller side; fewer levels also relax the 9/7 limit.
TEST(CodingPlan, NarrowImagesGetTheLevelsTheyAllow) {
    struct row {
        std::int64_t rows, cols;
        int levels;
    };
    // Levels shrink until 2^levels is at most the smaller side: 64 gives 6, 63 and 32 give 5, 10
    // gives 3 (8 <= 10), 2 gives 1, 1 gives 0.
    const row rows[] = {{64, 96, 6}, {63, 96, 5}, {32, 4000, 5}, {10, 4000, 3}, {2, 50, 1}, {1, 4000, 0}};
    for (const auto& r : rows) {
        compress_options o;
        o.rows = r.rows;
        o.cols = r.cols;
        o.levels = 6;
        o.precision = 21;
        o.rotate_degrees = -90;
        const auto plan = plan_coding(o);
        EXPECT_EQ(plan.settings.levels, r.levels) << r.rows << " x " << r.cols;
        // The 9/7 cap is recomputed for the reduced level count, so narrower images may code more
        // bits.
        EXPECT_EQ(plan.coded_precision, max_irreversible_coded_precision(r.levels));
    }
}

TEST(CodingPlan, BudgetsCountTheWholeFileAndTheTurn) {
    compress_options o;
    o.rows = 1200; // traces
    o.cols = 4000; // samples
    o.rotate_degrees = -90;
    o.precision = 16;
    o.layers = 10;
    o.levels = 6;
    o.rates = {0.16, 1.6};
    o.plt = true;
    const auto plan = plan_coding(o);
    EXPECT_EQ(plan.width, 1200); // traces become columns
    EXPECT_EQ(plan.height, 4000);
    EXPECT_FALSE(plan.extended_box);
    ASSERT_EQ(plan.settings.layer_bytes.size(), 10u);
    // 1.6 bits times 4.8 million samples is 960,000 bytes.
    const double file_bytes = 1.6 * 1200 * 4000 / 8;
    // The codestream gets the file's budget less the boxes in front of it and the PLT markers.
    EXPECT_LT(plan.settings.layer_bytes.back(), file_bytes - 85);
    EXPECT_GT(plan.settings.layer_bytes.back(), file_bytes - 1000);
    // Each layer's budget must be strictly larger than the one before it.
    for (std::size_t k = 1; k < 10; ++k)
        EXPECT_GT(plan.settings.layer_bytes[k], plan.settings.layer_bytes[k - 1]);
}

// Tiles: one for an image up to twice a tile's width, else whole columns the full height high; given
// tiles are kept; and no tile may exceed the library's 32-bit tile buffer.
TEST(CodingPlan, TilesSpanWholeColumns) {
    compress_options o;
    o.cols = 4000; // samples: the coded image's height after the turn
    o.rotate_degrees = -90;
    o.precision = 16;
    o.levels = 6;
    o.rates = {1.6};
    // The arguments are traces then samples per trace; 0 means one tile.
    const std::int64_t columns = automatic_tile_width(1, 4000);
    EXPECT_EQ(columns, 0);
    // 2048 * 4000 is about 8.2 million samples. Up to 4096 traces, twice 2048, stay one tile; 4097
    // splits. Million-sample traces narrow the tiles to 64.
    EXPECT_EQ(automatic_tile_width(100000, 4000), 2048); // 8 Msamples, whole code-blocks wide
    EXPECT_EQ(automatic_tile_width(4096, 4000), 0);
    EXPECT_EQ(automatic_tile_width(4097, 4000), 2048);
    EXPECT_EQ(automatic_tile_width(100000, 1000000), 64);
    struct row {
        std::int64_t traces, tile_rows, tile_cols, width, height;
    };
    // A given width of 69 over 70 traces would leave a 1-wide last tile, so it widens to 70. A
    // height of 3999 would leave 1 sample, so it becomes 4000. Likewise 35 over 71 widens to 36.
    const row rows[] = {
        {4096, 0, 0, 0, 0},           // small enough for one tile
        {66118, 0, 0, 2048, 4000},    // a 1 GiB line
        {100, 50, 32, 32, 50},        // as given
        {100, 9999, 9999, 100, 4000}, // given, clipped to the image
        {70, 3999, 69, 70, 4000},     // never a last tile one sample wide or high
        {71, 2000, 35, 36, 2000},
    };
    for (const auto& r : rows) {
        o.rows = r.traces;
        o.tile_height = r.tile_rows;
        o.tile_width = r.tile_cols;
        const auto plan = plan_coding(o);
        EXPECT_EQ(plan.settings.tile_width, r.width) << r.traces;
        EXPECT_EQ(plan.settings.tile_height, r.height) << r.traces;
    }
    // 31-bit samples in tall traces: tiles narrow until a tile codes below 2 GB.
    o.rows = 100000;
    o.cols = 200000;
    o.precision = 31;
    o.tile_height = o.tile_width = 0;
    const auto plan = plan_coding(o);
    // Estimates a tile's coded size at 1.4 bytes per 8 bits of sample, which must stay below 2 GiB
    // less a 64 KiB margin.
    EXPECT_LE(static_cast<double>(plan.settings.tile_width) * static_cast<double>(plan.settings.tile_height) *
                  plan.coded_precision * 1.4 / 8,
              2147483648.0 - 65536);
}

} // namespace
} // namespace kelpie::codec
