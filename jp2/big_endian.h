// Big-endian field encoding for box headers.
#pragma once

#include <array>
#include <cstdint>

namespace kelpie::be {

// Most significant byte first, so bytes 00 00 01 00 give 256.
inline std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The first four bytes form the upper half.
inline std::uint64_t read_u64(const std::uint8_t* p) {
    return (std::uint64_t{read_u32(p)} << 32) | read_u32(p + 4);
}

// Reverses read_u32: 256 becomes 00 00 01 00.
inline std::array<std::uint8_t, 4> u32_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

} // namespace kelpie::be
