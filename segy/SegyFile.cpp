#include "segy/SegyFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelpie {

namespace {

constexpr double kMinAmp = 1e-38;

std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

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
#endif

// Samples as single-precision words of the file, four at a time where the processor allows. The
// hardware's narrowing gives what NarrowToSingle gives (infinity beyond the single range, by rounding);
// groups holding a zero, a denormal or a non-finite value take the word-by-word conversion.
template <bool Ibm, bool Swap> void PutSingles(const double* x, std::size_t n, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(x + i));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(x + i + 2));
        __m128i w = _mm_castps_si128(_mm_movelh_ps(lo, hi));
        if constexpr (Ibm) {
            const __m128i e = _mm_and_si128(_mm_srli_epi32(w, 23), _mm_set1_epi32(0xFF));
            const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(e, _mm_setzero_si128()),
                                                 _mm_cmplt_epi32(e, _mm_set1_epi32(255)));
            if (_mm_movemask_ps(_mm_castsi128_ps(normal)) == 0xF) {
                w = NormalIeeeToIbm(w, e);
            } else {
                alignas(16) std::uint32_t words[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(words), w);
                for (std::uint32_t& word : words)
                    word = IeeeToIbmBits(word);
                w = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
            }
        }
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

double CoordinateValue(double v, std::int16_t scalar, std::int16_t units) {
    if (scalar < 0)
        v /= -static_cast<double>(scalar);
    else if (scalar > 0)
        v *= scalar;
    if (units == 2) {
        v /= 3600.0;
    } else if (units == 4) {
        const double D = std::floor(v / 10000.0);
        const double M = std::floor(v / 100.0) - 100.0 * D;
        const double S = v - 10000.0 * D - 100.0 * M;
        v = D + M / 60.0 + S / 3600.0;
    }
    return v;
}

// A change between neighbours counts for the precision as at least this fraction of its trace's largest
// amplitude: the measure then follows the data's own scale (a file times 10^k gets the same precision)
// and stays finite, and the floor lies far below any bit depth the coder takes, so it never lowers a
// usable precision.
constexpr double kRelativeChangeFloor = 0x1p-40;

// A common step finer than this fraction of the largest amplitude needs more bits than any coding has.
constexpr double kFinestStepRatio = 0x1p-40;

// Amplitude bins by exponent and the top three mantissa bits of the double: eight bins per octave over
// the whole range, so a percentile keeps its resolution however far a spike stands above the rest.
constexpr int kLogBinShift = 49;

std::size_t LogBin(double magnitude) {
    std::uint64_t u;
    std::memcpy(&u, &magnitude, 8);
    return static_cast<std::size_t>(u >> kLogBinShift);
}

double LogBinTop(std::size_t bin) {
    const std::uint64_t u = (static_cast<std::uint64_t>(bin) + 1) << kLogBinShift;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// An odd integer and a power of two whose product is the finite, non-zero |v|.
struct Dyadic {
    std::uint64_t odd;
    int exponent;
};

Dyadic ToDyadic(double v) {
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    e -= 53;
    const int tz = std::countr_zero(m);
    return {m >> tz, e + tz};
}

// Folds one sample into the common step: the largest s of which every sample so far is an integer
// multiple (s = 0 before the first non-zero sample). Every double is an odd integer times a power of two,
// so the step of two values is the gcd of the odd parts times the smaller power.
void FoldStep(double x, double& step) {
    if (x == 0.0 || !std::isfinite(x))
        return;
    if (step > 0.0) {
        const double q = std::trunc(x / step);
        if (std::fma(-q, step, x) == 0.0)
            return;
        const Dyadic a = ToDyadic(step);
        const Dyadic b = ToDyadic(x);
        step = std::ldexp(static_cast<double>(std::gcd(a.odd, b.odd)), std::min(a.exponent, b.exponent));
    } else {
        step = std::fabs(x);
    }
}

// Samples the grid is first sought on, and the largest denominator tried.
constexpr std::size_t kGridProbe = 32;
constexpr std::int32_t kGridProbeTraces = 16;
constexpr std::int64_t kMaxGridDenominator = 4096;
// A step with more multiples than this up to the maximum needs more bits than any exact coding takes.
constexpr double kUsableStepMultiples = 0x1p24;

// How a format stores a decoded value: as a double, rounded to a single, or then to an IBM float.
enum class FloatStore { as_double, as_single, as_ibm };

FloatStore StoreOf(std::int32_t format) {
    return format == kFormatIeeeDouble ? FloatStore::as_double
           : format == kFormatIbmFloat ? FloatStore::as_ibm
                                       : FloatStore::as_single;
}

// Whether x comes back as stored from k / q (k the nearest integer to x q), written as the writer writes
// it. x is a value the format holds (an IBM float's fraction fits a single exactly).
bool OnGrid(double x, double q, FloatStore store) {
    const double back = std::nearbyint(x * q) / q;
    if (store == FloatStore::as_double)
        return back == x;
    const auto single = static_cast<float>(back);
    if (store == FloatStore::as_single)
        return single == static_cast<float>(x);
    const std::uint32_t ibm = IeeeToIbmBits(std::bit_cast<std::uint32_t>(single));
    return std::bit_cast<float>(IbmToIeeeBits(ibm)) == static_cast<float>(x);
}

struct TraceMeasure {
    double max = 0.0;
    double lowest = 0.0;  // the most negative sample, 0 when none is
    double highest = 0.0; // the most positive sample, 0 when none is
    std::int64_t unusable =
        0; // NaN samples (the reader turns infinities and values beyond the single range into NaN)
    double min_change = std::numeric_limits<double>::infinity(); // no change at all
};

// One trace's largest amplitude, smallest non-zero change between neighbours (raised to
// kRelativeChangeFloor of that amplitude) and NaN count, the scan's hot loop; while `step_alive`, the
// samples are also folded into the common step.
TraceMeasure MeasureTrace(const CSegyTrace& t, double& step, bool step_alive) {
    TraceMeasure r;
    const double* x = t.m_pData;
    const std::uint32_t n = x ? t.m_nSamples : 0;
    // Four independent lanes keep the comparisons from waiting on each other. A NaN never replaces a
    // value, so the lanes combine to the sequential result.
    constexpr double none = std::numeric_limits<double>::infinity();
    double max[4] = {0.0, 0.0, 0.0, 0.0};
    double low[4] = {0.0, 0.0, 0.0, 0.0};
    double high[4] = {0.0, 0.0, 0.0, 0.0};
    double change[4] = {none, none, none, none};
    std::int64_t nan[4] = {0, 0, 0, 0};
    auto at = [&](int lane, std::uint32_t i) {
        max[lane] = std::max(max[lane], std::fabs(x[i]));
        low[lane] = std::min(low[lane], x[i]);
        high[lane] = std::max(high[lane], x[i]);
        nan[lane] += x[i] != x[i];
        if (i > 0) {
            const double d = std::fabs(x[i] - x[i - 1]);
            change[lane] = std::min(change[lane], d > 0.0 ? d : change[lane]);
        }
    };
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int lane = 0; lane < 4; ++lane)
            at(lane, i + lane);
    for (; i < n; ++i)
        at(0, i);
    r.max = std::max(std::max(max[0], max[1]), std::max(max[2], max[3]));
    r.lowest = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
    r.highest = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
    r.unusable = nan[0] + nan[1] + nan[2] + nan[3];
    // The smallest change counted as at least the floor is the smallest change raised to the floor.
    const double smallest = std::min(std::min(change[0], change[1]), std::min(change[2], change[3]));
    r.min_change = smallest < none ? std::max(smallest, r.max * kRelativeChangeFloor) : none;
    if (step_alive)
        for (i = 0; i < n; ++i)
            FoldStep(x[i], step);
    return r;
}

// Adds the trace's finite samples to the amplitude bins.
void AddToLogBins(const CSegyTrace& t, std::vector<std::int64_t>& bins) {
    const double* x = t.m_pData;
    for (std::uint32_t i = 0; x && i < t.m_nSamples; ++i) {
        const double a = std::fabs(x[i]);
        if (std::isfinite(a))
            ++bins[LogBin(a)];
    }
}

// The amplitude below which lies more than `fraction` of the binned samples: the top of the first bin at
// which the running count exceeds that share; 0 when nothing was binned or that bin holds the zeros.
double LogPercentile(const std::vector<std::int64_t>& bins, double fraction) {
    double total = 0.0;
    for (const std::int64_t c : bins)
        total += static_cast<double>(c);
    if (!(total > 0.0))
        return 0.0;
    double running = 0.0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        running += static_cast<double>(bins[k]);
        if (running > total * fraction)
            return k == 0 ? 0.0 : LogBinTop(k);
    }
    return LogBinTop(bins.size() - 1);
}

// An unsigned field of n bytes in file order.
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

// The major revision: byte 3501 with the minor in 3502, or the two the other way round when a
// little-endian writer stored the revision as one 16-bit word (0x0100, 0x0200). Anything else (junk in
// old files) counts as revision 0, so that the later revisions' fields are not trusted.
int RevisionMajor(const unsigned char* binary, bool big) {
    auto plausible = [](int major, int minor) { return major >= 1 && major <= 3 && minor <= 9; };
    if (plausible(binary[300], binary[301]))
        return binary[300];
    if (!big && plausible(binary[301], binary[300]))
        return binary[301];
    return 0;
}

// True for the "((SEG: EndText))" stanza that ends a variable number of extended textual headers, in
// ASCII or EBCDIC, at the start of its block after any blanks.
bool IsEndTextStanza(const unsigned char* block) {
    static constexpr std::string_view kStanza = "((SEG: EndText))";
    for (const bool ebcdic : {false, true}) {
        std::string text(reinterpret_cast<const char*>(block), 80);
        if (ebcdic)
            EBCDIC_to_ASCII(static_cast<std::int32_t>(text.size()), text.data());
        const std::size_t at = text.find_first_not_of(' ');
        if (at != std::string::npos && text.compare(at, kStanza.size(), kStanza) == 0)
            return true;
    }
    return false;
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

// ---------------------------------------------------------------- CSegyFile

CSegyFile::CSegyFile() : m_pTapeHeader(std::make_unique<SegyTapeHeaderType>()) {
    std::memset(m_pTapeHeader.get(), 0, sizeof(SegyTapeHeaderType));
}

CSegyFile::~CSegyFile() = default;

void CSegyFile::SetSamples(std::int16_t n) {
    m_nSamples = static_cast<std::uint32_t>(static_cast<std::int32_t>(n));
    if (m_pTapeHeader) {
        m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(n);
        m_pTapeHeader->samples_per_trace_original = static_cast<std::uint16_t>(n);
    }
}

void CSegyFile::SetSampleInterval(std::int16_t dt) {
    m_nSampleInterval = dt;
    if (m_pTapeHeader) {
        m_pTapeHeader->sample_interval = static_cast<std::uint16_t>(dt);
        m_pTapeHeader->sample_interval_original = static_cast<std::uint16_t>(dt);
    }
}

void CSegyFile::SetFormat(std::int32_t code) {
    m_nFormat = code;
    const int bps = BytesPerSample(code);
    m_nBytesPerSample = bps > 0 ? bps : 4;
}

void CSegyFile::SwapFileHeader() {
    if (m_pTapeHeader)
        SwapFileHeader(*m_pTapeHeader);
}

void CSegyFile::SwapFileHeader(SegyTapeHeaderType& h) {
    auto* bytes = reinterpret_cast<unsigned char*>(&h);
    for (int i = 0; i < 3; ++i)
        std::reverse(bytes + kTextHeaderBytes + 4 * i, bytes + kTextHeaderBytes + 4 + 4 * i);
    for (int i = 0; i < 194; ++i)
        std::swap(bytes[3212 + 2 * i], bytes[3213 + 2 * i]);
}

// ---------------------------------------------------------------- CSegyFileIn

CSegyFileIn::CSegyFileIn() {
    m_histogram.assign(static_cast<std::size_t>(m_nHistogramBins), 0);
    m_pHistogram = m_histogram.data();
}

CSegyFileIn::~CSegyFileIn() = default;

void CSegyFileIn::Initialize() {
    m_dMinLat = 1e38;
    m_dMaxLat = -1e38;
    m_dMinLon = 1e38;
    m_dMaxLon = -1e38;
    m_bValid = true;
    m_bPreScanned = false;
    m_bEBCDIC = false;
    m_bConstantLength = true;
    m_bForceSampleCount = false;
    if (m_file.IsOpen())
        m_file.Close();
}

bool CSegyFileIn::Open(const std::string& path) {
    Initialize();
    if (!m_pTapeHeader) {
        m_pTapeHeader = std::make_unique<SegyTapeHeaderType>();
    }
    std::memset(m_pTapeHeader.get(), 0, sizeof(SegyTapeHeaderType));
    m_bAtEnd = false;
    m_nCurrentTrace = 0;
    m_nTraces = 0;
    m_nExtraHeaders = 0;
    m_nRevision = 0;
    m_nDeclaredTraces = 0;
    m_nPartialTraceBytes = 0;
    m_nPartialTraceMissing = 0;
    m_oddHeaders.clear();
    m_nOddHeaders = 0;
    m_bReportOddHeaders = false;
    m_sError.clear();
    if (!m_file.Open(path, "rb")) {
        m_sError = "cannot be opened";
        m_bValid = false;
        return false;
    }
    m_file.SeekEnd();
    m_nFileSize = m_file.Tell();
    m_nDataEnd = m_nFileSize;
    m_file.Seek(0);
    // A file shorter than its own file header cannot be a SEG-Y file; nothing of it is trusted.
    if (m_nFileSize < kFileHeaderBytes) {
        m_sError =
            "is shorter than a SEG-Y file header (" + std::to_string(m_nFileSize) + " bytes, 3600 needed)";
        m_file.Close();
        m_bValid = false;
        return false;
    }
    m_file.Read(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    // The binary header as it is in the file, for the fields of later revisions that SwapFileHeader's
    // 16-bit groups do not cover.
    unsigned char binary[kBinaryHeaderBytes];
    std::memcpy(binary, reinterpret_cast<const unsigned char*>(m_pTapeHeader.get()) + kTextHeaderBytes,
                sizeof binary);
    CheckEBCDIC();

    m_bSwap = FileIsBigEndian(binary);
    if (m_bSwap)
        SwapFileHeader();
    m_nFormat = m_pTapeHeader->format;
    m_nSamples = m_pTapeHeader->samples_per_trace;
    m_nSampleInterval = static_cast<std::int16_t>(m_pTapeHeader->sample_interval);

    const int bps = BytesPerSample(m_nFormat);
    if (bps == 0) {
        m_sError =
            m_nFormat == kFormatFixedPointWithGain
                ? "uses sample format 4 (4-byte fixed point with gain), which is not supported"
                : "has an unknown sample format code " + std::to_string(m_nFormat) + " in bytes 3225-3226";
        m_nBytesPerSample = 0;
        m_bValid = false;
        Rewind();
        return false;
    }
    if (!FindLayout(binary)) {
        m_bValid = false;
        Rewind();
        return false;
    }

    SegyHeaderType first{};
    m_file.Seek(m_nDataStart);
    if (m_file.Read(&first, sizeof first) != sizeof first)
        first = SegyHeaderType{};
    if (m_bSwap)
        CSegyTrace::SwapHeader(first);
    m_file.Clear();

    const std::uint32_t nt = first.samples;
    if (nt != 0 && nt != m_nSamples) {
        // Stale counts are common on both sides; the count whose trace length tiles the data wins.
        const bool binary_tiles = Tiles(m_nDataStart, m_nSamples);
        const bool trace_tiles = Tiles(m_nDataStart, nt);
        if (binary_tiles && !trace_tiles) {
            m_bForceSampleCount = true;
        } else {
            m_bForceSampleCount = trace_tiles && !binary_tiles;
            m_nSamples = nt;
            m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(nt);
        }
    } else if (Tiles(m_nDataStart, m_nSamples) || FixedWithPartialTail()) {
        // A fixed layout that tiles the data and agrees with the first trace: one damaged header later on
        // must not turn the rest of the file into "traces" of the wrong length.
        m_bForceSampleCount = true;
        m_bReportOddHeaders = true;
    }
    if (first.sample_interval != 0 && first.sample_interval != m_nSampleInterval) {
        m_nSampleInterval = first.sample_interval;
        m_pTapeHeader->sample_interval = static_cast<std::uint16_t>(first.sample_interval);
    }
    m_nBytesPerSample = bps;
    CheckIfConstantLengthTrace();
    return m_bValid;
}

std::int64_t CSegyFileIn::TraceBytes(std::uint32_t samples) const {
    return kTraceHeaderBytes * (1 + std::int64_t{m_nExtraHeaders}) +
           std::int64_t{samples} * BytesPerSample(m_nFormat);
}

bool CSegyFileIn::Tiles(std::int64_t start, std::uint32_t samples) const {
    const std::int64_t data = m_nDataEnd - start;
    return samples > 0 && data > 0 && data % TraceBytes(samples) == 0;
}

bool CSegyFileIn::FixedWithPartialTail() {
    // A cut-off recording: whole traces of the file's count and a piece of one more. The last whole trace
    // must agree too, so that a file of truly varying lengths is not taken for it.
    if (m_nSamples == 0)
        return false;
    const std::int64_t length = TraceBytes(m_nSamples);
    const std::int64_t whole = (m_nDataEnd - m_nDataStart) / length;
    if (whole < 2 || (m_nDataEnd - m_nDataStart) % length == 0)
        return false;
    SegyHeaderType h{};
    m_file.Clear();
    const bool read =
        m_file.Seek(m_nDataStart + (whole - 1) * length) && m_file.Read(&h, sizeof h) == sizeof h;
    m_file.Clear();
    if (!read)
        return false;
    if (m_bSwap)
        CSegyTrace::SwapHeader(h);
    // A zero count proves nothing here: a header read a few bytes off its place often shows one.
    return h.samples == m_nSamples;
}

bool CSegyFileIn::FindLayout(const unsigned char* binary) {
    m_nDataStart = kFileHeaderBytes;
    const bool big = m_bSwap;
    std::int64_t trailers = 0;
    std::uint64_t first_trace = 0;
    m_nRevision = RevisionMajor(binary, big);
    if (m_nRevision >= 2) {
        const auto extra = static_cast<std::int32_t>(FileWord(binary + 306, 4, big));
        if (extra < 0) {
            m_sError = "gives a negative number of additional trace headers (" + std::to_string(extra) +
                       " in bytes 3507-3510)";
            return false;
        }
        m_nExtraHeaders = extra;
        // Bytes 3269-3272 override the 16-bit count; traces longer than 16 bits can count are not read.
        const std::uint64_t wide_samples = FileWord(binary + 68, 4, big);
        if (wide_samples > 65535) {
            m_sError = "gives " + std::to_string(wide_samples) +
                       " samples per trace (bytes 3269-3272), more than the 65535 a trace header can count";
            return false;
        }
        if (wide_samples != 0 && wide_samples != m_nSamples) {
            m_nSamples = static_cast<std::uint32_t>(wide_samples);
            m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(wide_samples);
        }
        const std::uint64_t declared = FileWord(binary + 312, 8, big);
        m_nDeclaredTraces = declared <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                ? static_cast<std::int64_t>(declared)
                                : 0;
        first_trace = FileWord(binary + 320, 8, big);
        trailers = static_cast<std::int32_t>(FileWord(binary + 328, 4, big));
    }
    if (trailers > 0) {
        if (kTrailerStanzaBytes * trailers > m_nFileSize - kFileHeaderBytes) {
            m_sError = "declares " + std::to_string(trailers) +
                       " trailer stanzas (bytes 3529-3532), more than its " + std::to_string(m_nFileSize) +
                       " bytes hold";
            return false;
        }
        m_nDataEnd = m_nFileSize - kTrailerStanzaBytes * trailers;
    }

    const std::int64_t declared_text = m_pTapeHeader->extended_text_headers;
    // Whether a trace header at `at` gives the file's sample count.
    auto agrees = [&](std::int64_t at) {
        SegyHeaderType h{};
        m_file.Clear();
        const bool read = m_file.Seek(at) && m_file.Read(&h, sizeof h) == sizeof h;
        m_file.Clear();
        if (!read)
            return false;
        if (m_bSwap)
            CSegyTrace::SwapHeader(h);
        return h.samples != 0 && (h.samples == m_nSamples || m_nSamples == 0);
    };
    if (first_trace != 0) {
        // Revision 2 says outright where the traces start; extended textual headers fill the room before.
        const auto start = static_cast<std::int64_t>(
            std::min<std::uint64_t>(first_trace, std::numeric_limits<std::int64_t>::max()));
        if (start < kFileHeaderBytes || start > m_nDataEnd ||
            (start - kFileHeaderBytes) % kTextHeaderBytes != 0) {
            m_sError =
                "gives byte offset " + std::to_string(first_trace) +
                " for the first trace (bytes 3521-3528), which is not after whole 3200-byte textual headers "
                "inside its " +
                std::to_string(m_nFileSize) + " bytes";
            return false;
        }
        m_nDataStart = start;
    } else if (declared_text == -1) {
        // A variable number of extended textual headers, the last one the "((SEG: EndText))" stanza.
        // Junk of -1 in an old file would otherwise send the search through the whole file.
        constexpr std::int64_t kMaxBlocks = 4096;
        unsigned char block[kTextHeaderBytes];
        bool ended = false;
        for (std::int64_t at = kFileHeaderBytes;
             at + kTextHeaderBytes <= m_nFileSize && at < kFileHeaderBytes + kTextHeaderBytes * kMaxBlocks;
             at += kTextHeaderBytes) {
            m_file.Clear();
            if (!m_file.Seek(at) || m_file.Read(block, sizeof block) != sizeof block)
                break;
            if (IsEndTextStanza(block)) {
                m_nDataStart = at + kTextHeaderBytes;
                ended = true;
                break;
            }
        }
        m_file.Clear();
        // Revision 0 knew no extended textual headers: there -1 is junk, and the traces follow at once.
        if (!ended && m_nRevision >= 1) {
            // Without the stanza, text blocks read as traces would change samples: the one layout after
            // whole blocks that tiles and whose first trace header gives the file's count is taken (the
            // plain one for junk), and a file with none or several is refused.
            std::vector<std::int64_t> fits;
            for (std::int64_t at = kFileHeaderBytes;
                 at + kTraceHeaderBytes <= m_nDataEnd &&
                 at < kFileHeaderBytes + kTextHeaderBytes * kMaxBlocks && fits.size() < 2;
                 at += kTextHeaderBytes)
                if (m_nSamples != 0 && Tiles(at, m_nSamples) && agrees(at))
                    fits.push_back(at);
            if (fits.size() != 1) {
                m_sError = "declares a variable number of extended textual headers (-1 in bytes 3505-3506) "
                           "without the \"((SEG: EndText))\" stanza that ends them, and " +
                           std::string(fits.empty() ? "no" : "more than one") +
                           " layout of whole textual headers and traces fits its " +
                           std::to_string(m_nFileSize) + " bytes";
                return false;
            }
            m_nDataStart = fits[0];
        }
    } else if (declared_text > 0) {
        // The declared extended textual headers come first when their layout tiles the data. Old files
        // often carry junk in this field: the plain layout is kept when only it tiles, or when neither
        // tiles and only its first trace header gives the file's sample count.
        const std::int64_t start = kFileHeaderBytes + kTextHeaderBytes * declared_text;
        if (start + kTraceHeaderBytes <= m_nDataEnd) {
            const bool declared_tiles = Tiles(start, m_nSamples);
            const bool plain_tiles = Tiles(kFileHeaderBytes, m_nSamples);
            if (m_nSamples == 0 || declared_tiles ||
                (!plain_tiles && agrees(start) && !agrees(kFileHeaderBytes)))
                m_nDataStart = start;
        }
    }
    if (m_nDataStart > m_nDataEnd) {
        m_sError = "has its traces start at byte " + std::to_string(m_nDataStart) +
                   " after they end at byte " + std::to_string(m_nDataEnd) + " (before " +
                   std::to_string(trailers) + " trailer stanzas)";
        return false;
    }
    if (trailers == -1) {
        // A variable number of trailer stanzas: whatever follows the traces, in whole stanzas.
        const std::int64_t length = TraceBytes(m_nSamples);
        const std::int64_t data = m_nDataEnd - m_nDataStart;
        std::int64_t rest = -1;
        if (m_nDeclaredTraces > 0)
            rest = data - m_nDeclaredTraces * length;
        else if (m_nSamples > 0)
            rest = data % length;
        if (rest > 0 && rest % kTrailerStanzaBytes == 0)
            m_nDataEnd -= rest;
    }
    return true;
}

void CSegyFileIn::Close() {
    if (m_file.IsOpen())
        m_file.Close();
}

void CSegyFileIn::CheckEBCDIC() {
    char* text = m_pTapeHeader->text;
    m_bEBCDIC = TextIsEbcdic(reinterpret_cast<const unsigned char*>(text));
    if (m_bEBCDIC)
        EBCDIC_to_ASCII(kTextHeaderBytes, text);
    for (std::int64_t i = 0; i < kTextHeaderBytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            text[i] = ' ';
    }
}

void CSegyFileIn::GetTapeHeader() {
    if (!m_file.IsOpen())
        return;
    m_file.Clear();
    m_file.Seek(0);
    m_file.Read(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    m_file.Clear();
    // The text code and byte order are decided as Open decides them; the record is the file's own, without
    // Open's corrections of the sample count and interval and with the text's control bytes kept.
    const auto* raw = reinterpret_cast<const unsigned char*>(m_pTapeHeader.get());
    m_bEBCDIC = TextIsEbcdic(raw);
    if (m_bEBCDIC)
        EBCDIC_to_ASCII(kTextHeaderBytes, m_pTapeHeader->text);
    m_bSwap = FileIsBigEndian(raw + kTextHeaderBytes);
    if (m_bSwap)
        SwapFileHeader();
    m_file.Seek(m_nDataStart);
}

std::vector<unsigned char> CSegyFileIn::TextHeaderBytes() {
    std::vector<unsigned char> bytes;
    if (!m_file.IsOpen())
        return bytes;
    const std::int64_t position = m_file.Tell();
    const std::int64_t extended = ExtendedTextBytes();
    bytes.resize(static_cast<std::size_t>(kTextHeaderBytes + extended));
    m_file.Clear();
    const bool main_read = m_file.Seek(0) && m_file.Read(bytes.data(), kTextHeaderBytes) == kTextHeaderBytes;
    const bool extended_read =
        extended == 0 || (m_file.Seek(kFileHeaderBytes) &&
                          m_file.Read(bytes.data() + kTextHeaderBytes, static_cast<std::size_t>(extended)) ==
                              static_cast<std::size_t>(extended));
    if (!main_read)
        bytes.clear();
    else if (!extended_read)
        bytes.resize(kTextHeaderBytes);
    m_file.Clear();
    if (position >= 0)
        m_file.Seek(position);
    return bytes;
}

std::vector<unsigned char> CSegyFileIn::TrailerBytes() {
    std::vector<unsigned char> bytes;
    const std::int64_t length = m_nFileSize - m_nDataEnd;
    if (!m_file.IsOpen() || m_nDataEnd <= 0 || length <= 0)
        return bytes;
    const std::int64_t position = m_file.Tell();
    bytes.resize(static_cast<std::size_t>(length));
    m_file.Clear();
    const bool read = m_file.Seek(m_nDataEnd) && m_file.Read(bytes.data(), bytes.size()) == bytes.size();
    m_file.Clear();
    if (position >= 0)
        m_file.Seek(position);
    if (!read)
        bytes.clear();
    return bytes;
}

void CSegyFileIn::CheckIfConstantLengthTrace() {
    m_nTraceLength = TraceBytes(m_nSamples);
    m_nTraces = ClampToInt32((m_nDataEnd - m_nDataStart) / m_nTraceLength);
    m_bConstantLength = true;
    Rewind();
    CSegyTrace trace(static_cast<std::int32_t>(m_nSamples));
    for (int i = 0; i < 100; ++i) {
        Read(trace, -1);
        if (m_bAtEnd)
            break;
        if (trace.m_pHeader->samples != m_nSamples) {
            m_bConstantLength = false;
            break;
        }
    }
    if (m_nTraces > 0) {
        Rewind();
        // The second-to-last whole trace (the only one for a one-trace file).
        m_file.Seek(m_nDataStart + std::max(m_nTraces - 2, 0) * m_nTraceLength);
        Read(trace, -1);
        if (m_bAtEnd || trace.m_pHeader->samples != m_nSamples) {
            m_bConstantLength = false;
            m_dMinStartTime = 1e38;
            m_dMaxEndTime = -1e38;
        }
    }
    m_file.Clear();
    m_file.Seek(0);
    Rewind();
}

void CSegyFileIn::Rewind() {
    m_file.Clear();
    m_file.Seek(m_nDataStart);
    m_bAtEnd = false;
    m_nCurrentTrace = 0;
}

void CSegyFileIn::SkipToTrace(std::int32_t index) {
    if (index >= 0 && m_bConstantLength) {
        m_nCurrentTrace = index;
        m_file.Seek(m_nDataStart + std::int64_t{index} * m_nTraceLength);
    }
}

void CSegyFileIn::SetTraceNullsWithSensibleValues(CSegyTrace& trace) {
    SegyHeaderType& h = *trace.m_pHeader;
    m_nLastHeaderSamples = h.samples;
    if (h.samples == 0 || (m_bForceSampleCount && h.samples != m_nSamples))
        h.samples = static_cast<std::uint16_t>(m_pTapeHeader->samples_per_trace);
    if (h.sample_interval == 0)
        h.sample_interval = static_cast<std::int16_t>(m_pTapeHeader->sample_interval);
}

void CSegyFileIn::IsSampleSizeSensible(CSegyTrace&, bool& changed) {
    changed = false;
}

void CSegyFileIn::Read(CSegyTrace& trace, std::int32_t index) {
    m_bAtEnd = false;
    SkipToTrace(index);
    if (!trace.m_pHeader)
        trace.ReAllocate();
    // Nothing past the trace data is read as a trace: trailer stanzas follow them, and additional headers
    // are not held before they are known to be there. Otherwise the end of the file says so by itself, and
    // the position need not be asked for on every trace.
    const bool bounded = m_nDataEnd < m_nFileSize || m_nExtraHeaders > 0;
    const std::int64_t at = bounded ? m_file.Tell() : 0;
    const std::int64_t headers = kTraceHeaderBytes * (1 + std::int64_t{m_nExtraHeaders});
    if ((bounded && at + headers > m_nDataEnd) ||
        m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType)) {
        m_bAtEnd = true;
        return;
    }
    trace.m_extraHeaders.resize(static_cast<std::size_t>(headers - kTraceHeaderBytes));
    if (!trace.m_extraHeaders.empty() &&
        m_file.Read(trace.m_extraHeaders.data(), trace.m_extraHeaders.size()) !=
            trace.m_extraHeaders.size()) {
        m_bAtEnd = true;
        return;
    }
    if (m_bSwap)
        trace.SwapHeader();
    SetTraceNullsWithSensibleValues(trace);
    trace.ReAllocate();
    SegyHeaderType& h = *trace.m_pHeader;
    if (h.coordinate_units == 0)
        h.coordinate_units = 1;
    const std::int32_t n = h.samples;
    bool end = bounded && at + headers + std::int64_t{n} * BytesPerSample(m_nFormat) > m_nDataEnd;
    if (end) {
        m_bAtEnd = true;
        m_file.Clear();
        return;
    }
    ReadDataAndConvertToDoubleArrayCalledDataInSegyT(trace, n, end);
    if (end)
        return;
    if (m_bPreFilter)
        trace.FFTFilter(nullptr, 0, m_dLowCut, m_dHighCut, m_dTaper);
    if (m_bEnvelope) {
        m_pTapeHeader->format = kFormatIbmFloat;
        trace.Envelope(m_dEnvelopePower);
    }
    const double start = h.delay * 0.001;
    if (h.sample_interval != m_nSampleInterval &&
        (h.sample_interval <= 0 || h.sample_interval > 10 * static_cast<std::int32_t>(m_nSampleInterval)))
        h.sample_interval = m_nSampleInterval;
    const double end_time = h.sample_interval * static_cast<double>(n) * 1e-6 + start;
    m_dMinStartTime = std::min(m_dMinStartTime, start);
    m_dMaxEndTime = std::max(m_dMaxEndTime, end_time);
    ++m_nCurrentTrace;
}

void CSegyFileIn::ReadDataAndConvertToDoubleArrayCalledDataInSegyT(CSegyTrace& trace, std::int32_t count,
                                                                   bool& end) {
    end = false;
    const std::int32_t n = trace.m_pHeader->samples;
    const int bps = BytesPerSample(m_nFormat);
    if (bps == 0 || n <= 0)
        return;
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(bps);
    if (m_raw.size() < bytes)
        m_raw.resize(bytes);
    if (m_file.Read(m_raw.data(), bytes) != bytes) {
        m_bAtEnd = true;
        end = true;
        m_file.Clear();
        return;
    }
    const auto stored =
        static_cast<std::uint32_t>(std::min<std::int64_t>(std::min(count, n), trace.m_nSamples));
    double* out = trace.m_pData;
    const unsigned char* p = m_raw.data();
    switch (m_nFormat) {
    case kFormatIbmFloat:
    case kFormatIeeeFloat: {
        // One pass per sample: byte order, IBM conversion, widening. Samples past `stored` are dropped.
        auto convert = [&](auto reorder, auto ibm) {
            for (std::uint32_t i = 0; i < stored; ++i) {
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
        const auto big = [](std::uint32_t w) { return swap(w); };
        const auto little = [](std::uint32_t w) { return w; };
        if (m_nFormat == kFormatIbmFloat)
            m_bSwap ? convert(big, std::true_type{}) : convert(little, std::true_type{});
        else
            m_bSwap ? convert(big, std::false_type{}) : convert(little, std::false_type{});
        break;
    }
    case kFormatInt32:
        for (std::uint32_t i = 0; i < stored; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            out[i] = static_cast<std::int32_t>(m_bSwap ? swap(w) : w);
        }
        break;
    case kFormatInt16:
        for (std::uint32_t i = 0; i < stored; ++i) {
            std::uint16_t w;
            std::memcpy(&w, p + 2 * i, 2);
            out[i] = static_cast<std::int16_t>(m_bSwap ? swap(w) : w);
        }
        break;
    case kFormatInt8:
        for (std::uint32_t i = 0; i < stored; ++i)
            out[i] = static_cast<std::int8_t>(p[i]);
        break;
    case kFormatIeeeDouble:
        for (std::uint32_t i = 0; i < stored; ++i) {
            const std::uint64_t w = FileWord(p + 8 * i, 8, m_bSwap);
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
            for (std::uint32_t i = 0; i < stored; ++i)
                out[i] = decode(p + static_cast<std::size_t>(bps) * i, m_bSwap);
        };
        switch (m_nFormat) {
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

void CSegyFileIn::ReadHeaderOnly(CSegyTrace& trace, std::int32_t index) {
    if (index >= 0) {
        m_nCurrentTrace = index;
        m_file.Seek(m_nDataStart + std::int64_t{index} * m_nTraceLength);
    }
    if (m_nCurrentTrace >= m_nTraces && m_bConstantLength && m_nTraces > 0) {
        m_nCurrentTrace = m_nTraces - 1;
        m_file.Seek(m_nDataStart + std::int64_t{m_nCurrentTrace} * m_nTraceLength);
    }
    if (!trace.m_pHeader)
        trace.ReAllocate();
    if (m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType))
        m_bAtEnd = true;
    m_file.Skip(m_nTraceLength - kTraceHeaderBytes);
    if (m_bSwap)
        trace.SwapHeader();
    ++m_nCurrentTrace;
}

void CSegyFileIn::jumpInFile(CSegyTrace& trace) {
    if (!trace.m_pHeader)
        trace.ReAllocate();
    const std::int64_t p = m_file.Tell();
    for (std::int64_t k = 0; k < 20000; ++k) {
        m_file.Seek(p + k);
        if (m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType)) {
            m_bAtEnd = true;
            return;
        }
        if (m_bSwap)
            trace.SwapHeader();
        if (sensibleHeaderValues(trace))
            return;
    }
    m_bAtEnd = true;
}

bool CSegyFileIn::sensibleHeaderValues(const CSegyTrace& trace) {
    if (!trace.m_pHeader)
        return false;
    const SegyHeaderType& h = *trace.m_pHeader;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    return in(h.samples, 250, 10000) && h.sample_interval >= 0 && in(h.year, 1990, 2020) &&
           in(h.day, 0, 365) && in(h.hour, 0, 24) && in(h.minute, 0, 59) && in(h.second, 0, 59) &&
           in(h.millisecond, 0, 999) && in(h.coordinate_units, 0, 10) && in(h.delay, 0, 10000);
}

std::int32_t CSegyFileIn::GetShotTime(const CSegyTrace& trace, double factor) {
    double m = 0.0;
    for (std::uint32_t i = 0; i < 100; ++i)
        m += std::fabs(trace[i]);
    m /= 100.0;
    for (std::uint32_t i = 0; i < trace.GetSamples(); ++i)
        if (std::fabs(trace[i]) > m * factor)
            return static_cast<std::int32_t>(i);
    return 0;
}

void CSegyFileIn::GetHeaderText(std::int32_t line, char* out) {
    if (line < 1 || line > 40 || !out)
        return;
    char* text = m_pTapeHeader->text + 80 * (line - 1);
    text[79] = '\0';
    std::size_t i = 0;
    for (; i < 80 && text[i] != '\0'; ++i)
        out[i] = text[i];
    for (; i < 80; ++i)
        out[i] = '\0';
}

void CSegyFileIn::SetPreFilter(double low, double high, double taper) {
    m_bPreFilter = true;
    m_dLowCut = low;
    m_dHighCut = high;
    m_dTaper = taper;
}

void CSegyFileIn::SetComputeEnvelope(bool on, double power) {
    m_bEnvelope = on;
    m_dEnvelopePower = power;
}

// ---------------------------------------------------------------- pre-scan

bool CSegyFileIn::Report(std::int64_t done, std::int64_t total) {
    return !m_progress || m_progress(done, total);
}

CSegyFileIn::PassResult CSegyFileIn::FirstPass(CSegyTrace& work, bool set_first_time,
                                               std::int64_t total_work) {
    PassResult result;
    m_dMaxValue = 0.0;
    m_dMinDelay = 1e6;
    m_dMaxDelay = 0.0;
    m_dMinChange = 99999999999.0;
    BeginAmplitudeStatistics();
    std::int64_t last_good = -1;
    std::int64_t end_of_last = m_nDataStart;
    m_oddHeaders.clear();
    m_nOddHeaders = 0;
    if (!m_bAtEnd) {
        for (;;) {
            const std::int64_t p = m_file.Tell();
            Read(work, -1);
            if (m_bAtEnd)
                break;
            last_good = p;
            if (m_bReportOddHeaders && m_nLastHeaderSamples != 0 && m_nLastHeaderSamples != m_nSamples) {
                if (m_oddHeaders.size() < kMaxOddHeaders)
                    m_oddHeaders.emplace_back(result.m_nCounted + 1, m_nLastHeaderSamples);
                ++m_nOddHeaders;
            }
            if (result.m_nCounted == 0 && set_first_time)
                m_dFirstTime = CodedTime(*work.m_pHeader);
            ++result.m_nCounted;
            AddAmplitudes(work);
            const double d = work.GetDelay();
            m_dMinDelay = std::min(m_dMinDelay, d);
            m_dMaxDelay = std::max(m_dMaxDelay, d);
            const SegyHeaderType& h = *work.m_pHeader;
            const double lat = CoordinateValue(h.source_y, h.coordinate_scalar, h.coordinate_units);
            const double lon = CoordinateValue(h.source_x, h.coordinate_scalar, h.coordinate_units);
            if (std::fabs(lat) > 1e-6) {
                m_dMaxLat = std::max(m_dMaxLat, lat);
                m_dMinLat = std::min(m_dMinLat, lat);
            }
            if (std::fabs(lon) > 1e-6) {
                m_dMaxLon = std::max(m_dMaxLon, lon);
                m_dMinLon = std::min(m_dMinLon, lon);
            }
            if (!Report(result.m_nCounted, total_work)) {
                result.m_bCancelled = true;
                return result;
            }
        }
    }
    m_file.Clear();
    EndAmplitudeStatistics();
    m_nTraces = result.m_nCounted;
    if (last_good >= 0) {
        m_file.Seek(last_good);
        Read(work, -1);
        m_dLastTime = CodedTime(*work.m_pHeader);
        end_of_last = m_file.Tell();
    }
    NotePartialTrace(end_of_last);
    return result;
}

void CSegyFileIn::NotePartialTrace(std::int64_t end_of_last) {
    m_nPartialTraceBytes = 0;
    m_nPartialTraceMissing = 0;
    const std::int64_t rest = m_nDataEnd - end_of_last;
    if (rest <= 0)
        return;
    // What the next trace would need: its own header's count when the header is there to say so.
    std::uint32_t samples = m_nSamples;
    if (!m_bForceSampleCount && rest >= kTraceHeaderBytes) {
        SegyHeaderType h{};
        m_file.Clear();
        if (m_file.Seek(end_of_last) && m_file.Read(&h, sizeof h) == sizeof h) {
            if (m_bSwap)
                CSegyTrace::SwapHeader(h);
            if (h.samples != 0)
                samples = h.samples;
        }
        m_file.Clear();
    }
    m_nPartialTraceBytes = rest;
    m_nPartialTraceMissing = std::max<std::int64_t>(TraceBytes(samples) - rest, 0);
}

bool CSegyFileIn::PreScan(bool prefilter, double fraction) {
    m_bPreFilter = prefilter;
    if (m_bPreScanned)
        return true;
    m_dMaxEndTime = -1e38;
    m_dMinStartTime = 1e38;
    CSegyTrace work(static_cast<std::int32_t>(m_nSamples));
    const std::int64_t estimate = std::max(m_nTraces, 1);
    const PassResult first = FirstPass(work, true, 2 * estimate);
    if (first.m_bCancelled)
        return false;
    m_file.Clear();
    m_file.Seek(m_nDataStart);
    Rewind();
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
    for (std::int32_t i = 0; i < m_nTraces; ++i) {
        Read(work, -1);
        m_nCurrentTrace = i;
        if (m_bAtEnd) {
            m_file.Clear();
            break;
        }
        work.StackHistogram(m_pHistogram, m_nHistogramBins, m_dMaxValue);
        if (m_bGridHolds)
            CheckGrid(work);
        if (!Report(std::int64_t{m_nTraces} + i + 1, 2 * std::int64_t{m_nTraces}))
            return false;
    }
    m_dGridGain = m_bGridHolds ? static_cast<double>(m_nGridCandidate) : 0.0;
    double clip = CSegyTrace::Percentile(m_pHistogram, m_nHistogramBins, m_dMaxValue, fraction);
    m_dHighPercentile = CSegyTrace::Percentile(m_pHistogram, m_nHistogramBins, m_dMaxValue, 0.9999);
    // The linear bins resolve a level to 1/9999 of the maximum: when one spike puts nearly every sample
    // into the lowest bins, that is as coarse as the level itself (and clipping there could not bring
    // the rest of the data back into range). Only then, one more pass bins the amplitudes by exponent.
    const double coarse = m_dMaxValue / 100.0;
    if ((fraction < 1.0 && clip < coarse) || m_dHighPercentile < coarse) {
        m_logHistogram.assign(std::size_t{1} << (64 - kLogBinShift - 1), 0);
        m_file.Clear();
        m_file.Seek(m_nDataStart);
        Rewind();
        for (std::int32_t i = 0; i < m_nTraces; ++i) {
            Read(work, -1);
            if (m_bAtEnd) {
                m_file.Clear();
                break;
            }
            AddToLogBins(work, m_logHistogram);
            if (!Report(2 * std::int64_t{m_nTraces}, 2 * std::int64_t{m_nTraces}))
                return false;
        }
        m_dHighPercentile = LogPercentile(m_logHistogram, 0.9999);
        const double fine = LogPercentile(m_logHistogram, fraction);
        if (fraction < 1.0 && clip < coarse && fine > 0.0 && fine < clip)
            clip = fine;
    }
    m_dHighPercentile = std::min(m_dHighPercentile, m_dMaxValue);
    // All-zero data has no amplitude to clip: the ratio stays 1 and the maximum 0.
    m_dClipRatio = m_dMaxValue > 0.0 ? clip / m_dMaxValue : 1.0;
    m_dMaxValue = clip;
    m_bPreScanned = true;
    return true;
}

bool CSegyFileIn::PreScan() {
    if (m_bPreScanned)
        return true;
    CSegyTrace work(static_cast<std::int32_t>(m_nSamples));
    const double keep_first = m_dFirstTime;
    const PassResult r = FirstPass(work, false, std::max(m_nTraces, 1));
    m_dFirstTime = keep_first;
    if (r.m_bCancelled)
        return false;
    m_bPreScanned = true;
    return true;
}

bool CSegyFileIn::PreScan(bool prefilter) {
    m_bPreFilter = prefilter;
    if (m_bPreScanned)
        return true;
    if (!m_bConstantLength)
        return true;
    return PreScan();
}

bool CSegyFileIn::PreScan(std::int32_t max_traces) {
    if (m_bPreScanned)
        return true;
    CSegyTrace work(static_cast<std::int32_t>(m_nSamples));
    m_dMaxValue = 0.0;
    m_dMinDelay = 1e6;
    m_dMaxDelay = 0.0;
    m_dMinChange = 99999999999.0;
    BeginAmplitudeStatistics();
    const std::int32_t count = std::min(max_traces, m_nTraces);
    for (std::int32_t i = 0; i < count; ++i) {
        Read(work, -1);
        if (m_bAtEnd)
            break; // the data ran out: nothing further to measure
        const SegyHeaderType& h = *work.m_pHeader;
        if (i == 0)
            m_dFirstTime = CodedTime(h);
        m_dLastTime = CodedTime(h);
        AddAmplitudes(work);
        m_dMinDelay = std::min(m_dMinDelay, work.GetDelay());
        m_dMaxDelay = std::max(m_dMaxDelay, work.GetDelay());
        const double lat = h.source_y / 1e6;
        const double lon = h.source_x / 1e6;
        m_dMaxLat = std::max(m_dMaxLat, lat);
        m_dMinLat = std::min(m_dMinLat, lat);
        m_dMaxLon = std::max(m_dMaxLon, lon);
        m_dMinLon = std::min(m_dMinLon, lon);
        if (!Report(i + 1, count))
            return false;
    }
    EndAmplitudeStatistics();
    m_bPreScanned = true;
    return true;
}

void CSegyFileIn::BeginAmplitudeStatistics() {
    m_dLowestValue = 0.0;
    m_dHighestValue = 0.0;
    m_gridProbe.clear();
    m_nGridProbeTraces = 0;
    m_nGridCandidate = 0;
    m_bGridHolds = false;
    m_dGridGain = 0.0;
    m_dScanStep = 0.0;
    m_bScanStepAlive = true;
    m_bChangeFound = false;
    m_nUnusableSamples = 0;
}

void CSegyFileIn::ProbeGrid(const CSegyTrace& trace) {
    const bool floats =
        m_nFormat == kFormatIbmFloat || m_nFormat == kFormatIeeeFloat || m_nFormat == kFormatIeeeDouble;
    const double* x = trace.m_pData;
    for (std::uint32_t i = 0; floats && x && i < trace.m_nSamples && m_gridProbe.size() < kGridProbe; ++i)
        if (x[i] != 0.0 && std::isfinite(x[i]) &&
            std::find(m_gridProbe.begin(), m_gridProbe.end(), x[i]) == m_gridProbe.end())
            m_gridProbe.push_back(x[i]);
}

void CSegyFileIn::CheckGrid(const CSegyTrace& trace) {
    const auto q = static_cast<double>(m_nGridCandidate);
    const FloatStore store = StoreOf(m_nFormat);
    const double* x = trace.m_pData;
    for (std::uint32_t i = 0; m_bGridHolds && x && i < trace.m_nSamples; ++i)
        m_bGridHolds = !std::isfinite(x[i]) || OnGrid(x[i], q, store);
}

void CSegyFileIn::AddAmplitudes(const CSegyTrace& trace) {
    // The first traces suffice; sparse data would otherwise be searched to the end of the file.
    if (m_gridProbe.size() < kGridProbe && m_nGridProbeTraces++ < kGridProbeTraces)
        ProbeGrid(trace);
    const TraceMeasure m = MeasureTrace(trace, m_dScanStep, m_bScanStepAlive);
    m_dMaxValue = std::max(m_dMaxValue, m.max);
    m_dLowestValue = std::min(m_dLowestValue, m.lowest);
    m_dHighestValue = std::max(m_dHighestValue, m.highest);
    m_nUnusableSamples += m.unusable;
    // The first change found replaces the "none yet" value, however large: the measure knows no fixed scale.
    if (m.min_change > kMinAmp && m.min_change < std::numeric_limits<double>::infinity() &&
        (!m_bChangeFound || m.min_change < m_dMinChange)) {
        m_dMinChange = m.min_change;
        m_bChangeFound = true;
    }
    // A step that fine is of no use to any coding: stop measuring it.
    if (m_dScanStep > 0.0 && m_dScanStep < m_dMaxValue * kFinestStepRatio)
        m_bScanStepAlive = false;
}

void CSegyFileIn::EndAmplitudeStatistics() {
    m_dCommonStep = m_bScanStepAlive ? m_dScanStep : 0.0;
    // Samples with a usable common step are coded as its multiples: a grid is sought only without one
    // (single floats always have one, as fine as their last bit, which no exact coding can take).
    const FloatStore store = StoreOf(m_nFormat);
    const bool step_usable = m_dCommonStep > 0.0 && m_dMaxValue / m_dCommonStep <= kUsableStepMultiples;
    for (std::int64_t q = 2; !step_usable && !m_gridProbe.empty() && q <= kMaxGridDenominator; ++q)
        if (std::all_of(m_gridProbe.begin(), m_gridProbe.end(),
                        [&](double x) { return OnGrid(x, static_cast<double>(q), store); })) {
            m_nGridCandidate = q;
            m_bGridHolds = true;
            break;
        }
    m_dPeakValue = m_dMaxValue;
}

void CSegyFileIn::EnsureScanned() {
    if (!m_bPreScanned)
        PreScan();
}

double CSegyFileIn::GetMaxValue() {
    return EnsureScanned(), m_dMaxValue;
}
double CSegyFileIn::GetMinDelay() {
    return EnsureScanned(), m_dMinDelay;
}
double CSegyFileIn::GetMaxDelay() {
    return EnsureScanned(), m_dMaxDelay;
}
double CSegyFileIn::GetMinDerivativeValue() {
    return EnsureScanned(), m_dMinChange;
}
double CSegyFileIn::GetHighestValue() {
    return EnsureScanned(), std::min(m_dHighestValue, m_dMaxValue);
}
double CSegyFileIn::GetLowestValue() {
    return EnsureScanned(), std::max(m_dLowestValue, -m_dMaxValue);
}
double CSegyFileIn::GetCommonStep() {
    return EnsureScanned(), m_dCommonStep;
}
double CSegyFileIn::getMinLat() {
    return EnsureScanned(), m_dMinLat;
}
double CSegyFileIn::getMaxLat() {
    return EnsureScanned(), m_dMaxLat;
}
double CSegyFileIn::getMinLon() {
    return EnsureScanned(), m_dMinLon;
}
double CSegyFileIn::getMaxLon() {
    return EnsureScanned(), m_dMaxLon;
}

std::int32_t CSegyFileIn::getPrecision() {
    EnsureScanned();
    // No amplitude or no change above the floor (all-zero or constant data): one bit describes it.
    if (!(m_dMaxValue > 0.0) || !(m_dMinChange > 0.0) || !m_bChangeFound)
        return 1;
    const double bits = std::ceil(std::log10(m_dMaxValue / m_dMinChange) / std::log10(2.0)) + 1.0;
    if (!(bits >= 1.0))
        return 1;
    return bits > 64.0 ? 64 : static_cast<std::int32_t>(bits);
}

// ---------------------------------------------------------------- CSegyFileOut

CSegyFileOut::CSegyFileOut() {
    m_bEBCDIC = false;
    m_bSwap = true;
    m_nTraces = 0;
}

CSegyFileOut::~CSegyFileOut() = default;

bool CSegyFileOut::Open(const std::string& path) {
    m_bValid = false;
    m_bHeaderWritten = false;
    if (m_file.Open(path, "wb")) {
        // Written once, start to end, and seldom read again soon: kept out of the page cache.
        m_file.SetWriteBehind(true);
        m_bValid = true;
        m_nSamples = 0;
        m_bConstantLength = true;
    }
    return m_bValid;
}

void CSegyFileOut::Close() {
    m_file.Close();
}

void CSegyFileOut::WriteHeader() {
    m_file.Seek(0);
    if (m_bSwap)
        SwapFileHeader();
    m_file.Write(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    if (!m_extendedText.empty())
        m_file.Write(m_extendedText.data(), m_extendedText.size());
    if (m_bSwap)
        SwapFileHeader();
    m_bHeaderWritten = true;
    SetFormat(m_pTapeHeader->format);
    m_nFileSize = m_file.Tell();
}

void CSegyFileOut::Write(const CSegyTrace& trace) {
    if (!trace.m_pHeader)
        return;
    if (!m_bHeaderWritten)
        WriteHeader();
    SegyHeaderType h = *trace.m_pHeader;
    if (m_bSwap)
        CSegyTrace::SwapHeader(h);
    m_file.Write(&h, sizeof h);
    if (!trace.m_extraHeaders.empty())
        m_file.Write(trace.m_extraHeaders.data(), trace.m_extraHeaders.size());
    const std::size_t n = trace.m_pHeader->samples;
    auto sample = [&trace](std::size_t i) {
        return i < trace.GetSamples() ? trace[static_cast<std::uint32_t>(i)] : 0.0;
    };
    const int bps = m_nBytesPerSample;
    m_raw.resize(n * static_cast<std::size_t>(bps));
    unsigned char* p = m_raw.data();
    switch (m_nFormat) {
    case kFormatIbmFloat:
    case kFormatIeeeFloat: {
        const std::size_t have = trace.m_pData ? std::min<std::size_t>(n, trace.GetSamples()) : 0;
        const bool ibm = m_nFormat == kFormatIbmFloat;
        if (ibm && m_bSwap)
            PutSingles<true, true>(trace.m_pData, have, p);
        else if (ibm)
            PutSingles<true, false>(trace.m_pData, have, p);
        else if (m_bSwap)
            PutSingles<false, true>(trace.m_pData, have, p);
        else
            PutSingles<false, false>(trace.m_pData, have, p);
        // Samples the trace does not have are zeros, whose bits are zero in either format and order.
        std::memset(p + 4 * have, 0, 4 * (n - have));
        break;
    }
    case kFormatInt32:
        for (std::size_t i = 0; i < n; ++i) {
            auto w = static_cast<std::uint32_t>(RoundSaturate<std::int32_t>(sample(i)));
            if (m_bSwap)
                w = swap(w);
            std::memcpy(p + 4 * i, &w, 4);
        }
        break;
    case kFormatInt16:
        for (std::size_t i = 0; i < n; ++i) {
            auto w = static_cast<std::uint16_t>(RoundSaturate<std::int16_t>(sample(i)));
            if (m_bSwap)
                w = swap(w);
            std::memcpy(p + 2 * i, &w, 2);
        }
        break;
    case kFormatInt8:
        for (std::size_t i = 0; i < n; ++i)
            p[i] = static_cast<unsigned char>(RoundSaturate<std::int8_t>(sample(i)));
        break;
    case kFormatIeeeDouble:
        for (std::size_t i = 0; i < n; ++i)
            PutFileWord(p + 8 * i, std::bit_cast<std::uint64_t>(sample(i)), 8, m_bSwap);
        break;
    case kFormatInt24:
    case kFormatInt64:
    case kFormatUInt32:
    case kFormatUInt16:
    case kFormatUInt64:
    case kFormatUInt24:
    case kFormatUInt8: {
        // The integer formats of revision 2: rounded to nearest and saturated at the format's range.
        const bool is_signed = m_nFormat == kFormatInt24 || m_nFormat == kFormatInt64;
        for (std::size_t i = 0; i < n; ++i)
            PutFileWord(p + static_cast<std::size_t>(bps) * i, RoundToBits(sample(i), 8 * bps, is_signed),
                        bps, m_bSwap);
        break;
    }
    default:
        m_raw.clear();
        break;
    }
    if (!m_raw.empty())
        m_file.Write(m_raw.data(), m_raw.size());
    m_nFileSize = m_file.Tell();
    ++m_nTraces;
}

void CSegyFileOut::WriteTrailer() {
    if (!m_bHeaderWritten)
        WriteHeader();
    if (!m_trailer.empty())
        m_file.Write(m_trailer.data(), m_trailer.size());
    m_nFileSize = m_file.Tell();
}

void CSegyFileOut::UpdateDeclaredTraceCount() {
    SegyTapeHeaderType h = *m_pTapeHeader;
    if (m_bSwap)
        SwapFileHeader(h);
    const unsigned char* binary = reinterpret_cast<const unsigned char*>(&h) + kTextHeaderBytes;
    if (!m_bHeaderWritten || RevisionMajor(binary, m_bSwap) < 2 || FileWord(binary + 312, 8, m_bSwap) == 0)
        return;
    unsigned char count[8];
    PutFileWord(count, static_cast<std::uint64_t>(std::max(m_nTraces, 0)), 8, m_bSwap);
    const std::int64_t end = m_file.Tell();
    m_file.Seek(3512);
    m_file.Write(count, sizeof count);
    m_file.Seek(end);
}

void CSegyFileOut::SetHeaderText(const std::string& text, std::int32_t line) {
    if (line < 1 || line > 40)
        return;
    char* dst = m_pTapeHeader->text + 80 * (line - 1);
    std::memset(dst, 0, 80);
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, "C%02d", static_cast<int>(line));
    std::memcpy(dst, prefix, 3);
    std::memcpy(dst + 3, text.data(), std::min<std::size_t>(text.size(), 77));
}

} // namespace kelpie
