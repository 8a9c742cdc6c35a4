#include "pipelines/publish.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// An exclusive record lock on the folder's lock file, held while this object lives.
class folder_lock {
  public:
    explicit folder_lock(const fs::path& folder) : m_file(folder / ".kelpie-publish.lock") {
        // The file goes when its holder is done, so that nothing is left in the folder: a run that opened
        // it before it went holds a lock on a file no longer there, sees so, and starts again.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            do
                m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            while (m_fd < 0 && errno == EINTR);
            if (m_fd < 0) {
                m_error = "cannot open " + m_file.string() + ": " + std::strerror(errno);
                return;
            }
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            int r;
            do
                r = ::fcntl(m_fd, F_SETLKW, &l);
            while (r < 0 && errno == EINTR);
            if (r < 0) {
                m_error = "cannot lock " + m_file.string() + ": " + std::strerror(errno);
                return;
            }
            struct stat held {
            }, named{};
            if (::fstat(m_fd, &held) == 0 && ::stat(m_file.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            ::close(m_fd);
            m_fd = -1;
        }
        m_error = "cannot lock " + m_file.string() + ": it keeps changing";
    }
    ~folder_lock() {
        if (m_fd >= 0) {
            if (m_error.empty())
                ::unlink(m_file.c_str());
            ::close(m_fd); // closing releases the lock
        }
    }
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    const std::string& error() const { return m_error; }

  private:
    fs::path m_file;
    int m_fd = -1;
    std::string m_error;
};

std::string changed_by_another_run(const fs::path& to) {
    return to.string() + " was written by another run while this one worked: not replaced";
}

} // namespace

std::optional<file_identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    file_identity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

status publish_files(const std::vector<publish_item>& items) {
    // One lock per folder, always taken in the same order.
    std::set<fs::path> folders;
    for (const publish_item& item : items)
        folders.insert(fs::absolute(item.to).parent_path());
    std::vector<std::unique_ptr<folder_lock>> locks;
    for (const fs::path& folder : folders) {
        locks.push_back(std::make_unique<folder_lock>(folder));
        if (!locks.back()->error().empty())
            return status::failure(locks.back()->error());
    }
    for (const publish_item& item : items)
        if (identity_of(item.to) != item.claimed)
            return status::failure(changed_by_another_run(item.to));
    std::vector<fs::path> filled; // names this call linked, emptied again if a later move fails
    const auto undo = [&filled] {
        for (const fs::path& p : filled)
            ::unlink(p.c_str());
    };
    for (const publish_item& item : items) {
        if (!item.claimed) {
            // A link never replaces a file, whatever another host did without the lock.
            if (::link(item.from.c_str(), item.to.c_str()) == 0) {
                ::unlink(item.from.c_str());
                filled.push_back(item.to);
                continue;
            }
            const int err = errno;
            if (err == EEXIST) {
                undo();
                return status::failure(changed_by_another_run(item.to));
            }
            // File systems without hard links: the lock alone keeps runs apart.
            if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) {
                undo();
                return status::failure("cannot move the result to " + item.to.string() + ": " +
                                       std::strerror(err));
            }
        }
        std::error_code ec;
        fs::rename(item.from, item.to, ec);
        if (ec) {
            undo();
            return status::failure("cannot move the result to " + item.to.string() + ": " + ec.message());
        }
        if (!item.claimed)
            filled.push_back(item.to);
    }
    return {};
}

} // namespace kelpie
