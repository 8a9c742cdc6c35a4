// Interoperability with segyio's C library: every real file in the shared data folder reads the same
// through our reader as through segyio, and files we write read back through segyio unchanged.
//
// segyio does not guess byte order, so the order in which the format code reads as 1..16 is taken
// (bytes that make sense one way only). Where segyio refuses a file's layout, its own primitives are
// still used to read the headers and samples at the positions our reader chose.
#include "segy/SegyFile.h"
#include "segy_fixture.h"
#include "support/test_support.h"

#include <segyio/segy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- segyio's view of a file

struct SegyioCloser {
    void operator()(segy_file* fp) const { segy_close(fp); }
};
using SegyioFile = std::unique_ptr<segy_file, SegyioCloser>;

struct Field {
    int position; // 1-based byte position
    int width;    // bytes
};

// segyio's trace-header fields with the widths segyio reads them at, learned from segyio itself (1.8.3
// reads bytes 61-64, the source water depth, as a 16-bit field at 61).
const std::vector<Field>& SegyioTraceFields() {
    static const std::vector<Field> fields = [] {
        char probe[SEGY_TRACE_HEADER_SIZE];
        for (int i = 0; i < SEGY_TRACE_HEADER_SIZE; ++i)
            probe[i] = static_cast<char>(i + 1);
        std::vector<Field> f;
        for (int p = 1; p <= SEGY_TRACE_HEADER_SIZE; ++p) {
            std::int32_t v = 0;
            if (segy_get_field(probe, p, &v) != SEGY_OK)
                continue;
            const auto four =
                static_cast<std::int32_t>((std::uint32_t(p) << 24) | (std::uint32_t(p + 1) << 16) |
                                          (std::uint32_t(p + 2) << 8) | std::uint32_t(p + 3));
            f.push_back({p, v == four ? 4 : 2});
        }
        return f;
    }();
    return fields;
}

// Width of our own trace-header field starting at a position, by the byte-reversal groups of the
// record; 0 where no field of ours starts.
int OurFieldWidth(int position) {
    struct Group {
        int first, last, width;
    };
    static constexpr Group groups[] = {{1, 28, 4},  {29, 36, 2},  {37, 68, 4},  {69, 72, 2},
                                       {73, 88, 4}, {89, 180, 2}, {183, 188, 2}};
    for (const Group& g : groups)
        if (position >= g.first && position <= g.last)
            return (position - g.first) % g.width == 0 ? g.width : 0;
    return 0;
}

// segyio's binary-header fields that carry a value (the unassigned runs are not fields to segyio).
const std::vector<Field>& SegyioBinaryFields() {
    static const std::vector<Field> fields = [] {
        std::vector<Field> f = {{SEGY_BIN_JOB_ID, 4}, {SEGY_BIN_LINE_NUMBER, 4}, {SEGY_BIN_REEL_NUMBER, 4}};
        for (int p = SEGY_BIN_TRACES; p <= SEGY_BIN_VIBRATORY_POLARITY; p += 2)
            f.push_back({p, 2});
        for (int p : {SEGY_BIN_SEGY_REVISION, SEGY_BIN_TRACE_FLAG, SEGY_BIN_EXT_HEADERS})
            f.push_back({p, 2});
        return f;
    }();
    return fields;
}

std::uint32_t Mask(int width) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u;
}

// A field of a record held in host (little-endian) order.
std::uint32_t HostField(const void* record, int offset, int width) {
    const auto* b = static_cast<const unsigned char*>(record) + offset;
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// segyio hands a trace header out with its fields big-endian; for a little-endian file it reverses the
// fields by its own table (1.8.3 leaves bytes 63-64 and 233-240 as they are). Which file byte lands
// where is learned from segyio on a one-trace file whose header bytes are all different.
struct SegyioHeaderOrder {
    std::array<int, SEGY_TRACE_HEADER_SIZE> source{}; // file byte (0-based) that segyio puts at each place
    bool known = false;
};

const SegyioHeaderOrder& SegyioHeaderOrderFor(bool big_endian) {
    static const auto learn = [](bool big) {
        SegyioHeaderOrder order;
        const test::temp_folder folder("segyio_order");
        const fs::path path = folder.path() / (big ? "be.sgy" : "le.sgy");
        std::vector<unsigned char> bytes(3600 + SEGY_TRACE_HEADER_SIZE + 1, 0);
        auto put16 = [&](std::size_t at, int v) {
            bytes[at + (big ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
            bytes[at + (big ? 1 : 0)] = static_cast<unsigned char>(v & 0xFF);
        };
        put16(3216, 1000); // interval
        put16(3220, 1);    // samples
        put16(3224, SEGY_SIGNED_CHAR_1_BYTE);
        for (int i = 0; i < SEGY_TRACE_HEADER_SIZE; ++i)
            bytes[3600 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
        test::write_file(path, bytes);
        if (SegyioFile fp{segy_open(path.c_str(), "rb")}) {
            segy_set_format(fp.get(), int{SEGY_SIGNED_CHAR_1_BYTE} | int{big ? SEGY_MSB : SEGY_LSB});
            unsigned char th[SEGY_TRACE_HEADER_SIZE];
            if (segy_traceheader(fp.get(), 0, reinterpret_cast<char*>(th), 3600, 1) == SEGY_OK) {
                std::array<bool, SEGY_TRACE_HEADER_SIZE> seen{};
                order.known = true;
                for (int j = 0; j < SEGY_TRACE_HEADER_SIZE; ++j) {
                    const int from = th[j] - 1;
                    if (from < 0 || seen[static_cast<std::size_t>(from)])
                        order.known = false;
                    else
                        seen[static_cast<std::size_t>(from)] = true;
                    order.source[static_cast<std::size_t>(j)] = from;
                }
            }
        }
        return order;
    };
    static const SegyioHeaderOrder big = learn(true);
    static const SegyioHeaderOrder little = learn(false);
    return big_endian ? big : little;
}

// Differences between our trace header (host order, as our reader or writer holds it) and segyio's
// reading of the same header: every byte, placed as segyio places it, and every field both libraries
// give the same width, as a value.
std::vector<std::string> HeaderDifferences(const SegyHeaderType& ours, bool big_endian, const char* theirs) {
    std::vector<std::string> problems;
    const SegyioHeaderOrder& order = SegyioHeaderOrderFor(big_endian);
    if (!order.known) {
        problems.push_back("cannot learn how segyio orders trace-header bytes");
        return problems;
    }
    SegyHeaderType image = ours; // as it stands in the file
    if (big_endian)
        CSegyTrace::SwapHeader(image);
    const auto* file = reinterpret_cast<const unsigned char*>(&image);
    const auto* seg = reinterpret_cast<const unsigned char*>(theirs);
    std::ostringstream bytes;
    int differing = 0;
    for (int j = 0; j < SEGY_TRACE_HEADER_SIZE; ++j) {
        const unsigned char mine = file[order.source[static_cast<std::size_t>(j)]];
        if (mine != seg[j] && ++differing <= 8)
            bytes << " " << (order.source[static_cast<std::size_t>(j)] + 1) << ":" << int{mine} << "/"
                  << int{seg[j]};
    }
    if (differing > 0)
        problems.push_back(std::to_string(differing) + " header bytes differ (file byte: ours/segyio)" +
                           bytes.str());
    for (const Field& f : SegyioTraceFields()) {
        if (OurFieldWidth(f.position) != f.width)
            continue;
        std::int32_t v = 0;
        segy_get_field(theirs, f.position, &v);
        const std::uint32_t value = static_cast<std::uint32_t>(v) & Mask(f.width);
        const std::uint32_t mine = HostField(&ours, f.position - 1, f.width);
        if (mine != value)
            problems.push_back("header field at byte " + std::to_string(f.position) + ": ours " +
                               std::to_string(mine) + ", segyio " + std::to_string(value));
    }
    return problems;
}

std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct SegyioView {
    SegyioFile fp;
    bool big_endian = true;
    bool order_known = false;
    int format = 0;
    int samples = 0; // binary header
    long trace0 = 3600;
    bool layout_ok = false; // segyio accepts the file's layout
    int traces = 0;
    int trace_bytes = 0; // sample bytes per trace
    std::string refusal;
    float interval = 0.0f;
    bool interval_known = false;
    int binary_interval = 0;
    char binary[SEGY_BINARY_HEADER_SIZE] = {};
};

bool SegyioSupports(int format) {
    return format == 1 || format == 2 || format == 3 || format == 5 || format == 8;
}

int SegyioBinaryField(const char* binary, int position) {
    std::int32_t v = 0;
    segy_get_bfield(binary, position, &v);
    return v;
}

SegyioView ViewThroughSegyio(const fs::path& path) {
    SegyioView v;
    v.fp.reset(segy_open(path.c_str(), "rb"));
    if (!v.fp) {
        v.refusal = "segyio cannot open the file";
        return v;
    }
    for (const bool big : {true, false}) {
        segy_set_format(v.fp.get(), int{SEGY_IBM_FLOAT_4_BYTE} | int{big ? SEGY_MSB : SEGY_LSB});
        char bin[SEGY_BINARY_HEADER_SIZE];
        if (segy_binheader(v.fp.get(), bin) != SEGY_OK)
            continue;
        const int format = segy_format(bin);
        if (format >= 1 && format <= 16) {
            v.big_endian = big;
            v.order_known = true;
            v.format = format;
            std::memcpy(v.binary, bin, sizeof bin);
            break;
        }
    }
    if (!v.order_known) {
        v.refusal = "the format code reads as 1..16 in neither byte order";
        return v;
    }
    if (!SegyioSupports(v.format)) {
        v.refusal = "format " + std::to_string(v.format) + " is not supported";
        return v;
    }
    const int order = v.big_endian ? int{SEGY_MSB} : int{SEGY_LSB};
    segy_set_format(v.fp.get(), v.format | order);
    v.samples = segy_samples(v.binary);
    v.binary_interval = SegyioBinaryField(v.binary, SEGY_BIN_INTERVAL);
    float dt = 0.0f;
    constexpr float kUndecided = -1.0f;
    if (segy_sample_interval(v.fp.get(), kUndecided, &dt) == SEGY_OK && dt != kUndecided) {
        v.interval = dt;
        v.interval_known = true;
    }
    if (v.samples <= 0) {
        v.refusal = "the binary header gives no sample count";
        return v;
    }
    v.trace_bytes = segy_trsize(v.format, v.samples);
    v.trace0 = segy_trace0(v.binary);
    int traces = 0;
    if (segy_traces(v.fp.get(), &traces, v.trace0, v.trace_bytes) == SEGY_OK) {
        v.layout_ok = true;
        v.traces = traces;
        return v;
    }
    if (v.trace0 != 3600 && segy_traces(v.fp.get(), &traces, 3600, v.trace_bytes) == SEGY_OK) {
        // The extended-header count is junk in this file: the traces tile it from byte 3600.
        v.trace0 = 3600;
        v.layout_ok = true;
        v.traces = traces;
        return v;
    }
    v.refusal = "segyio finds the trace count inconsistent with the file size";
    return v;
}

// ---------------------------------------------------------------- exact IBM arithmetic

bool IbmUnnormalised(std::uint32_t word) {
    const std::uint32_t fraction = word & 0x00FFFFFFu;
    return fraction != 0 && fraction < 0x00100000u;
}

// The IBM value as the exact single it stands for: IBM fractions have at most 24 significant bits, so
// inside the single range the value is exact; below it the magnitude is cut to the denormal grid
// (toward zero); above it only a large finite value of the right sign is required (nullopt).
std::optional<double> ExactIbm(std::uint32_t word) {
    const bool negative = (word >> 31) != 0;
    const int exponent = static_cast<int>((word >> 24) & 0x7F);
    const std::uint32_t fraction = word & 0x00FFFFFFu;
    long double v = std::ldexp(static_cast<long double>(fraction), 4 * (exponent - 64) - 24);
    if (v > static_cast<long double>(FLT_MAX))
        return std::nullopt;
    if (v < static_cast<long double>(FLT_MIN))
        v = std::floor(std::ldexp(v, 149)) * std::ldexp(1.0L, -149);
    return static_cast<double>(negative ? -v : v);
}

bool SameValue(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Decodes one trace's sample bytes through segyio (byte order and format conversion are its own).
bool SegyioSamples(segy_file* fp, long position, int format, int n, std::vector<double>& values,
                   std::vector<std::uint32_t>& ibm_words) {
    const int bytes = segy_trsize(format, n);
    std::vector<unsigned char> buf(static_cast<std::size_t>(bytes) + 8);
    if (segy_readtrace(fp, 0, buf.data(), position, bytes) != SEGY_OK)
        return false;
    ibm_words.clear();
    if (format == SEGY_IBM_FLOAT_4_BYTE)
        for (int i = 0; i < n; ++i)
            ibm_words.push_back(Be32(buf.data() + 4 * i));
    if (segy_to_native(format, n, buf.data()) != SEGY_OK)
        return false;
    values.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const unsigned char* p = buf.data();
        switch (format) {
        case SEGY_IBM_FLOAT_4_BYTE:
        case SEGY_IEEE_FLOAT_4_BYTE: {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            values[i] = f;
            break;
        }
        case SEGY_SIGNED_INTEGER_4_BYTE: {
            std::int32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            values[i] = w;
            break;
        }
        case SEGY_SIGNED_SHORT_2_BYTE: {
            std::int16_t w;
            std::memcpy(&w, p + 2 * i, 2);
            values[i] = w;
            break;
        }
        case SEGY_SIGNED_CHAR_1_BYTE:
            values[i] = static_cast<std::int8_t>(p[i]);
            break;
        default:
            return false;
        }
    }
    return true;
}

// Collects disagreements of one file and reports the first few in full, then only their number.
class Disagreements {
  public:
    explicit Disagreements(std::string file) : m_file(std::move(file)) {}
    ~Disagreements() {
        if (m_count > kShown)
            ADD_FAILURE() << m_file << ": " << m_count << " disagreements with segyio in all ("
                          << m_count - kShown << " not shown)";
    }
    void Add(const std::string& what) {
        if (++m_count <= kShown)
            ADD_FAILURE() << m_file << ": " << what;
    }
    int Count() const { return m_count; }

  private:
    static constexpr int kShown = 12;
    std::string m_file;
    int m_count = 0;
};

std::string Hex(std::uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The trace-header value our reader must deliver for a field segyio read as `raw`: the file's value,
// except where a read repairs it (sample count, interval, coordinate units).
std::uint32_t ExpectedTraceField(int position, std::uint32_t raw, const CSegyFileIn& in,
                                 const SegyioView& ref) {
    switch (position) {
    case SEGY_TR_SAMPLE_COUNT:
        if (ref.layout_ok)
            return static_cast<std::uint32_t>(ref.samples); // segyio reads every trace with this count
        if (raw == 0 || in.GetLayout().force_sample_count)
            return in.m_pTapeHeader->samples_per_trace;
        return raw;
    case SEGY_TR_SAMPLE_INTER: {
        auto dt = static_cast<std::int16_t>(raw);
        if (dt == 0)
            dt = static_cast<std::int16_t>(in.m_pTapeHeader->sample_interval);
        const std::int32_t file_dt = in.m_nSampleInterval;
        if (dt != file_dt && (dt <= 0 || dt > 10 * file_dt))
            dt = in.m_nSampleInterval;
        return static_cast<std::uint16_t>(dt);
    }
    case SEGY_TR_COORD_UNITS:
        return raw == 0 ? 1u : raw;
    default:
        return raw;
    }
}

struct FileTally {
    std::int64_t traces = 0;
    std::int64_t samples = 0;
    std::int64_t exact_ibm = 0; // checked by arithmetic instead of against segyio
};

void CompareTrace(const CSegyFileIn& in, const SegyioView& ref, const CSegyTrace& trace, long position,
                  std::int64_t index, Disagreements& bad, FileTally& tally) {
    const std::string where = "trace " + std::to_string(index + 1) + " at byte " + std::to_string(position);
    char th[SEGY_TRACE_HEADER_SIZE];
    if (segy_traceheader(ref.fp.get(), 0, th, position, 0) != SEGY_OK) {
        bad.Add(where + ": segyio cannot read the trace header");
        return;
    }
    // The fields a read repairs get the value the repair must give, from segyio's reading of the file.
    for (const int field : {SEGY_TR_COORD_UNITS, SEGY_TR_SAMPLE_COUNT, SEGY_TR_SAMPLE_INTER}) {
        std::int32_t v = 0;
        segy_get_field(th, field, &v);
        const std::uint32_t raw = static_cast<std::uint32_t>(v) & 0xFFFFu;
        segy_set_field(th, field, static_cast<std::int16_t>(ExpectedTraceField(field, raw, in, ref)));
    }
    for (const std::string& problem : HeaderDifferences(*trace.m_pHeader, in.m_bSwap, th))
        bad.Add(where + ", " + problem);

    const int n = trace.m_pHeader->samples;
    if (trace.GetSamples() != static_cast<std::uint32_t>(n))
        bad.Add(where + ": the trace holds " + std::to_string(trace.GetSamples()) +
                " samples, its header says " + std::to_string(n));
    std::vector<double> values;
    std::vector<std::uint32_t> words;
    if (n > 0 && !SegyioSamples(ref.fp.get(), position, ref.format, n, values, words)) {
        bad.Add(where + ": segyio cannot read " + std::to_string(n) + " samples");
        return;
    }
    for (int i = 0; i < n && i < static_cast<int>(trace.GetSamples()); ++i) {
        const double ours = trace.m_pData[i];
        double expected = values[static_cast<std::size_t>(i)];
        std::string basis = "segyio";
        if (ref.format == SEGY_IBM_FLOAT_4_BYTE) {
            const std::uint32_t w = words[static_cast<std::size_t>(i)];
            const std::optional<double> exact = ExactIbm(w);
            // segyio mis-converts unnormalised fractions and has its own rules outside the single range.
            if (IbmUnnormalised(w) || !exact || (*exact != 0.0 && std::fabs(*exact) < FLT_MIN)) {
                ++tally.exact_ibm;
                basis = "exact arithmetic of IBM word " + Hex(w);
                if (!exact) {
                    const bool ok = std::isfinite(ours) && std::fabs(ours) >= 1.5 * std::ldexp(1.0, 127) &&
                                    std::signbit(ours) == ((w >> 31) != 0);
                    if (!ok)
                        bad.Add(where + ", sample " + std::to_string(i) + ": ours " + std::to_string(ours) +
                                " is no large finite value for the overflowing IBM word " + Hex(w));
                    continue;
                }
                expected = *exact;
            }
        }
        if (!SameValue(ours, expected)) {
            std::ostringstream s;
            s.precision(17);
            s << where << ", sample " << i << ": ours " << ours << ", " << basis << " " << expected;
            bad.Add(s.str());
        }
    }
    tally.samples += n;
}

void CheckAgainstSegyio(const fs::path& path) {
    const std::string name = path.filename().string();
    Disagreements bad(name);
    const SegyioView ref = ViewThroughSegyio(path);
    CSegyFileIn in;
    const bool opened = in.Open(path.string());

    if (!ref.fp)
        return bad.Add("segyio cannot open the file");
    if (!ref.order_known || !SegyioSupports(ref.format)) {
        // Neither library has a sample format to read: our reader must refuse the file too.
        if (opened)
            bad.Add("we open a file whose format segyio rejects (" + ref.refusal + ")");
        std::cout << "[ interop  ] " << name << ": " << ref.refusal << "; our reader refuses it too\n";
        return;
    }
    if (!opened)
        return bad.Add("our reader refuses a file in format " + std::to_string(ref.format));

    if (in.m_bSwap != ref.big_endian)
        bad.Add(std::string("byte order: ours ") + (in.m_bSwap ? "big" : "little") + "-endian, segyio's " +
                (ref.big_endian ? "big" : "little") + "-endian");
    if (in.m_nFormat != ref.format)
        bad.Add("format: ours " + std::to_string(in.m_nFormat) + ", segyio " + std::to_string(ref.format));
    if (ref.interval_known) {
        if (in.m_nSampleInterval != ref.interval)
            bad.Add("sample interval: ours " + std::to_string(in.m_nSampleInterval) + ", segyio " +
                    std::to_string(ref.interval));
    } else {
        // segyio gives up when the binary and first trace headers disagree; ours must be one of them.
        char th[SEGY_TRACE_HEADER_SIZE];
        std::int32_t first = 0;
        if (segy_traceheader(ref.fp.get(), 0, th, 3600, 0) == SEGY_OK)
            segy_get_field(th, SEGY_TR_SAMPLE_INTER, &first);
        if (in.m_nSampleInterval != first && in.m_nSampleInterval != ref.binary_interval)
            bad.Add("sample interval " + std::to_string(in.m_nSampleInterval) +
                    " is neither the binary header's " + std::to_string(ref.binary_interval) +
                    " nor the first trace's " + std::to_string(first));
    }
    if (ref.layout_ok) {
        if (in.m_nSamples != static_cast<std::uint32_t>(ref.samples))
            bad.Add("samples per trace: ours " + std::to_string(in.m_nSamples) + ", segyio " +
                    std::to_string(ref.samples));
        if (in.m_nTraces != ref.traces)
            bad.Add("traces: ours " + std::to_string(in.m_nTraces) + ", segyio " +
                    std::to_string(ref.traces));
        if (!in.m_bConstantLength)
            bad.Add("our reader finds varying trace lengths where segyio reads a constant length");
    }

    // Binary header fields other than the two the reader may take from the first trace.
    for (const Field& f : SegyioBinaryFields()) {
        if (f.position == SEGY_BIN_SAMPLES || f.position == SEGY_BIN_INTERVAL)
            continue;
        const std::uint32_t mask = Mask(f.width);
        const std::uint32_t theirs =
            static_cast<std::uint32_t>(SegyioBinaryField(ref.binary, f.position)) & mask;
        const std::uint32_t ours = HostField(in.m_pTapeHeader.get(), f.position - 1, f.width);
        if (ours != theirs)
            bad.Add("binary header bytes " + std::to_string(f.position) + "-" +
                    std::to_string(f.position + f.width - 1) + ": ours " + std::to_string(ours) +
                    ", segyio " + std::to_string(theirs));
    }
    // segyio always decodes the text as EBCDIC; letters and digits must come out the same.
    if (in.m_bEBCDIC) {
        char text[SEGY_TEXT_HEADER_SIZE + 1];
        if (segy_read_textheader(ref.fp.get(), text) == SEGY_OK) {
            int differing = 0;
            for (int i = 0; i < SEGY_TEXT_HEADER_SIZE; ++i)
                if (std::isalnum(static_cast<unsigned char>(text[i])) && in.m_pTapeHeader->text[i] != text[i])
                    ++differing;
            if (differing > 0)
                bad.Add("text header: " + std::to_string(differing) +
                        " letters or digits differ from segyio's");
        }
    }

    // Every trace, in sequence, against segyio's reading of the same bytes.
    FileTally tally;
    CSegyTrace trace(static_cast<std::int32_t>(in.m_nSamples));
    in.Rewind();
    for (std::int64_t i = 0;; ++i) {
        const std::int64_t position = in.m_file.Tell();
        in.Read(trace, -1);
        if (in.m_bAtEnd)
            break;
        if (ref.layout_ok) {
            if (i >= ref.traces) {
                bad.Add("our reader delivers trace " + std::to_string(i + 1) + " beyond segyio's " +
                        std::to_string(ref.traces));
                break;
            }
            const std::int64_t theirs = ref.trace0 + i * (SEGY_TRACE_HEADER_SIZE + ref.trace_bytes);
            if (position != theirs) {
                bad.Add("trace " + std::to_string(i + 1) + " starts at byte " + std::to_string(position) +
                        ", segyio's at " + std::to_string(theirs));
                break;
            }
        }
        CompareTrace(in, ref, trace, static_cast<long>(position), i, bad, tally);
        ++tally.traces;
    }
    if (ref.layout_ok && tally.traces != ref.traces)
        bad.Add("our reader delivers " + std::to_string(tally.traces) + " traces, segyio " +
                std::to_string(ref.traces));
    if (!ref.layout_ok && in.m_bConstantLength && tally.traces != in.m_nTraces)
        bad.Add("a sequential read delivers " + std::to_string(tally.traces) + " traces, the layout says " +
                std::to_string(in.m_nTraces));

    // Reading by index lands on the same traces as reading in sequence.
    if (in.m_bConstantLength && in.m_nTraces > 0) {
        FileTally again;
        for (const std::int32_t index : {in.m_nTraces - 1, in.m_nTraces / 2, 0}) {
            in.Read(trace, index);
            const std::int64_t position = 3600 + std::int64_t{index} * in.m_nTraceLength;
            if (in.m_bAtEnd)
                bad.Add("reading trace " + std::to_string(index + 1) + " by index runs out of data");
            else
                CompareTrace(in, ref, trace, static_cast<long>(position), index, bad, again);
        }
    }

    std::cout << "[ interop  ] " << name << ": " << (in.m_bSwap ? "big" : "little") << "-endian, format "
              << in.m_nFormat << ", " << in.m_nSamples << " samples x " << in.m_nSampleInterval << " us, "
              << tally.traces << " traces, " << tally.samples << " samples compared"
              << (tally.exact_ibm ? ", " + std::to_string(tally.exact_ibm) + " of them by IBM arithmetic"
                                  : "")
              << (ref.layout_ok
                      ? ""
                      : "; segyio refuses the layout (" + ref.refusal + "), checked at our positions")
              << "\n";
}

// ---------------------------------------------------------------- real files

TEST(SegyioInterop, EveryRealFileReadsAsSegyioReadsIt) {
    const std::vector<fs::path> files = test::real_segy_files();
    if (files.empty())
        GTEST_SKIP() << test::no_real_segy_files();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        CheckAgainstSegyio(file);
    }
}

// Trace headers that carry a stale count from the uncropped original: the binary header's count tiles
// the file, so every trace is read with it.
TEST(SegyioInterop, StaleTraceHeaderCountsGiveWayToTheCountThatTilesTheFile) {
    const fs::path folder = test::real_segy_folder();
    if (!fs::is_directory(folder))
        GTEST_SKIP() << test::no_real_segy_files();
    for (const char* name : {"f3.sgy", "Format8lsb.sgy"}) {
        SCOPED_TRACE(name);
        const fs::path path = folder / name;
        if (!fs::exists(path)) {
            std::cout << "[ interop  ] " << name << " is not in " << folder << "\n";
            continue;
        }
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path.string()));
        EXPECT_EQ(in.m_nSamples, 75u);
        EXPECT_EQ(in.m_nTraces, 414);
        EXPECT_TRUE(in.m_bConstantLength);
        EXPECT_EQ(in.m_nFileSize, 3600 + 414 * in.m_nTraceLength);
        CSegyTrace trace(75);
        in.Read(trace, 413);
        ASSERT_FALSE(in.m_bAtEnd);
        EXPECT_EQ(trace.m_pHeader->samples, 75);
        EXPECT_EQ(trace.GetSamples(), 75u);
    }
}

// Extended textual headers, declared or junk, where both layouts may tile: our reader finds the traces
// where segyio does (segyio takes the declared count; the junk case falls back to byte 3600 in
// ViewThroughSegyio as it does for old files), and reads the same samples there.
TEST(SegyioInterop, ExtendedTextualHeadersPlaceTheTracesWhereSegyioDoes) {
    struct Case {
        const char* name;
        int format, samples, traces, blocks, declared;
        bool big;
    };
    const Case cases[] = {
        {"two declared, 256-byte traces, both tile", 2, 4, 30, 2, 2, true},
        {"two declared, little-endian", 5, 4, 30, 2, 2, false},
        {"one declared, 16-bit", 3, 50, 12, 1, 1, true},
        {"junk count", 8, 50, 12, 0, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelpie::test::SegyFixture f;
        f.format = c.format;
        f.samples = c.samples;
        f.traces = c.traces;
        f.extended_blocks = c.blocks;
        f.extended_declared = c.declared;
        f.big = c.big;
        f.lo = c.format == 8 ? -128 : -1000;
        f.hi = c.format == 8 ? 127 : 1000;
        const fs::path path =
            fs::path(::testing::TempDir()) / ("kelpie_interop_ext_" + std::to_string(::getpid()) + ".sgy");
        kelpie::test::WriteBytes(path.string(), kelpie::test::BuildSegy(f));
        SegyioView v = ViewThroughSegyio(path);
        ASSERT_TRUE(v.layout_ok) << v.refusal;
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path.string())) << in.GetLayout().error;
        EXPECT_EQ(in.GetLayout().data_start, v.trace0);
        EXPECT_EQ(in.m_nTraces, v.traces);
        std::vector<double> theirs;
        std::vector<std::uint32_t> words;
        CSegyTrace t;
        for (int k = 0; k < in.m_nTraces; ++k) {
            in.Read(t, k);
            const long position = v.trace0 + static_cast<long>(k) * (240 + v.trace_bytes);
            ASSERT_TRUE(SegyioSamples(v.fp.get(), position, v.format, v.samples, theirs, words));
            for (int i = 0; i < v.samples; ++i)
                ASSERT_EQ(t[static_cast<std::uint32_t>(i)], theirs[static_cast<std::size_t>(i)])
                    << k << " " << i;
        }
    }
}

// ---------------------------------------------------------------- files we write, read by segyio

struct WriteCase {
    int format;
    bool big_endian;
};

std::string Label(const WriteCase& c) {
    return "Format" + std::to_string(c.format) + (c.big_endian ? "BigEndian" : "LittleEndian");
}

std::string CaseName(const testing::TestParamInfo<WriteCase>& info) {
    return Label(info.param);
}

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << Label(c);
}

// Values the format holds exactly, so that segyio must return them unchanged: the extremes of the
// integer formats, and for the float formats numbers of at most 21 significant bits (exact in IBM).
std::vector<double> ExactValues(int format, int n, std::mt19937& rng) {
    std::vector<double> v(static_cast<std::size_t>(n));
    std::uniform_int_distribution<std::int32_t> i16(-32768, 32767);
    std::uniform_int_distribution<std::int32_t> i32(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    std::uniform_int_distribution<std::int32_t> mant(-(1 << 20) + 1, (1 << 20) - 1);
    std::uniform_int_distribution<int> scale(-60, 60);
    for (int i = 0; i < n; ++i) {
        switch (format) {
        case kFormatInt16:
            v[i] = i16(rng);
            break;
        case kFormatInt32:
            v[i] = i32(rng);
            break;
        case kFormatIeeeFloat: {
            const auto bits = static_cast<std::uint32_t>(i32(rng));
            float f;
            std::memcpy(&f, &bits, 4);
            v[i] = std::isfinite(f) ? f : 0.5f; // any finite single, denormals included
            break;
        }
        default:
            v[i] = std::ldexp(static_cast<double>(mant(rng)), scale(rng));
            break;
        }
    }
    const double lo = format == kFormatInt16 ? -32768.0 : format == kFormatInt32 ? -2147483648.0 : -1.0;
    const double hi = format == kFormatInt16 ? 32767.0 : format == kFormatInt32 ? 2147483647.0 : 118.625;
    v[0] = lo;
    v[1] = hi;
    v[2] = 0.0;
    return v;
}

class WriterThroughSegyio : public testing::TestWithParam<WriteCase> {};

TEST_P(WriterThroughSegyio, HeadersAndSamplesReadBackIdentical) {
    const WriteCase c = GetParam();
    const test::temp_folder folder("segyio_write");
    const fs::path path = folder.path() / (Label(c) + ".sgy");
    constexpr int kTraces = 4;
    constexpr int kSamples = 301;
    constexpr std::int16_t kInterval = 500;
    std::mt19937 rng(1234u + static_cast<unsigned>(c.format) * 2u + (c.big_endian ? 1u : 0u));

    std::string text;
    for (int line = 1; line <= 40; ++line) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "C%02d KELPIE WRITER CHECK LINE %02d FORMAT %d %-60s", line, line,
                      c.format, c.big_endian ? "BIG ENDIAN" : "LITTLE ENDIAN");
        text.append(buf, 80);
    }
    std::vector<SegyHeaderType> headers(kTraces);
    std::vector<std::vector<double>> samples;
    SegyTapeHeaderType written{};
    {
        CSegyFileOut out;
        ASSERT_TRUE(out.Open(path.string()));
        out.m_bSwap = c.big_endian;
        SegyTapeHeaderType& fh = *out.m_pTapeHeader;
        std::memcpy(fh.text, text.data(), 3200);
        ASSERT_EQ(text.size(), 3200u);
        ASCII_to_EBCDIC(3200, fh.text);
        // Every binary field that segyio names gets a value of its own.
        auto* bytes = reinterpret_cast<unsigned char*>(&fh);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 3200; i < 3600; ++i)
            bytes[i] = static_cast<unsigned char>(byte(rng));
        fh.format = static_cast<std::int16_t>(c.format);
        fh.extended_text_headers = 0;
        out.SetSamples(kSamples);
        out.SetSampleInterval(kInterval);
        written = fh;
        out.WriteHeader();
        for (int t = 0; t < kTraces; ++t) {
            CSegyTrace trace(kSamples);
            auto* h = reinterpret_cast<unsigned char*>(trace.m_pHeader);
            for (std::size_t i = 0; i < sizeof(SegyHeaderType); ++i)
                h[i] = static_cast<unsigned char>(byte(rng));
            trace.m_pHeader->samples = kSamples;
            trace.m_pHeader->sample_interval = kInterval;
            samples.push_back(ExactValues(c.format, kSamples, rng));
            for (int i = 0; i < kSamples; ++i)
                trace[static_cast<std::uint32_t>(i)] = samples.back()[static_cast<std::size_t>(i)];
            headers[t] = *trace.m_pHeader;
            out.Write(trace);
        }
        out.Close();
        EXPECT_FALSE(out.m_file.Fail());
    }

    SegyioFile fp(segy_open(path.c_str(), "rb"));
    ASSERT_TRUE(fp);
    const int order = c.big_endian ? int{SEGY_MSB} : int{SEGY_LSB};
    segy_set_format(fp.get(), c.format | order);
    char bin[SEGY_BINARY_HEADER_SIZE];
    ASSERT_EQ(segy_binheader(fp.get(), bin), SEGY_OK);
    EXPECT_EQ(segy_format(bin), c.format);
    EXPECT_EQ(segy_samples(bin), kSamples);
    for (const Field& f : SegyioBinaryFields()) {
        const std::uint32_t theirs =
            static_cast<std::uint32_t>(SegyioBinaryField(bin, f.position)) & Mask(f.width);
        EXPECT_EQ(theirs, HostField(&written, f.position - 1, f.width))
            << "binary header byte " << f.position;
    }
    char segyio_text[SEGY_TEXT_HEADER_SIZE + 1];
    ASSERT_EQ(segy_read_textheader(fp.get(), segyio_text), SEGY_OK);
    EXPECT_EQ(std::string(segyio_text, 3200), text);
    float dt = 0.0f;
    ASSERT_EQ(segy_sample_interval(fp.get(), -1.0f, &dt), SEGY_OK);
    EXPECT_EQ(dt, kInterval);

    const long trace0 = segy_trace0(bin);
    const int trace_bytes = segy_trsize(c.format, kSamples);
    int traces = 0;
    ASSERT_EQ(segy_traces(fp.get(), &traces, trace0, trace_bytes), SEGY_OK);
    ASSERT_EQ(traces, kTraces);
    for (int t = 0; t < kTraces; ++t) {
        SCOPED_TRACE("trace " + std::to_string(t + 1));
        char th[SEGY_TRACE_HEADER_SIZE];
        ASSERT_EQ(segy_traceheader(fp.get(), t, th, trace0, trace_bytes), SEGY_OK);
        for (const std::string& problem :
             HeaderDifferences(headers[static_cast<std::size_t>(t)], c.big_endian, th))
            ADD_FAILURE() << problem;
        std::vector<double> values;
        std::vector<std::uint32_t> words;
        const long position = trace0 + t * static_cast<long>(SEGY_TRACE_HEADER_SIZE + trace_bytes);
        ASSERT_TRUE(SegyioSamples(fp.get(), position, c.format, kSamples, values, words));
        int differing = 0;
        for (int i = 0; i < kSamples; ++i) {
            const double expected = samples[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
            if (values[static_cast<std::size_t>(i)] != expected && ++differing <= 5)
                ADD_FAILURE() << "sample " << i << ": segyio reads " << values[static_cast<std::size_t>(i)]
                              << ", we wrote " << expected;
        }
        EXPECT_EQ(differing, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndByteOrders, WriterThroughSegyio,
                         testing::Values(WriteCase{1, true}, WriteCase{1, false}, WriteCase{2, true},
                                         WriteCase{2, false}, WriteCase{3, true}, WriteCase{3, false},
                                         WriteCase{5, true}, WriteCase{5, false}),
                         CaseName);

} // namespace
