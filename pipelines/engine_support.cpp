#include "pipelines/engine_support.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelpie {

ScopedFolder::~ScopedFolder()
{
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> split_arguments(const std::string& arguments)
{
    std::vector<std::string> out;
    std::string current;
    bool in_quotes = false, have = false;
    for (char c : arguments) {
        if (c == '"') {
            in_quotes = !in_quotes;
            have = true;
        } else if ((c == ' ' || c == '\t') && !in_quotes) {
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

ProcessResult SubprocessRunner::run(const std::string& program, const std::string& arguments,
                                    const std::string& working_dir, const std::function<bool()>& cancelled)
{
    ProcessResult result;
    std::vector<std::string> args = split_arguments(arguments);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = "cannot start " + program + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.error = std::string("lost track of ") + program + ": " + std::strerror(errno);
            return result;
        }
        if (cancelled && cancelled()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.cancelled = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_pollMs));
    }
}

void prepend_program_dir_to_search_path()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    const std::string dir = exe.parent_path().string();
    const char* old = std::getenv("PATH");
    const std::string path = old && *old ? dir + ":" + old : dir;
    setenv("PATH", path.c_str(), 1);
}

std::string format_general(double v)
{
    if (v == 0.0)
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    return buf;
}

std::string format_single(float v)
{
    if (v == 0.0F)
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(v));
    return buf;
}

} // namespace kelpie
