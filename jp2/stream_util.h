// Positioning and exact reads on standard streams, with the stream's state bits kept out of the way:
// a short read at the end of a file must not stop the next seek from working.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace kelpie::io {

inline std::int64_t position(std::istream& s) {
    s.clear();
    return static_cast<std::int64_t>(s.tellg());
}

inline bool seek(std::istream& s, std::int64_t pos) {
    s.clear();
    s.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    return !s.fail();
}

inline std::int64_t length(std::istream& s) {
    s.clear();
    const std::streampos here = s.tellg();
    s.seekg(0, std::ios::end);
    const auto end = static_cast<std::int64_t>(s.tellg());
    s.clear();
    s.seekg(here);
    return end;
}

inline void seek_end(std::istream& s) {
    s.clear();
    s.seekg(0, std::ios::end);
}

// Reads exactly n bytes; false (state cleared) when fewer are available.
inline bool read_exact(std::istream& s, void* dest, std::int64_t n) {
    s.read(static_cast<char*>(dest), static_cast<std::streamsize>(n));
    const bool whole = s.gcount() == static_cast<std::streamsize>(n);
    if (!whole || s.fail())
        s.clear();
    return whole;
}

inline bool write_all(std::ostream& s, const void* src, std::int64_t n) {
    s.write(static_cast<const char*>(src), static_cast<std::streamsize>(n));
    return !s.fail();
}

} // namespace kelpie::io
