// A binary file stream with 64-bit positions and an explicit error state, shared by reader and writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelpie {

class SegyStream {
  public:
    SegyStream() = default;
    ~SegyStream() { Close(); }
    SegyStream(const SegyStream&) = delete;
    SegyStream& operator=(const SegyStream&) = delete;

    // mode is an fopen mode ("rb", "wb", "r+b").
    bool Open(const std::string& path, const char* mode);
    // False when the close (and so the final flush) failed.
    bool Close();
    bool IsOpen() const { return m_f != nullptr; }

    // Reads up to n bytes; a short read sets the end-of-file state. Returns the bytes read.
    std::size_t Read(void* buffer, std::size_t n);
    // Skips n bytes forward by reading, so that sequential access keeps its buffer.
    std::size_t Skip(std::int64_t n);
    bool Write(const void* buffer, std::size_t n);
    // A file written once from start to end (a rebuilt line of many gigabytes): the pages written are let
    // go from the page cache as the file grows, so that writing reuses a few megabytes of cache instead of
    // filling memory with pages nobody reads again. A hint only: pages not yet on disk stay.
    void SetWriteBehind(bool on) { m_writeBehind = on; }
    bool Seek(std::int64_t position);
    bool SeekEnd();
    std::int64_t Tell() const;
    void Clear();
    bool Fail() const { return m_fail; }

  private:
    std::FILE* m_f = nullptr;
    std::vector<char> m_buffer;
    bool m_eof = false;
    bool m_fail = false;
    bool m_writeBehind = false;
    std::int64_t m_sinceHint = 0;  // bytes written since the cache was last told
    std::int64_t m_hintedUpTo = 0; // the cache was told about the file up to here
};

} // namespace kelpie
