/*
 * Keeps an output file out of sight until it is complete. open() writes to an O_TMPFILE file in
 * the destination folder or, failing that, to a hidden name beside the destination, and
 * open_in_place() writes under the real name. commit() flushes, gives an unnamed file a name
 * through /proc/self/fd, and renames the temporary over the destination. The destructor and every
 * failure go through discard(), which deletes whatever was not committed.
 */
#include "codec/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kelpie::codec {
namespace {

// Gives the folder that O_TMPFILE is opened in: "out/a.jp2" gives "out", "a.jp2" gives "." and
// "/a.jp2" gives "/".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Builds a hidden name in the destination's own folder, so the later rename stays on one file
// system: "out/a.jp2" becomes "out/.a.jp2.<pid>.<n>.part". The process id keeps programs apart,
// and the atomic counter keeps apart the names made within one process.
std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".part";
}

std::string errno_text() {
    return std::strerror(errno);
}

} // namespace

output_file::~output_file() {
    discard();
}

// Runs from the destructor and after each failure. It closes the stream and, unless commit()
// succeeded, unlinks the temporary name or the in-place destination; an unnamed O_TMPFILE file has
// no name to unlink.
void output_file::discard() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!committed_ && !temp_name_.empty())
        ::unlink(temp_name_.c_str());
    if (!committed_ && in_place_)
        ::unlink(path_.c_str());
    temp_name_.clear();
    in_place_ = false;
}

status output_file::open_in_place(const std::string& path) {
    discard();
    path_ = path;
    committed_ = false;
    // O_TRUNC empties any existing file of that name, so from here on the destination holds
    // partial data until commit() or discard().
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
    if (fd < 0)
        return status::failure(path + ": cannot create: " + errno_text());
    in_place_ = true;
    return attach(fd);
}

status output_file::attach(int fd) {
    // "w+b" allows reading back. If fdopen fails, no stream owns fd yet, so it is closed here by
    // hand.
    file_ = ::fdopen(fd, "w+b");
    if (!file_) {
        ::close(fd);
        const std::string reason = errno_text();
        discard();
        return status::failure(path_ + ": cannot create: " + reason);
    }
    static constexpr std::size_t buffer_size = 1 << 20;
    std::setvbuf(file_, nullptr, _IOFBF, buffer_size);
    return {};
}

status output_file::open(const std::string& path, bool unnamed) {
    discard();
    path_ = path;
    committed_ = false;
    int fd = -1;
#ifdef O_TMPFILE
    // Linking the unnamed file needs /proc; without it, fall back to a named temporary.
    if (unnamed && ::access("/proc/self/fd", X_OK) == 0)
        fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR, 0666);
#else
    (void)unnamed;
#endif
    // This branch is taken when unnamed is false, when O_TMPFILE is missing, and when the file
    // system refuses it.
    if (fd < 0) {
        temp_name_ = temporary_name(path);
        // O_EXCL refuses an existing file of that name instead of writing into it.
        fd = ::open(temp_name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd < 0) {
            const std::string reason = errno_text();
            temp_name_.clear();
            return status::failure(path + ": cannot create: " + reason);
        }
    }
    return attach(fd);
}

status output_file::commit() {
    if (!file_)
        return status::failure(path_ + ": not open");
    // The error flag is read before fflush, so a failure in earlier buffered writes is reported as
    // a write failure and not through whatever errno fflush leaves.
    const bool write_error = std::ferror(file_) != 0;
    if (std::fflush(file_) != 0 || write_error) {
        const std::string reason = write_error ? "write failed" : errno_text();
        discard();
        return status::failure(path_ + ": " + reason);
    }
    // Closes the stream; a failure discards the file.
    const auto close = [this]() -> status {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (closed)
            return {};
        const std::string reason = errno_text();
        discard();
        return status::failure(path_ + ": " + reason);
    };
    // An in-place file already has its name, so closing it is all that is left.
    if (in_place_) {
        if (auto st = close(); !st)
            return st;
        committed_ = true;
        in_place_ = false;
        return {};
    }
    if (temp_name_.empty()) {
        // Give the unnamed file a temporary name first: linkat cannot replace an existing file.
        temp_name_ = temporary_name(path_);
        const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
        // AT_SYMLINK_FOLLOW makes linkat follow the /proc entry to the open file itself, which
        // gives the unnamed data the temporary name.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const std::string reason = errno_text();
            temp_name_.clear();
            discard();
            return status::failure(path_ + ": cannot create: " + reason);
        }
    }
    if (auto st = close(); !st)
        return st;
    // rename replaces an existing destination in one step, so a reader sees either the old file or
    // the complete new one.
    if (std::rename(temp_name_.c_str(), path_.c_str()) != 0) {
        const std::string reason = errno_text();
        discard();
        return status::failure(path_ + ": cannot put in place: " + reason);
    }
    // Setting committed_ keeps the destructor's discard() from unlinking the finished file.
    committed_ = true;
    temp_name_.clear();
    return {};
}

} // namespace kelpie::codec
