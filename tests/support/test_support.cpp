/*
 * Helpers shared by the test programs. A temp_folder makes a unique folder with mkdtemp, and on
 * destruction it gives owner permissions back down the tree before removing everything in it.
 * Whole files are read and written as bytes. The real SEG-Y folder comes from the environment or
 * from a build-time default. Installed programs are found by walking PATH, and shell commands run
 * through std::system with their stderr captured in a temporary file. jpylyzer_report ties these
 * together: it finds the program, runs it with quoted arguments into a temp_folder, and reads the
 * report back before the folder goes.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelpie::test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- temporary folders

temp_folder::temp_folder(std::string_view label) {
    // The six X's are what mkdtemp replaces. Slashes in the label become underscores so that it
    // cannot name a subfolder: label "a/b" gives kelpie-a_b-XXXXXX.
    std::string name = "kelpie-" + std::string(label) + "-XXXXXX";
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    // mkdtemp rewrites the trailing X's in place, so the pattern string itself becomes the
    // folder's path; when it fails nothing was made and the constructor throws.
    std::string pattern = (fs::path(::testing::TempDir()) / name).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder like " + pattern);
    path_ = pattern;
}

namespace {
// Tests take permissions away to provoke failures; give them back so that everything can go.
void make_removable(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            make_removable(it->path());
}
} // namespace

temp_folder::~temp_folder() {
    // Permissions go back first, because remove_all cannot empty a folder its owner may not read
    // or write; errors of both steps are swallowed through error codes.
    make_removable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> temp_folder::entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- whole files

std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so an unreadable or absent file reads as
    // empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so the check below also catches a failed open, write or
    // flush.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------- real SEG-Y files

fs::path real_segy_folder() {
    if (const char* env = std::getenv("KELPIE_SHARED_DATA"); env && *env)
        return fs::path(env) / "segy";
    return fs::path(KELPIE_SHARED_DATA_DEFAULT) / "segy";
}

std::vector<fs::path> real_segy_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(real_segy_folder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".md" && ext != ".txt")
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string no_real_segy_files() {
    return "no real SEG-Y files in " + real_segy_folder().string() +
           " (they sit in ../shared/data/segy beside the checkout; KELPIE_SHARED_DATA names another data "
           "folder)";
}

// ---------------------------------------------------------------- programs of this build

fs::path program_folder() {
    return KELPIE_PROGRAM_FOLDER;
}

bool have_built_codecs() {
    return fs::exists(program_folder() / "kdu_compress") && fs::exists(program_folder() / "kdu_expand");
}

void use_built_codecs() {
    // The static initialiser runs once per process, so repeated calls never prepend the folder
    // twice; the status of setenv is kept but not acted on.
    static const bool done = [] {
        const char* old = std::getenv("PATH");
        const std::string path = program_folder().string() + ":" + (old ? old : "");
        return setenv("PATH", path.c_str(), 1) == 0;
    }();
    (void)done;
}

// ---------------------------------------------------------------- independent programs

std::string installed_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // An empty PATH entry yields a bare name with no parent, which is skipped, so the current
        // folder is never searched: PATH /usr/bin::/bin tries /usr/bin/NAME and then /bin/NAME.
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0 &&
            !fs::is_directory(candidate))
            return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

std::string jpylyzer_report(const fs::path& file) {
    const std::string jpylyzer = installed_program("jpylyzer");
    if (jpylyzer.empty())
        return {};
    // The folder and its report are removed when the function returns, after the report has been
    // copied into the result.
    const temp_folder folder("jpylyzer");
    const std::string report = folder.file("report.xml");
    if (run_shell(shell_quoted(jpylyzer) + " " + shell_quoted(file.string()) + " > " +
                  shell_quoted(report)) != 0)
        return {};
    const std::vector<unsigned char> text = read_file(report);
    return {text.begin(), text.end()};
}

std::string jp2_verdict(const std::string& report) {
    const std::string tag = "<isValid format=\"jp2\">";
    const std::size_t at = report.find(tag);
    if (at == std::string::npos)
        return "no verdict";
    const std::size_t from = at + tag.size();
    // The verdict is the text up to the next tag: for <isValid format="jp2">True</isValid> it is
    // True. Without a later '<', substr takes the rest of the report.
    return report.substr(from, report.find('<', from) - from);
}

// ---------------------------------------------------------------- shell commands

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run_shell(const std::string& command_line, std::string* err) {
    std::string err_path = (fs::path(::testing::TempDir()) / "kelpie-stderr-XXXXXX").string();
    // mkstemp names and creates the file; its descriptor is closed so that the shell can open the
    // file for the redirection.
    const int fd = mkstemp(err_path.data());
    if (fd < 0)
        return -1;
    close(fd);
    // Braces, so that the redirection takes the stderr of the whole command line.
    const int rc = std::system(("{ " + command_line + " ; } 2>" + shell_quoted(err_path)).c_str());
    if (err) {
        const std::vector<unsigned char> bytes = read_file(err_path);
        err->assign(bytes.begin(), bytes.end());
    }
    unlink(err_path.c_str());
    // std::system gives -1 when no shell could run, and a command ended by a signal is not
    // WIFEXITED; both are reported as -1.
    if (rc == -1 || !WIFEXITED(rc))
        return -1;
    return WEXITSTATUS(rc);
}

std::vector<int> worst_53_signs(std::int64_t n, int levels, std::int64_t centre) {
    // The filter starts as the identity and is convolved with each level's taps spread 2^j apart:
    // levels-1 low-pass steps, then one high-pass step. levels must be at least 1 for the final
    // shift.
    std::vector<double> filter{1.0};
    const auto spread_convolve = [&](const std::vector<double>& taps, std::size_t spread) {
        // Each convolution adds (taps-1)*spread to the length. For levels 2 the length goes 1 +
        // 4*1 = 5, then 5 + 2*2 = 9.
        std::vector<double> out(filter.size() + (taps.size() - 1) * spread, 0.0);
        for (std::size_t i = 0; i < filter.size(); ++i)
            for (std::size_t k = 0; k < taps.size(); ++k)
                out[i + k * spread] += filter[i] * taps[k];
        return out;
    };
    for (int j = 0; j + 1 < levels; ++j)
        filter = spread_convolve({-0.125, 0.25, 0.75, 0.25, -0.125}, std::size_t{1} << j);
    filter = spread_convolve({-0.5, 1.0, -0.5}, std::size_t{1} << (levels - 1));
    // half aligns the filter's middle tap with centre. For levels 1 the taps -0.5, 1, -0.5 give
    // signs -1, +1, -1 at centre-1, centre and centre+1, and every other position stays 0.
    const auto half = static_cast<std::int64_t>(filter.size() / 2);
    std::vector<int> sign(static_cast<std::size_t>(n), 0);
    for (std::int64_t p = 0; p < n; ++p) {
        const std::int64_t k = p - centre + half;
        if (k >= 0 && k < static_cast<std::int64_t>(filter.size()))
            sign[static_cast<std::size_t>(p)] = filter[static_cast<std::size_t>(k)] > 0 ? 1 : -1;
    }
    return sign;
}

} // namespace kelpie::test
