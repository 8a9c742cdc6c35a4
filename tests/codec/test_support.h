#pragma once
// Shared fixtures for the codec tests: generated images (typical and worst-case content) and an
// independent raw reader and writer, so that checks do not lean on the code under test. Scratch
// folders, whole-file reads and shell commands come from the shared test support.

#include "support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelpie::codec::test {

struct scratch_dir : kelpie::test::temp_folder {
    scratch_dir() : temp_folder("codec") {}
};

enum class content {
    typical,      // smooth wave trains with a little noise, well inside the range
    full_high,    // constant at the top of the range
    full_low,     // constant at the bottom of the range
    checkerboard, // alternating top and bottom of the range
    noise,        // uniform over the whole range
};
const char* name_of(content c);

std::int64_t range_low(int precision, bool is_signed);
std::int64_t range_high(int precision, bool is_signed);

// rows x cols samples in row order.
std::vector<std::int64_t> make_samples(content c, std::int64_t rows, std::int64_t cols, int precision,
                                       bool is_signed, unsigned seed = 1);

// Raw files, least significant byte first unless big_endian, ceil(precision/8) bytes a sample.
void write_raw(const std::string& path, const std::vector<std::int64_t>& samples, int precision,
               bool big_endian = false);
std::vector<std::int64_t> read_raw(const std::string& path, int precision, bool is_signed,
                                   bool big_endian = false);

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    return kelpie::test::read_file(path);
}
inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    kelpie::test::write_file(path, bytes);
}
using kelpie::test::run_shell;

struct error_stats {
    double max_abs = 0;
    double rms = 0;
};
error_stats compare(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);
double rms_about_mean(const std::vector<std::int64_t>& v);

} // namespace kelpie::codec::test
