// SEG-Y files built byte by byte for tests, independent of the library's own writer: every sample format
// in either byte order, revision 2 fields, extended textual headers, additional trace headers and trailer
// stanzas.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kelpie::test {

struct SegyFixture {
    int format = 3;
    bool big = true;
    int traces = 12;
    int samples = 50;
    std::int16_t interval = 1000;
    bool revision2 = false;
    bool order_constant = false; // bytes 3297-3300
    // Extended textual headers actually present, and the count bytes 3505-3506 declare (-1: ended by the
    // "((SEG: EndText))" stanza, which is then the last present block).
    int extended_blocks = 0;
    int extended_declared = 0;
    bool end_stanza = true;            // with -1: whether the last block is that stanza
    int extra_headers = 0;             // additional trace headers per trace (bytes 3507-3510)
    int trailer_blocks = 0;            // trailer stanzas present
    int trailer_declared = 0;          // bytes 3529-3532
    bool declare_traces = false;       // bytes 3513-3520
    bool declare_first_offset = false; // bytes 3521-3528
    // Samples: integers from lo to hi (both reached in the first trace), or halves of them for floats.
    double lo = -1000;
    double hi = 1000;
    // Sample counts written into the trace headers, by trace index (missing: `samples`).
    std::vector<int> header_samples;
    int drop_bytes = 0; // bytes cut from the end of the last trace
};

inline int FixtureBytesPerSample(int format) {
    switch (format) {
    case 6:
    case 9:
    case 12:
        return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 10:
        return 4;
    case 7:
    case 15:
        return 3;
    case 3:
    case 11:
        return 2;
    default:
        return 1;
    }
}

inline bool FixtureIsFloat(int format) {
    return format == 1 || format == 5 || format == 6;
}

// The sample value of trace t, sample i.
inline double FixtureSample(const SegyFixture& f, int t, int i) {
    if (t == 0 && i == 0)
        return f.lo;
    if (t == 0 && i == 1)
        return f.hi;
    const double span = f.hi - f.lo + 1;
    const auto k = static_cast<std::uint64_t>(i) * 7919u + static_cast<std::uint64_t>(t) * 104729u + 13u;
    double v = f.lo + static_cast<double>(k % static_cast<std::uint64_t>(span < 1e15 ? span : 1e15));
    if (FixtureIsFloat(f.format))
        v /= 2.0; // exact in every float format
    return v;
}

class FixtureBytes {
  public:
    explicit FixtureBytes(bool big) : m_big(big) {}
    void Put(std::size_t at, std::uint64_t v, int n) {
        if (bytes.size() < at + static_cast<std::size_t>(n))
            bytes.resize(at + static_cast<std::size_t>(n), 0);
        for (int k = 0; k < n; ++k)
            bytes[at + static_cast<std::size_t>(m_big ? n - 1 - k : k)] =
                static_cast<unsigned char>(v >> (8 * k));
    }
    void Text(std::size_t at, const std::string& s) {
        if (bytes.size() < at + s.size())
            bytes.resize(at + s.size(), ' ');
        std::memcpy(bytes.data() + at, s.data(), s.size());
    }
    std::vector<unsigned char> bytes;

  private:
    bool m_big;
};

inline std::uint64_t FixtureSampleBits(int format, double v) {
    switch (format) {
    case 5: {
        const float f = static_cast<float>(v);
        std::uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }
    case 6: {
        std::uint64_t w;
        std::memcpy(&w, &v, 8);
        return w;
    }
    case 1: { // IBM single of a value exactly representable with 24 bits of fraction
        if (v == 0)
            return 0;
        std::uint32_t sign = v < 0 ? 0x80000000u : 0u;
        double m = v < 0 ? -v : v;
        int e = 64;
        while (m >= 1.0) {
            m /= 16.0;
            ++e;
        }
        while (m < 1.0 / 16.0) {
            m *= 16.0;
            --e;
        }
        return sign | (static_cast<std::uint32_t>(e) << 24) | static_cast<std::uint32_t>(m * 16777216.0);
    }
    default:
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
}

inline std::vector<unsigned char> BuildSegy(const SegyFixture& f) {
    FixtureBytes b(f.big);
    b.bytes.assign(3600, 0);
    for (int line = 0; line < 40; ++line) {
        std::string text = "C" + std::to_string(line + 1) + " FIXTURE FORMAT " + std::to_string(f.format);
        text.resize(80, ' ');
        b.Text(static_cast<std::size_t>(line) * 80, text);
    }
    const int bps = FixtureBytesPerSample(f.format);
    b.Put(3212, 1, 2); // data traces per ensemble
    b.Put(3216, static_cast<std::uint16_t>(f.interval), 2);
    b.Put(3218, static_cast<std::uint16_t>(f.interval), 2);
    b.Put(3220, static_cast<std::uint64_t>(f.samples), 2);
    b.Put(3222, static_cast<std::uint64_t>(f.samples), 2);
    b.Put(3224, static_cast<std::uint64_t>(f.format), 2);
    b.Put(3226, 1, 2); // fold
    b.Put(3228, 1, 2); // sorting
    b.Put(3254, 1, 2); // measurement system
    if (f.order_constant)
        b.Put(3296, 16909060u, 4);
    if (f.revision2) {
        b.bytes[3500] = 2;
        b.bytes[3501] = 0;
    } else {
        b.Put(3500, 0x0100, 2);
    }
    b.Put(3502, 1, 2);
    b.Put(3504, static_cast<std::uint16_t>(static_cast<std::int16_t>(f.extended_declared)), 2);
    const std::size_t first = 3600 + 3200 * static_cast<std::size_t>(f.extended_blocks);
    if (f.revision2) {
        b.Put(3506, static_cast<std::uint32_t>(f.extra_headers), 4);
        if (f.declare_traces)
            b.Put(3512, static_cast<std::uint64_t>(f.traces), 8);
        if (f.declare_first_offset)
            b.Put(3520, first, 8);
        b.Put(3528, static_cast<std::uint32_t>(f.trailer_declared), 4);
    }
    for (int k = 0; k < f.extended_blocks; ++k) {
        for (int line = 0; line < 40; ++line) {
            std::string text =
                (k == f.extended_blocks - 1 && f.extended_declared == -1 && f.end_stanza && line == 0)
                    ? "((SEG: EndText))"
                    : "EXTENDED " + std::to_string(k + 1) + " LINE " + std::to_string(line + 1);
            text.resize(80, ' ');
            b.Text(3600 + static_cast<std::size_t>(k) * 3200 + static_cast<std::size_t>(line) * 80, text);
        }
    }
    const std::size_t headers = 240 * (1 + static_cast<std::size_t>(f.extra_headers));
    const std::size_t trace_bytes = headers + static_cast<std::size_t>(f.samples * bps);
    for (int t = 0; t < f.traces; ++t) {
        const std::size_t o = first + static_cast<std::size_t>(t) * trace_bytes;
        b.bytes.resize(o + trace_bytes, 0);
        b.Put(o + 0, static_cast<std::uint32_t>(t + 1), 4);
        b.Put(o + 4, static_cast<std::uint32_t>(t + 1), 4);
        b.Put(o + 28, 1, 2); // trace id
        b.Put(o + 88, 1, 2); // coordinate units
        const int ns = static_cast<std::size_t>(t) < f.header_samples.size()
                           ? f.header_samples[static_cast<std::size_t>(t)]
                           : f.samples;
        b.Put(o + 114, static_cast<std::uint64_t>(ns), 2);
        b.Put(o + 116, static_cast<std::uint16_t>(f.interval), 2);
        b.Put(o + 156, 2021, 2);
        b.Put(o + 158, 100, 2);
        b.Put(o + 164, static_cast<std::uint64_t>(t % 60), 2);
        for (int k = 0; k < f.extra_headers; ++k) {
            const std::size_t x = o + 240 * static_cast<std::size_t>(k + 1);
            b.Put(x + 0, static_cast<std::uint32_t>(1000 + t), 4); // differs from trace to trace
            b.Put(x + 100, static_cast<std::uint32_t>(0xABCD0000u + static_cast<std::uint32_t>(k)), 4);
            b.Text(x + 232, "SEG0000" + std::to_string(k + 1));
        }
        for (int i = 0; i < f.samples; ++i)
            b.Put(o + headers + static_cast<std::size_t>(i * bps),
                  FixtureSampleBits(f.format, FixtureSample(f, t, i)), bps);
    }
    for (int k = 0; k < f.trailer_blocks; ++k) {
        std::string text = "((SEG: Trailer " + std::to_string(k + 1) + "))";
        text.resize(3200, ' ');
        b.Text(b.bytes.size(), text);
    }
    b.bytes.resize(b.bytes.size() - static_cast<std::size_t>(f.drop_bytes));
    return b.bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kelpie::test
