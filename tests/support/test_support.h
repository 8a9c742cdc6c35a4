// What every test program shares: temporary folders, whole-file reads and writes, the real SEG-Y files
// written by other software, the programs this build made, and shell commands.
//
// Error contract: a helper that cannot do what a test needs to set up (create a folder, write a fixture)
// throws std::runtime_error, so the test fails with the reason; lookups answer empty instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie::test {

// ---------------------------------------------------------------- temporary folders

// A fresh folder of its own under the test temporary folder (TEST_TMPDIR, else /tmp), named
// kelpie-LABEL-XXXXXX, so that concurrent runs of several builds never share a file. Removed with
// everything in it, folders made unreadable or unwritable by the test included.
class temp_folder {
  public:
    explicit temp_folder(std::string_view label = "test");
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    ~temp_folder();

    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    std::string operator/(std::string_view name) const { return file(name); }
    // Names of all entries, hidden ones included, sorted.
    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

// ---------------------------------------------------------------- whole files

// The file's bytes; empty when it cannot be read.
std::vector<unsigned char> read_file(const std::filesystem::path& path);
// Replaces the file with these bytes; throws when that fails.
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// ---------------------------------------------------------------- real SEG-Y files

// The folder of real SEG-Y files written by other software: $KELPIE_SHARED_DATA/segy when that is set,
// else segy/ in the CMake cache variable KELPIE_SHARED_DATA (../shared/data beside the checkout). Looked up
// when the tests run: a build used from a clone without it skips, and files added later are read.
std::filesystem::path real_segy_folder();
// Its files, sorted, without the notes kept beside them (.md, .txt); empty when the folder is absent.
std::vector<std::filesystem::path> real_segy_files();
// Why a test that needs them skips: names the folder and how to provide it.
std::string no_real_segy_files();

// ---------------------------------------------------------------- programs of this build

// The folder every program of this build lands in (kelpie-cli, kdu_compress, kdu_expand).
std::filesystem::path program_folder();
// True when kdu_compress and kdu_expand are there.
bool have_built_codecs();
// Puts that folder first on this process's search path (once), so that conversions run by name find the
// codec programs of this build, as the tool finds those beside itself.
void use_built_codecs();

// ---------------------------------------------------------------- independent programs

// The path of an installed program (opj_compress, opj_decompress, jpylyzer), looked up on the search
// path when the tests run; empty when there is none, and tests that need it skip.
std::string installed_program(std::string_view name);
// jpylyzer's XML report on a file; empty when jpylyzer is not installed or fails.
std::string jpylyzer_report(const std::filesystem::path& file);
// The report's verdict for the JP2 format: "True", "False", or "no verdict".
std::string jp2_verdict(const std::string& report);

// ---------------------------------------------------------------- shell commands

// The text as one word for /bin/sh, whatever it holds.
std::string shell_quoted(std::string_view text);
// Runs a command line through /bin/sh; its exit status, or -1 when it did not exit normally. The
// command's stderr goes into `err` when given, and is dropped otherwise.
int run_shell(const std::string& command_line, std::string* err = nullptr);

// The sign (+1, -1, 0) at each of `n` positions of the weight of the filter that gives the high band of
// the 5/3 transform's level `levels`, centred at `centre`: the content that drives one coefficient of that
// band furthest, the worst case of the reversible path's growth.
std::vector<int> worst_53_signs(std::int64_t n, int levels, std::int64_t centre);

} // namespace kelpie::test

// The names tests used when these folders were compile definitions, kept while tests written against them
// are merged; new tests call the functions.
#ifndef KELPIE_SHARED_DATA
#define KELPIE_SHARED_DATA (::kelpie::test::real_segy_folder().parent_path().string())
#endif
#ifndef KELPIE_BIN_DIR
#define KELPIE_BIN_DIR (::kelpie::test::program_folder().string())
#endif
