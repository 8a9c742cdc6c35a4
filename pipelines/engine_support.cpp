/*
 * Shared helpers for the conversion engine: stage captions, quoting and splitting of argument
 * lines, running an external program with its output captured, per-process working folders, a
 * free-space check, parsing of tile progress lines and number formatting. SubprocessRunner::run
 * finds the program with find_program, forks a child whose standard output and error both go into
 * one pipe, then loops: it polls the pipe, drains it into OutputLines, checks with waitpid whether
 * the child ended and checks the cancellation callback. make_work_folder and
 * remove_stale_work_folders share the name form ".kelpie-work-PID-N-HOST". The second parses that
 * name and removes a folder only when its process is known to be gone.
 */
#include "pipelines/engine_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelpie {

// Errors from remove_all go into `ec`, so destruction never throws. An empty path, from the
// default constructor or a failed make_work_folder, removes nothing.
ScopedFolder::~ScopedFolder() {
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

// Stage::decoding, and any value outside the listed cases, fall through to the caption after the
// switch.
const char* stage_caption(Stage stage) {
    switch (stage) {
    case Stage::scanning:
        return "Scanning Input Segy File";
    case Stage::transcribing:
        return "Transcribing Input Segy File";
    case Stage::encoding:
        return "Converting To JPEG2000";
    case Stage::rejected_energy:
        return "Generating Rejected Segy";
    case Stage::decoding:
        break;
    }
    return "Converting To SEGY";
}

std::string join_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty())
            line += ' ';
        // Empty arguments and those holding a blank or tab are quoted so split_arguments reads
        // each back as one argument: {"a b", ""} becomes "\"a b\" \"\"".
        const bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos;
        line += quote ? "\"" + a + "\"" : a;
    }
    return line;
}

std::vector<std::string> split_arguments(const std::string& arguments) {
    std::vector<std::string> out;
    std::string current;
    bool in_quotes = false, have = false;
    for (char c : arguments) {
        if (c == '"') {
            in_quotes = !in_quotes;
            // A quote marks an argument as present, so "" yields an empty argument. Quotes toggle
            // anywhere in a word: a"b c"d gives the single argument "ab cd".
            have = true;
        } else if ((c == ' ' || c == '\t') && !in_quotes) {
            // Runs of blanks add nothing because `have` is false after the first one.
            if (have)
                out.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have)
        out.push_back(current);
    return out;
}

namespace {

// The program's path: in `first_dir`, else as the search path finds it; the name itself when it holds a
// slash.
std::string find_program(const std::string& program, const std::string& first_dir) {
    // A name with a slash is returned without checking that it exists or can run.
    if (program.find('/') != std::string::npos)
        return program;
    if (!first_dir.empty() && access((first_dir + "/" + program).c_str(), X_OK) == 0)
        return first_dir + "/" + program;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list of system folders.
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` lets a trailing colon produce a last empty entry, and empty entries mean ".": "/bin::"
    // is searched as "/bin", "." and ".".
    while (start <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    // An empty result means "not found"; run turns it into its error.
    return {};
}

// Keeps the tail of what a program printed and hands on complete lines.
struct OutputLines {
    // `pending` holds the bytes after the last newline; `tail` keeps roughly the last 4096
    // characters of finished lines, for diagnostics.
    std::string pending, tail;
    // Points at the runner's callback, which may be empty; it is checked before each call.
    const std::function<void(const std::string&)>* sink;
    void add(const char* data, std::size_t n) {
        pending.append(data, n);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            line(pending.substr(0, nl));
    }
    // A last line without a newline is still handed on once the program has ended.
    void finish() {
        if (!pending.empty())
            line(pending);
        pending.clear();
    }
    void line(std::string text) {
        // A trailing carriage return is dropped, so CRLF output gives the same lines. Blank lines
        // reach neither the sink nor the tail.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty())
            return;
        if (sink && *sink)
            (*sink)(text);
        tail += text + "\n";
        constexpr std::size_t kKeep = 4096;
        // Trimming counts characters, so the oldest kept line may begin mid-line.
        if (tail.size() > kKeep)
            tail.erase(0, tail.size() - kKeep);
    }
};

} // namespace

ProcessResult SubprocessRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::string& working_dir, const std::function<bool()>& cancelled) {
    ProcessResult result;
    const std::string path = find_program(program, program_dir);
    if (path.empty()) {
        result.error = "cannot start " + program + ": not found on the search path";
        return result;
    }
    // argv[0] is the name as given. The argv pointers point into `args`, which stays alive until
    // execv in the child.
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // With O_CLOEXEC the read end closes in the child at exec. dup2 does not carry the flag, so
    // the write end lives on only as standard output and error.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return result;
    }
    // The parent's pid is taken before fork so the child can tell whether the parent died before
    // the death signal was armed.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(fds[0]);
        close(fds[1]);
        result.error = "cannot start " + program + ": " + std::strerror(e);
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: this process has other threads' memory.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent is already gone, PR_SET_PDEATHSIG would never fire, so the child leaves at
        // once. Exit codes are 126 when chdir fails and 127 when exec fails.
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0)
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end so reads reach end of file once the child's copies are
    // closed.
    close(fds[1]);
    // Non-blocking reads let drain stop as soon as nothing is waiting.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    result.started = true;
    OutputLines out{{}, {}, &on_output_line};
    // drain reads until end of file, EAGAIN or an error, and retries after EINTR.
    auto drain = [&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                out.add(buf, static_cast<std::size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                return;
        }
    };
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The poll result is ignored. Each wake-up, by data or by timeout, also checks for exit
        // and cancellation, so a cancel is seen within about m_pollMs.
        poll(&p, 1, m_pollMs);
        drain();
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A second drain after exit collects output written just before the child ended.
            drain();
            out.finish();
            close(fds[0]);
            // A signal death maps to 128 plus the signal number: SIGKILL (9) gives 137.
            result.exit_code =
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            result.diagnostics = out.tail;
            // Exit status 127 with no output is taken to mean exec failed.
            if (result.exit_code == 127 && out.tail.empty())
                result.error = "cannot start " + program + " (" + path + ")";
            return result;
        }
        if (done < 0 && errno != EINTR) {
            close(fds[0]);
            result.error = std::string("lost track of ") + program + ": " + std::strerror(errno);
            return result;
        }
        // The kill is followed by a blocking waitpid so the killed child is reaped.
        if (cancelled && cancelled()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            result.cancelled = true;
            result.diagnostics = out.tail;
            return result;
        }
    }
}

namespace {

std::string host_name() {
    char name[256] = {};
    // Passing size - 1 keeps a terminating zero even when the name is truncated.
    if (gethostname(name, sizeof name - 1) != 0 || !*name)
        return "localhost";
    std::string h = name;
    // Slashes are replaced so the host name stays a single path component.
    for (char& c : h)
        if (c == '/' || c == '\\')
            c = '_';
    return h;
}

// Shared by all threads; fetch_add gives each folder of this process its own N.
std::atomic<int> g_workFolders{0};

constexpr std::string_view kWorkPrefix = ".kelpie-work-";

} // namespace

ScopedFolder make_work_folder(const std::string& parent) {
    // For example, pid 4242, the third folder and host "node1" give ".kelpie-work-4242-2-node1".
    const std::filesystem::path dir =
        std::filesystem::path(parent) / (std::string(kWorkPrefix) + std::to_string(getpid()) + "-" +
                                         std::to_string(g_workFolders.fetch_add(1)) + "-" + host_name());
    std::error_code ec;
    // create_directory returns false when the name already exists, which also yields an empty
    // ScopedFolder.
    if (!std::filesystem::create_directory(dir, ec) || ec)
        return ScopedFolder();
    return ScopedFolder(dir.string());
}

int remove_stale_work_folders(const std::string& parent) {
    namespace fs = std::filesystem;
    const std::string host = host_name();
    int removed = 0;
    std::error_code ec;
    // Iteration stops at the first error; a parent that cannot be read removes nothing.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kWorkPrefix, 0) != 0)
            continue;
        // ".kelpie-work-PID-N-HOST"; folders of earlier versions have no host and came from this one.
        const std::string rest = name.substr(kWorkPrefix.size());
        char* after = nullptr;
        const long pid = std::strtol(rest.c_str(), &after, 10);
        if (pid <= 0 || *after != '-')
            continue;
        const char* n_end = nullptr;
        {
            char* e = nullptr;
            std::strtol(after + 1, &e, 10);
            n_end = e;
        }
        // N needs at least one digit, and the name must end right after N or continue with "-" and
        // exactly this host's name.
        if (n_end == after + 1 || (*n_end != '\0' && (*n_end != '-' || host != n_end + 1)))
            continue;
        // Signal 0 only probes. The folder is kept while the process exists, or when its existence
        // cannot be told (any errno but ESRCH).
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (!rm)
            ++removed;
    }
    return removed;
}

status check_space(const std::string& folder, std::uintmax_t bytes) {
    std::error_code ec;
    const auto info = std::filesystem::space(folder, ec);
    // If free space cannot be read, the check succeeds.
    if (ec || info.available >= bytes)
        return {};
    // Rounds up to whole millions of bytes: 1 byte shows as "1 MB".
    const auto mb = [](std::uintmax_t b) { return std::to_string((b + 999999) / 1000000) + " MB"; };
    return status::failure("needs about " + mb(bytes) + " of free space in " + folder +
                           " for its temporary files and output, and " + mb(info.available) + " are free");
}

bool parse_tile_progress(const std::string& line, std::int64_t& done, std::int64_t& total) {
    const auto at = line.find(": tile ");
    if (at == std::string::npos)
        return false;
    long long d = 0, t = 0;
    int end = 0;
    // %n records how much was matched, so the pattern must reach the very end of the line. "enc:
    // tile 3 of 17 done" gives 3 and 17; a trailing "." or d > t rejects the line.
    if (std::sscanf(line.c_str() + at, ": tile %lld of %lld done%n", &d, &t, &end) != 2 || end == 0 ||
        line.c_str()[at + static_cast<std::size_t>(end)] != '\0' || d < 0 || t <= 0 || d > t)
        return false;
    done = d;
    total = t;
    return true;
}

std::string codec_failure(const std::string& what, const ProcessResult& pr) {
    // A program that never started has only its start error to report.
    if (!pr.started)
        return pr.error;
    std::string text = what + " failed (exit status " + std::to_string(pr.exit_code) + ")";
    std::string last = pr.diagnostics;
    // Only the last non-empty line of the diagnostics is kept: "a\nb\n" gives "b".
    while (!last.empty() && last.back() == '\n')
        last.pop_back();
    if (const auto nl = last.rfind('\n'); nl != std::string::npos)
        last.erase(0, nl + 1);
    if (!last.empty())
        text += ": " + last;
    return text;
}

std::string running_program_dir() {
    std::error_code ec;
    // This depends on Linux's /proc; any failure gives an empty string.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string format_general(double v) {
    // -0.0 compares equal to 0.0 and also prints as "0". %G drops trailing zeros.
    if (v == 0.0)
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    return buf;
}

std::string format_single(float v) {
    if (v == 0.0F)
        return "0";
    char buf[64];
    // The float is widened to double; 7 significant digits round 1.6f to "1.6".
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(v));
    return buf;
}

double snr_db(double signal_power, double noise_power) {
    if (noise_power <= 0.0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal_power / noise_power);
}

} // namespace kelpie
