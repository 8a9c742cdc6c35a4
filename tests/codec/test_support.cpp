/*
 * Builds the codec tests' inputs and measures their outputs without calling the code under test.
 * make_samples fills a row-ordered image of one content kind, within the range that range_low and
 * range_high give for a precision and signedness. write_raw stores the samples in whole bytes, and
 * read_raw reads them back, restoring the sign from the top bit of those bytes. compare and
 * rms_about_mean then turn original and decoded samples into error figures for the tests' bounds.
 */
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kelpie::codec::test {

const char* name_of(content c) {
    switch (c) {
    case content::typical:
        return "typical";
    case content::full_high:
        return "full_high";
    case content::full_low:
        return "full_low";
    case content::checkerboard:
        return "checkerboard";
    case content::noise:
        return "noise";
    }
    // Reached only when c holds a value outside the named enumerators, so every path still returns
    // a name.
    return "?";
}

// The shift needs precision from 1 to 63; for example, signed 8 bits gives -128 and unsigned gives
// 0.
std::int64_t range_low(int precision, bool is_signed) {
    return is_signed ? -(std::int64_t{1} << (precision - 1)) : 0;
}
std::int64_t range_high(int precision, bool is_signed) {
    // Example: signed 8 bits tops out at 127, unsigned at 255.
    return is_signed ? (std::int64_t{1} << (precision - 1)) - 1 : (std::int64_t{1} << precision) - 1;
}

std::vector<std::int64_t> make_samples(content c, std::int64_t rows, std::int64_t cols, int precision,
                                       bool is_signed, unsigned seed) {
    const std::int64_t lo = range_low(precision, is_signed);
    const std::int64_t hi = range_high(precision, is_signed);
    // mid and half map w in [-1, 1] onto [lo, hi]; for unsigned 8 bits both are 127.5.
    const double mid = (static_cast<double>(lo) + static_cast<double>(hi)) / 2;
    const double half = (static_cast<double>(hi) - static_cast<double>(lo)) / 2;
    // A fixed seed makes equal arguments give equal samples; only the typical and noise kinds draw
    // from it.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int64_t> any(lo, hi);
    std::normal_distribution<double> jitter(0.0, 0.01);
    std::vector<std::int64_t> out(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t k = 0; k < cols; ++k) {
            std::int64_t v = 0;
            switch (c) {
            case content::typical: {
                // A decaying wave train that drifts from row to row, as neighbouring traces do.
                const double t = static_cast<double>(k);
                const double x = static_cast<double>(r);
                const double w = 0.7 * std::sin(0.35 * t + 0.05 * x) * std::exp(-t / 150.0) +
                                 0.2 * std::sin(0.9 * t - 0.11 * x) + jitter(rng);
                // The clamp keeps the waves plus jitter within full scale before rounding to an
                // integer.
                v = std::llround(mid + half * std::clamp(w, -1.0, 1.0));
                break;
            }
            case content::full_high:
                v = hi;
                break;
            case content::full_low:
                v = lo;
                break;
            case content::checkerboard:
                // Parity of r + k alternates along both rows and columns, so every neighbour
                // differs by the full range.
                v = ((r + k) & 1) ? hi : lo;
                break;
            case content::noise:
                v = any(rng);
                break;
            }
            // Keeps every stored sample inside [lo, hi] whatever the content kind produced.
            out[static_cast<std::size_t>(r * cols + k)] = std::clamp(v, lo, hi);
        }
    }
    return out;
}

void write_raw(const std::string& path, const std::vector<std::int64_t>& samples, int precision,
               bool big_endian) {
    // Whole bytes per sample: 12 bits take 2 and 21 bits take 3.
    const int bytes = (precision + 7) / 8;
    std::vector<unsigned char> out;
    out.reserve(samples.size() * static_cast<std::size_t>(bytes));
    for (const std::int64_t v : samples) {
        // The unsigned cast keeps the two's complement bits, so -5 at 12 bits is written as bytes
        // 0xFB then 0xFF.
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < bytes; ++i) {
            const int byte = big_endian ? bytes - 1 - i : i;
            out.push_back(static_cast<unsigned char>(u >> (8 * byte)));
        }
    }
    write_bytes(path, out);
}

std::vector<std::int64_t> read_raw(const std::string& path, int precision, bool is_signed, bool big_endian) {
    const int bytes = (precision + 7) / 8;
    const auto data = read_bytes(path);
    std::vector<std::int64_t> out;
    // Trailing bytes too few for a whole sample are ignored.
    for (std::size_t i = 0; i + static_cast<std::size_t>(bytes) <= data.size();
         i += static_cast<std::size_t>(bytes)) {
        std::uint64_t u = 0;
        for (int j = 0; j < bytes; ++j) {
            const int byte = big_endian ? bytes - 1 - j : j;
            u |= static_cast<std::uint64_t>(data[i + static_cast<std::size_t>(j)]) << (8 * byte);
        }
        std::int64_t v = static_cast<std::int64_t>(u);
        // The sign comes from the top bit of the whole bytes: 0xFFFB reads as 65531 - 65536 = -5,
        // matching write_raw.
        if (is_signed && (u >> (8 * bytes - 1)) != 0)
            v -= std::int64_t{1} << (8 * bytes);
        out.push_back(v);
    }
    return out;
}

error_stats compare(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    error_stats s;
    // Mismatched or empty inputs give infinite error, so any bound checked against them fails.
    if (a.size() != b.size() || a.empty()) {
        s.max_abs = s.rms = INFINITY;
        return s;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        s.max_abs = std::max(s.max_abs, std::fabs(e));
        sum += e * e;
    }
    s.rms = std::sqrt(sum / static_cast<double>(a.size()));
    return s;
}

// Population spread: both the mean and the variance divide by the count, not by the count minus
// one.
double rms_about_mean(const std::vector<std::int64_t>& v) {
    double mean = 0;
    for (const auto x : v)
        mean += static_cast<double>(x);
    mean /= static_cast<double>(v.size());
    double sum = 0;
    for (const auto x : v)
        sum += (static_cast<double>(x) - mean) * (static_cast<double>(x) - mean);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

} // namespace kelpie::codec::test
