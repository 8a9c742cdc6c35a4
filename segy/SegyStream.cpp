#include "segy/SegyStream.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/types.h>

namespace kelpie {

static_assert(sizeof(off_t) == 8, "SEG-Y files beyond 2 GiB need 64-bit file offsets");

bool SegyStream::Open(const std::string& path, const char* mode) {
    Close();
    m_f = std::fopen(path.c_str(), mode);
    m_eof = false;
    m_writeBehind = false;
    m_sinceHint = 0;
    m_hintedUpTo = 0;
    m_fail = m_f == nullptr;
    if (m_f) {
        // Traces are a few kilobytes each; a larger buffer keeps a full pass at disk speed.
        m_buffer.resize(1 << 20);
        std::setvbuf(m_f, m_buffer.data(), _IOFBF, m_buffer.size());
    }
    return m_f != nullptr;
}

bool SegyStream::Close() {
    if (!m_f)
        return true;
    const bool ok = std::fclose(m_f) == 0;
    m_f = nullptr;
    if (!ok)
        m_fail = true;
    return ok;
}

std::size_t SegyStream::Read(void* buffer, std::size_t n) {
    if (!m_f) {
        m_fail = true;
        return 0;
    }
    const std::size_t got = std::fread(buffer, 1, n, m_f);
    if (got < n) {
        m_eof = true;
        m_fail = true;
    }
    return got;
}

std::size_t SegyStream::Skip(std::int64_t n) {
    if (n <= 0 || !m_f)
        return 0;
    if (fseeko(m_f, static_cast<off_t>(n), SEEK_CUR) != 0) {
        m_fail = true;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

bool SegyStream::Write(const void* buffer, std::size_t n) {
    if (!m_f || std::fwrite(buffer, 1, n, m_f) != n) {
        m_fail = true;
        return false;
    }
    if (m_writeBehind) {
        m_sinceHint += static_cast<std::int64_t>(n);
        constexpr std::int64_t kWindow = 8 << 20;
        if (m_sinceHint >= kWindow) {
            m_sinceHint = 0;
            // What the buffer held goes to the file first. Telling the cache about written pages starts
            // their writing; the next time round they are clean and dropped. Pages still being written are
            // left, so the range reaches back a few windows.
            if (std::fflush(m_f) != 0) {
                m_fail = true;
                return false;
            }
            const std::int64_t end = Tell();
            const std::int64_t start = std::max<std::int64_t>(0, m_hintedUpTo - 4 * kWindow);
            if (end > start)
                posix_fadvise(fileno(m_f), static_cast<off_t>(start), static_cast<off_t>(end - start),
                              POSIX_FADV_DONTNEED);
            m_hintedUpTo = end;
        }
    }
    return true;
}

bool SegyStream::Seek(std::int64_t position) {
    if (!m_f || position < 0 || fseeko(m_f, static_cast<off_t>(position), SEEK_SET) != 0) {
        m_fail = true;
        return false;
    }
    return true;
}

bool SegyStream::SeekEnd() {
    if (!m_f || fseeko(m_f, 0, SEEK_END) != 0) {
        m_fail = true;
        return false;
    }
    return true;
}

std::int64_t SegyStream::Tell() const {
    return m_f ? static_cast<std::int64_t>(ftello(m_f)) : -1;
}

void SegyStream::Clear() {
    m_eof = false;
    m_fail = false;
    if (m_f)
        std::clearerr(m_f);
}

} // namespace kelpie
