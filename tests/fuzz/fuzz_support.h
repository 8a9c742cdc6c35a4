// Shared pieces of the fuzz targets: inputs as files without touching the disk, and a reader of the
// input's leading bytes for the settings a target varies.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelpie::fuzz {

// The bytes as an anonymous in-memory file, opened by name through /proc/self/fd.
class MemoryFile {
  public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("kelpie-fuzz", 0)) {
        std::size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    explicit MemoryFile(std::string_view bytes)
        : MemoryFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
    ~MemoryFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

  private:
    int m_fd;
    std::string m_path;
};

// Reports a broken property and stops, so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// A private temporary folder named for the target (the pattern's X's made unique), made on first use and
// removed at exit; aborts when it cannot be made.
inline const std::filesystem::path& ScratchFolder(const char* pattern) {
    struct Folder {
        std::filesystem::path path;
        explicit Folder(const char* p) {
            std::string name = (std::filesystem::temp_directory_path() / p).string();
            if (!mkdtemp(name.data()))
                std::abort();
            path = name;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder(pattern);
    return folder.path;
}

// Takes settings off the front of the input; past its end every value reads as zero.
class Consumer {
  public:
    Consumer(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() {
        if (m_pos >= m_size)
            return 0;
        return m_data[m_pos++];
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // The next `n` bytes (fewer at the end).
    std::string_view take(std::size_t n) {
        n = std::min(n, m_size - std::min(m_pos, m_size));
        std::string_view s(reinterpret_cast<const char*>(m_data) + m_pos, n);
        m_pos += n;
        return s;
    }
    std::string_view rest() { return take(m_size); }
    std::size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The decode target's input: settings, the metadata document's text, a JP2 file without its "sxml"
// box, and the image the codec would decode. Lengths are 32-bit big-endian; what runs short is empty.
struct DecodeInput {
    std::uint8_t mode = 0;
    std::string_view document;
    std::string_view jp2;
    std::string_view raw;
};

inline DecodeInput SplitDecodeInput(const std::uint8_t* data, std::size_t size) {
    Consumer c(data, size);
    DecodeInput in;
    in.mode = c.byte();
    in.document = c.take(c.u32());
    in.jp2 = c.take(c.u32());
    in.raw = c.rest();
    return in;
}

inline std::string JoinDecodeInput(std::uint8_t mode, std::string_view document, std::string_view jp2,
                                   std::string_view raw) {
    std::string out(1, static_cast<char>(mode));
    for (const std::string_view part : {document, jp2}) {
        const auto n = static_cast<std::uint32_t>(part.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xFF);
        out += part;
    }
    out += raw;
    return out;
}

} // namespace kelpie::fuzz
