#pragma once
// Shared fixtures for the codec tests: scratch folders, generated images (typical and worst-case
// content) and an independent raw reader and writer, so that checks do not lean on the code
// under test.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelpie::codec::test {

class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of all entries, hidden ones included, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

enum class content {
    typical,       // smooth wave trains with a little noise, well inside the range
    full_high,     // constant at the top of the range
    full_low,      // constant at the bottom of the range
    checkerboard,  // alternating top and bottom of the range
    noise,         // uniform over the whole range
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

std::vector<unsigned char> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Runs a command line through /bin/sh; returns the exit status (-1 if it did not exit normally).
// The command's stderr is captured into `err` when given.
int run_shell(const std::string& command_line, std::string* err = nullptr);

struct error_stats {
    double max_abs = 0;
    double rms = 0;
};
error_stats compare(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);
double rms_about_mean(const std::vector<std::int64_t>& v);

}  // namespace kelpie::codec::test
