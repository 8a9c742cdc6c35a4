#include "segy/SampleCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelpie {

namespace detail {

std::uint32_t IbmToIeeeOutOfRange(std::uint32_t sign, int e, std::uint32_t f) {
    if (e <= 0) {
        f = e < -24 ? 0 : f >> (-e);
        e = 0;
    } else {
        e = 254; // largest finite range, never infinity
    }
    return sign | (static_cast<std::uint32_t>(e) << 23) | (f >> 9);
}

std::uint32_t IeeeToIbmUnusual(std::uint32_t w) {
    const std::uint32_t sign = w & 0x80000000u;
    std::uint32_t f = (w & 0x007FFFFFu) << 9;
    if ((w & 0x7F800000u) == 0x7F800000u) // infinity and NaN: the largest IBM magnitude
        return sign | 0x7FFFFFFFu;
    if (f == 0)
        return sign;
    // A denormal: the smallest normal exponent (hexadecimal exponent 33, fraction shifted right by two),
    // normalised by whole hexadecimal digits.
    int e = 133 >> 2;
    f >>= 2;
    while (f < 0x10000000u) {
        --e;
        f <<= 4;
    }
    return sign | (static_cast<std::uint32_t>(e & 0x7F) << 24) | (f >> 8);
}

} // namespace detail

void ibm2ieee(void* dst, const void* src, int count) {
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    for (int i = 0; i < count; ++i) {
        std::uint32_t w;
        std::memcpy(&w, in + 4 * i, 4);
        const std::uint32_t r = IbmToIeeeBits(w);
        std::memcpy(out + 4 * i, &r, 4);
    }
}

void ieee2ibm(void* dst, const void* src, int count) {
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    for (int i = 0; i < count; ++i) {
        std::uint32_t w;
        std::memcpy(&w, in + 4 * i, 4);
        const std::uint32_t r = IeeeToIbmBits(w);
        std::memcpy(out + 4 * i, &r, 4);
    }
}

std::uint64_t FileWord(const unsigned char* p, int n, bool big) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k)
        v = big ? (v << 8) | p[k] : v | (std::uint64_t{p[k]} << (8 * k));
    return v;
}

void PutFileWord(unsigned char* p, std::uint64_t v, int n, bool big) {
    for (int k = 0; k < n; ++k)
        p[big ? n - 1 - k : k] = static_cast<unsigned char>(v >> (8 * k));
}

namespace {

// Rounds to the nearest integer and saturates at the range of the target format.
template <typename T> T RoundSaturate(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

float NarrowToSingle(double v) {
    // Beyond the single range the platform's rounding gives infinity; make that explicit.
    constexpr double kLimit = 3.4028235677973366e38; // halfway between FLT_MAX and 2^128
    if (v >= kLimit)
        return std::numeric_limits<float>::infinity();
    if (v <= -kLimit)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

#if defined(__SSE2__)
// Four words with their bytes reversed, in the instructions every x86-64 processor has.
__m128i SwapWords(__m128i w) {
    const __m128i halves = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, 0xB1), 0xB1);
}

// IeeeToIbmBits on four normal numbers at once; the fraction's right shift by 0 to 3 is taken bit by bit.
__m128i NormalIeeeToIbm(__m128i w, __m128i e) {
    const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    __m128i f = _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x00800000));
    const __m128i shift = _mm_and_si128(_mm_sub_epi32(two, e), _mm_set1_epi32(3));
    const __m128i by1 = _mm_cmpeq_epi32(_mm_and_si128(shift, one), one);
    f = _mm_or_si128(_mm_and_si128(by1, _mm_srli_epi32(f, 1)), _mm_andnot_si128(by1, f));
    const __m128i by2 = _mm_cmpeq_epi32(_mm_and_si128(shift, two), two);
    f = _mm_or_si128(_mm_and_si128(by2, _mm_srli_epi32(f, 2)), _mm_andnot_si128(by2, f));
    const __m128i hex_exponent = _mm_slli_epi32(
        _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(e, _mm_set1_epi32(133)), 2), _mm_set1_epi32(0x7F)), 24);
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(static_cast<int>(0x80000000u))), hex_exponent), f);
}

// IeeeToIbmBits on four words: all at once when all are normal, else word by word.
__m128i IeeeToIbm4(__m128i w) {
    const __m128i e = _mm_and_si128(_mm_srli_epi32(w, 23), _mm_set1_epi32(0xFF));
    const __m128i normal =
        _mm_and_si128(_mm_cmpgt_epi32(e, _mm_setzero_si128()), _mm_cmplt_epi32(e, _mm_set1_epi32(255)));
    if (_mm_movemask_ps(_mm_castsi128_ps(normal)) == 0xF)
        return NormalIeeeToIbm(w, e);
    alignas(16) std::uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), w);
    for (std::uint32_t& word : words)
        word = IeeeToIbmBits(word);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}
#endif

// Samples as single-precision words of the file, four at a time where the processor allows. The
// hardware's narrowing gives what NarrowToSingle gives (infinity beyond the single range, by rounding).
template <bool Ibm, bool Swap> void PutSingles(const double* x, std::size_t n, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(x + i));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(x + i + 2));
        __m128i w = _mm_castps_si128(_mm_movelh_ps(lo, hi));
        if constexpr (Ibm)
            w = IeeeToIbm4(w);
        if constexpr (Swap)
            w = SwapWords(w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), w);
    }
#endif
    for (; i < n; ++i) {
        auto w = std::bit_cast<std::uint32_t>(NarrowToSingle(x[i]));
        if constexpr (Ibm)
            w = IeeeToIbmBits(w);
        if constexpr (Swap)
            w = swap(w);
        std::memcpy(out + 4 * i, &w, 4);
    }
}

// Integer samples of 1 to 8 bytes in file order, signed or unsigned, as doubles.
template <int N, bool Signed> double DecodeInteger(const unsigned char* p, bool big) {
    std::uint64_t v = FileWord(p, N, big);
    if constexpr (Signed) {
        if constexpr (N < 8) {
            const std::uint64_t sign = std::uint64_t{1} << (8 * N - 1);
            v = (v ^ sign) - sign;
        }
        return static_cast<double>(static_cast<std::int64_t>(v));
    } else {
        return static_cast<double>(v);
    }
}

// A double rounded to the nearest integer of `bits` bits and saturated at its range, as the bit pattern
// the file stores; NaN gives 0.
std::uint64_t RoundToBits(double v, int bits, bool is_signed) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (is_signed) {
        const double lo = -std::ldexp(1.0, bits - 1);
        const double hi = std::ldexp(1.0, bits - 1); // first value out of range
        const std::int64_t top =
            bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (bits - 1)) - 1;
        const std::int64_t x = r <= lo ? -top - 1 : r >= hi ? top : static_cast<std::int64_t>(r);
        return static_cast<std::uint64_t>(x);
    }
    const double hi = std::ldexp(1.0, bits);
    const std::uint64_t top =
        bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    return r <= 0.0 ? 0 : r >= hi ? top : static_cast<std::uint64_t>(r);
}

} // namespace

void IeeeToIbmWords(const std::uint32_t* in, std::size_t n, std::uint32_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         IeeeToIbm4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
#endif
    for (; i < n; ++i)
        out[i] = IeeeToIbmBits(in[i]);
}

void DecodeSamples(std::int32_t format, const unsigned char* p, std::size_t count, bool big, double* out) {
    const int bps = BytesPerSample(format);
    switch (format) {
    case kFormatIbmFloat:
    case kFormatIeeeFloat: {
        // One pass per sample: byte order, IBM conversion, widening.
        auto convert = [&](auto reorder, auto ibm) {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t w;
                std::memcpy(&w, p + 4 * i, 4);
                w = reorder(w);
                if constexpr (decltype(ibm)::value)
                    w = IbmToIeeeBits(w);
                float f;
                std::memcpy(&f, &w, 4);
                // Infinities (and IBM values beyond the single range, which convert to them) carry no
                // amplitude: they are NaN, which every later step treats alike.
                out[i] = std::fabs(f) <= std::numeric_limits<float>::max()
                             ? static_cast<double>(f)
                             : std::numeric_limits<double>::quiet_NaN();
            }
        };
        const auto reversed = [](std::uint32_t w) { return swap(w); };
        const auto as_is = [](std::uint32_t w) { return w; };
        if (format == kFormatIbmFloat)
            big ? convert(reversed, std::true_type{}) : convert(as_is, std::true_type{});
        else
            big ? convert(reversed, std::false_type{}) : convert(as_is, std::false_type{});
        break;
    }
    case kFormatInt32:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            out[i] = static_cast<std::int32_t>(big ? swap(w) : w);
        }
        break;
    case kFormatInt16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t w;
            std::memcpy(&w, p + 2 * i, 2);
            out[i] = static_cast<std::int16_t>(big ? swap(w) : w);
        }
        break;
    case kFormatInt8:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::int8_t>(p[i]);
        break;
    case kFormatIeeeDouble:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t w = FileWord(p + 8 * i, 8, big);
            // As for single words: what the single range cannot hold carries no amplitude the coding can
            // scale (one such sample would take every other sample's levels), so it is NaN.
            const double d = std::bit_cast<double>(w);
            out[i] = std::fabs(d) <= std::numeric_limits<float>::max()
                         ? d
                         : std::numeric_limits<double>::quiet_NaN();
        }
        break;
    default: {
        // The integer formats of revision 2, signed and unsigned, 1 to 8 bytes.
        auto convert = [&](auto decode) {
            for (std::size_t i = 0; i < count; ++i)
                out[i] = decode(p + static_cast<std::size_t>(bps) * i, big);
        };
        switch (format) {
        case kFormatInt24:
            convert(DecodeInteger<3, true>);
            break;
        case kFormatInt64:
            convert(DecodeInteger<8, true>);
            break;
        case kFormatUInt32:
            convert(DecodeInteger<4, false>);
            break;
        case kFormatUInt16:
            convert(DecodeInteger<2, false>);
            break;
        case kFormatUInt64:
            convert(DecodeInteger<8, false>);
            break;
        case kFormatUInt24:
            convert(DecodeInteger<3, false>);
            break;
        case kFormatUInt8:
            convert(DecodeInteger<1, false>);
            break;
        default:
            break;
        }
        break;
    }
    }
}

bool EncodeSamples(std::int32_t format, const double* x, std::size_t have, std::size_t n, bool big,
                   unsigned char* out) {
    const int bps = BytesPerSample(format);
    auto sample = [&](std::size_t i) { return i < have ? x[i] : 0.0; };
    switch (format) {
    case kFormatIbmFloat:
    case kFormatIeeeFloat: {
        const bool ibm = format == kFormatIbmFloat;
        if (ibm && big)
            PutSingles<true, true>(x, have, out);
        else if (ibm)
            PutSingles<true, false>(x, have, out);
        else if (big)
            PutSingles<false, true>(x, have, out);
        else
            PutSingles<false, false>(x, have, out);
        // Samples not given are zeros, whose bits are zero in either format and order.
        std::memset(out + 4 * have, 0, 4 * (n - have));
        return true;
    }
    case kFormatInt32:
        for (std::size_t i = 0; i < n; ++i) {
            auto w = static_cast<std::uint32_t>(RoundSaturate<std::int32_t>(sample(i)));
            if (big)
                w = swap(w);
            std::memcpy(out + 4 * i, &w, 4);
        }
        return true;
    case kFormatInt16:
        for (std::size_t i = 0; i < n; ++i) {
            auto w = static_cast<std::uint16_t>(RoundSaturate<std::int16_t>(sample(i)));
            if (big)
                w = swap(w);
            std::memcpy(out + 2 * i, &w, 2);
        }
        return true;
    case kFormatInt8:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(RoundSaturate<std::int8_t>(sample(i)));
        return true;
    case kFormatIeeeDouble:
        for (std::size_t i = 0; i < n; ++i)
            PutFileWord(out + 8 * i, std::bit_cast<std::uint64_t>(sample(i)), 8, big);
        return true;
    case kFormatInt24:
    case kFormatInt64:
    case kFormatUInt32:
    case kFormatUInt16:
    case kFormatUInt64:
    case kFormatUInt24:
    case kFormatUInt8: {
        // The integer formats of revision 2: rounded to nearest and saturated at the format's range.
        const bool is_signed = format == kFormatInt24 || format == kFormatInt64;
        for (std::size_t i = 0; i < n; ++i)
            PutFileWord(out + static_cast<std::size_t>(bps) * i, RoundToBits(sample(i), 8 * bps, is_signed),
                        bps, big);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kelpie
