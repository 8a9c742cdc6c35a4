// Sample codecs: every conversion between a format's sample bytes and doubles, IBM and IEEE floats and
// the signed and unsigned integers of 1 to 8 bytes, in either byte order. The IBM conversion has a scalar
// form (one word) and a vectorised one (four words at once where the processor allows); they give the
// same bits for every word.
//
// Error contract: nothing here fails, throws or prints. Values a format cannot hold are mapped as each
// function states (saturated, NaN, the largest magnitude); callers size the buffers.
#pragma once

#include "segy/SegyRecords.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelpie {

namespace detail {
std::uint32_t IbmToIeeeOutOfRange(std::uint32_t sign, int e, std::uint32_t f);
// Denormals, infinities and NaN.
std::uint32_t IeeeToIbmUnusual(std::uint32_t w);
} // namespace detail

// One IBM single (host order) as the bits of an IEEE single; ibm2ieee for one word, inline for the
// readers' sample loops.
inline std::uint32_t IbmToIeeeBits(std::uint32_t w) {
    const std::uint32_t sign = w & 0x80000000u;
    const std::uint32_t fraction = w & 0x00FFFFFFu;
    if (fraction == 0)
        return sign;
    // Normalising shifts, all at once (a data-dependent loop here mispredicts on every sample).
    const int shift = std::countl_zero(fraction) - 8;
    const int e = 4 * static_cast<int>((w >> 24) & 0x7F) - 130 - shift;
    const std::uint32_t f = fraction << shift; // leading one at bit 23
    if (e > 0 && e < 255)
        return sign | ((static_cast<std::uint32_t>(e - 1) << 23) + f); // the leading one carries into e
    return detail::IbmToIeeeOutOfRange(sign, e, f << 8);
}

// One IEEE single's bits as an IBM single (host order); ieee2ibm for one word, inline for the writer.
// Normal numbers take no branch of their own: the hexadecimal exponent is the binary one rounded up to a
// multiple of four, and the fraction (its leading one restored) moves right by what the rounding added.
// The low bits shifted out are dropped (truncation toward zero).
inline std::uint32_t IeeeToIbmBits(std::uint32_t w) {
    const std::uint32_t e = (w >> 23) & 0xFFu;
    if (e - 1u < 254u) [[likely]] {
        const std::uint32_t fraction = (w & 0x007FFFFFu) | 0x00800000u;
        return (w & 0x80000000u) | ((((e + 133u) >> 2) & 0x7Fu) << 24) | (fraction >> ((2u - e) & 3u));
    }
    if ((w & 0x7FFFFFFFu) == 0) // zeros keep their sign
        return w;
    return detail::IeeeToIbmUnusual(w);
}

// Converts count IBM singles (host order) into IEEE singles; dst may equal src. Exact for normalised and
// unnormalised input; underflow gives denormals or zero, overflow the largest finite single.
void ibm2ieee(void* dst, const void* src, int count);
// The reverse; infinities and NaN become the largest IBM magnitude with their sign.
void ieee2ibm(void* dst, const void* src, int count);

// IeeeToIbmBits on n words, four at a time where the processor allows (groups holding a zero, a denormal
// or a non-finite value go word by word); out may equal in.
void IeeeToIbmWords(const std::uint32_t* in, std::size_t n, std::uint32_t* out);

// An unsigned field of n (1 to 8) bytes in file order, big- or little-endian.
std::uint64_t FileWord(const unsigned char* p, int n, bool big);
void PutFileWord(unsigned char* p, std::uint64_t v, int n, bool big);

// Decodes `count` samples of `format` from the file's bytes at p (byte-reversed when `big`) into out.
// Floats beyond the single range (IBM values that convert to infinity, infinities, 8-byte values outside
// the single range) come out as NaN: they carry no amplitude the coding can scale. A code without a
// sample size (BytesPerSample 0) decodes nothing.
void DecodeSamples(std::int32_t format, const unsigned char* p, std::size_t count, bool big, double* out);

// Encodes n samples of `format` into out (n times the format's size), byte-reversed when `big`: x[i] for
// i < have (x may be null when have is 0), zeros after. Singles are narrowed by rounding (infinity beyond
// the single range, which IBM then writes as its largest magnitude); integers are rounded to nearest and
// saturated at the format's range, NaN giving 0. Returns false, writing nothing, for a format without a
// sample size.
bool EncodeSamples(std::int32_t format, const double* x, std::size_t have, std::size_t n, bool big,
                   unsigned char* out);

} // namespace kelpie
