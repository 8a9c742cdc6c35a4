// decode(encode(x)) over precisions 4 to 31, signed and unsigned, both transforms, typical and
// worst-case content, through the same calls as the programs: exact for reversible coding when
// the rate allows it, otherwise no more error than the rate implies, and never a wrong file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "codec/compress.h"
#include "codec/expand.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

using test::content;

constexpr std::int64_t kTraces = 64;  // raw rows
constexpr std::int64_t kSamples = 96; // raw columns
constexpr double kPixels = kTraces * kSamples;

struct matrix_case {
    int precision;
    bool is_signed;
    bool reversible;
};

std::string describe(const matrix_case& c) {
    return std::to_string(c.precision) + (c.is_signed ? "s" : "u") + (c.reversible ? "Rev" : "Irr");
}

// The conversion's command line, with the rate left out when `rate` is 0.
std::vector<std::string> command_line(const std::string& in, const std::string& out, const matrix_case& c,
                                      double rate) {
    std::vector<std::string> args = {"-i", in, "-o", out};
    if (rate > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g,%.15g", rate, rate * 0.1);
        args.insert(args.end(), {"-rate", text});
    }
    args.insert(args.end(),
                {"Clayers=10", "Clevels=6", "Sprecision=" + std::to_string(c.precision),
                 "Sdims={" + std::to_string(kTraces) + "," + std::to_string(kSamples) + "}", "-precise",
                 "-no_weights", "Cblk={64,64}", std::string("Ssigned=") + (c.is_signed ? "yes" : "no"),
                 "ORGgen_plt=yes", "-flush_period", "1024", "Corder=RPCL"});
    if (c.reversible)
        args.push_back("Creversible=yes");
    args.insert(args.end(), {"-rotate", "-90"});
    return args;
}

struct coded_file {
    std::int64_t bytes = 0;
    std::vector<std::int64_t> decoded;
};

// Encodes and decodes as the conversions do; fails the test on any refusal.
coded_file code(const test::scratch_dir& dir, const std::vector<std::int64_t>& samples, const matrix_case& c,
                double rate) {
    coded_file out;
    const auto raw = dir.file("segy.rawl");
    const auto jp2 = dir.file("LINE.jp2");
    const auto exp = dir.file("exp.rawl");
    test::write_raw(raw, samples, c.precision);
    const auto parsed = parse_compress_arguments(command_line(raw, jp2, c, rate));
    EXPECT_TRUE(parsed.options) << parsed.error;
    if (!parsed.options)
        return out;
    const auto st = compress(*parsed.options);
    EXPECT_TRUE(st) << st.message();
    if (!st)
        return out;
    out.bytes = static_cast<std::int64_t>(std::filesystem::file_size(jp2));
    expand_options e;
    e.input_path = jp2;
    e.output_path = exp;
    e.rotate_degrees = 90;
    const auto xt = expand(e);
    EXPECT_TRUE(xt) << xt.message();
    if (xt)
        out.decoded = test::read_raw(exp, c.precision, c.is_signed);
    return out;
}

// The 9/7 path's own floor (rms): single-precision arithmetic leaves a few units at 19 bits, and
// above 19 bits the guard's shift scales that up. Measured worst case: 17.7 units (full-scale
// checkerboard). Reversible coding cut short by its rate loses a few units of the last bit-plane.
double transform_floor(int precision, bool reversible) {
    return reversible ? 4.0 : std::ldexp(40.0, std::max(0, precision - 19));
}

// What a rate of R bits per pixel allows, as a multiple of the Gaussian bound sigma 2^-R: white
// noise is the hardest content (measured up to 2.8), the smooth typical content far easier (0.22).
double rate_bound(content kind, double sigma, double rate, int precision, bool reversible) {
    const double factor = kind == content::typical ? 0.5 : 4.0;
    return std::max(factor * sigma * std::exp2(-rate), transform_floor(precision, reversible));
}

class RoundTrip : public ::testing::TestWithParam<matrix_case> {};

TEST_P(RoundTrip, EveryContentAtEveryRate) {
    const matrix_case c = GetParam();
    test::scratch_dir dir;
    const bool verbose = std::getenv("KELPIE_CODEC_VERBOSE") != nullptr;

    if (c.reversible && c.precision > max_reversible_precision) {
        const auto parsed = parse_compress_arguments(command_line("a.rawl", "b.jp2", c, 1.0));
        EXPECT_FALSE(parsed.options);
        EXPECT_NE(parsed.error.find("lossless only up to 24 bits"), std::string::npos) << parsed.error;
        return;
    }

    for (const content kind :
         {content::typical, content::full_high, content::full_low, content::checkerboard, content::noise}) {
        SCOPED_TRACE(describe(c) + " " + test::name_of(kind));
        const auto samples = test::make_samples(kind, kTraces, kSamples, c.precision, c.is_signed, 11);
        const double sigma = test::rms_about_mean(samples);

        // No rate: everything is kept.
        const coded_file open = code(dir, samples, c, 0);
        const auto open_err = test::compare(samples, open.decoded);
        if (c.reversible) {
            EXPECT_EQ(open_err.max_abs, 0.0) << "reversible coding must be lossless";
        } else {
            EXPECT_LE(open_err.rms, transform_floor(c.precision, false));
            EXPECT_LE(open_err.max_abs, 4 * transform_floor(c.precision, false));
        }

        // The conversion's rates: its top (100 %) and its default (10 %, at least 1 bit per pixel
        // so that the headers of a small test image fit).
        for (const double rate : {static_cast<double>(c.precision), std::max(0.1 * c.precision, 1.0)}) {
            const coded_file f = code(dir, samples, c, rate);
            const auto err = test::compare(samples, f.decoded);
            // Every rate is a ceiling for the whole file, headers included.
            // A reversible code given the raw bits per sample asks for no compression: it is lossless even
            // where the coded file is larger than the raw samples (noise); every other rate is a ceiling.
            const bool keep_all = c.reversible && rate >= c.precision;
            if (!keep_all) {
                EXPECT_LE(8.0 * static_cast<double>(f.bytes), rate * kPixels)
                    << "rate " << rate << " overshot";
            }
            const bool lossless_fits = keep_all || 8.0 * static_cast<double>(open.bytes) <= rate * kPixels;
            if (verbose)
                std::cout << describe(c) << " " << test::name_of(kind) << " rate " << rate << " bytes "
                          << f.bytes << " rms " << err.rms << " max " << err.max_abs << " bound "
                          << rate_bound(kind, sigma, rate, c.precision, c.reversible) << '\n';
            if (c.reversible && lossless_fits) {
                EXPECT_EQ(err.max_abs, 0.0) << "rate " << rate << " allows lossless coding";
            } else {
                EXPECT_LE(err.rms, rate_bound(kind, sigma, rate, c.precision, c.reversible))
                    << "rate " << rate;
            }
        }
    }
}

std::vector<matrix_case> all_cases() {
    std::vector<matrix_case> out;
    for (int p = 4; p <= 31; ++p)
        for (const bool s : {false, true})
            for (const bool rev : {false, true})
                out.push_back({p, s, rev});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, RoundTrip, ::testing::ValuesIn(all_cases()),
                         [](const auto& param_info) { return describe(param_info.param); });

// Above 19 bits the 9/7 path codes shifted samples and declares the true precision; the result
// must be as good, relative to full scale, as a native encode at 19 bits of the same content
// with the same bits per pixel.
TEST(RoundTrip, ShiftedCodingKeepsTheSnrOfANativeEncode) {
    test::scratch_dir dir;
    const double rate = 2.0;
    const auto snr = [&](int precision) {
        const matrix_case c{precision, true, false};
        const auto samples = test::make_samples(content::typical, kTraces, kSamples, precision, true, 21);
        const auto f = code(dir, samples, c, rate);
        const auto err = test::compare(samples, f.decoded);
        return 20 * std::log10(test::rms_about_mean(samples) / err.rms);
    };
    const double native = snr(19);
    ASSERT_GT(native, 20.0);
    for (const int p : {20, 21, 24, 28, 31})
        EXPECT_NEAR(snr(p), native, 0.5) << p << " bits";
}

} // namespace
} // namespace kelpie::codec
