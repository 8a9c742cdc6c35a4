/*
 * Implements the in-memory SEG-Y trace: samples live in owned vectors that the raw views m_pData
 * and m_pFilter point into, and the header is either owned through m_headerStore or borrowed from
 * the caller. Anything that changes the length (Pad, Decimate, or ReSample through ReAllocate)
 * keeps m_nSamples, the header's samples field and those views in step, and drops the transform
 * tables. The FFT band-pass works in two steps. SetFilterStorage lays out per-slot gains in GSL's
 * half-complex order and builds tables for the current length, either GSL's or the chirp's.
 * FFTFilter then transforms, multiplies by the gains and inverts. Around this sit sample-type
 * conversions, byte swapping, magnitude histograms and header time handling.
 */
#include "segy/SegyTrace.h"

#include "segy/chirp_fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

namespace kelpie {

namespace detail {
// Each overload is picked by the pointer type the unique_ptr holds and hands it to the matching
// GSL free call.
void GslDeleter::operator()(gsl_fft_real_wavetable* p) const {
    gsl_fft_real_wavetable_free(p);
}
void GslDeleter::operator()(gsl_fft_halfcomplex_wavetable* p) const {
    gsl_fft_halfcomplex_wavetable_free(p);
}
void GslDeleter::operator()(gsl_fft_real_workspace* p) const {
    gsl_fft_real_workspace_free(p);
}
} // namespace detail

namespace {

// NaN fails both tests and saturates low, so 40000.0 gives 32767, -1.7 truncates to -1, and NaN
// gives -32768.
std::int16_t ToInt16(double v) {
    if (!(v > -32768.0))
        return std::numeric_limits<std::int16_t>::min();
    if (!(v < 32767.0))
        return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(v);
}

// Truncation toward zero, saturated so that out-of-range values never hit an undefined conversion.
std::int32_t TruncToInt32(double v) {
    // NaN has no integer to truncate to and becomes 0.
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Each element is replaced in place by its byte-swapped value; n of zero or less does nothing.
template <typename T> void SwapArray(T* a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        a[i] = swap(a[i]);
}

} // namespace

CSegyTrace::CSegyTrace() = default;

CSegyTrace::CSegyTrace(SegyHeaderType* header) : m_pHeader(header) {}

// A negative count gives an empty trace. The header's 16-bit samples field keeps only the low
// bits, so 70000 stores 4464.
CSegyTrace::CSegyTrace(std::int32_t n) {
    m_nSamples = static_cast<std::uint32_t>(std::max<std::int32_t>(n, 0));
    Allocate();
}

CSegyTrace::~CSegyTrace() {
    Delete();
}

// The header pointer moves even when the header is borrowed, so afterwards only this object refers
// to it.
CSegyTrace::CSegyTrace(CSegyTrace&& o) noexcept
    : m_pHeader(o.m_pHeader), m_extraHeaders(std::move(o.m_extraHeaders)), m_tTime(o.m_tTime),
      m_pData(o.m_pData), m_bEnvelope(o.m_bEnvelope), m_dHighCut(o.m_dHighCut), m_dLowCut(o.m_dLowCut),
      m_dTaper(o.m_dTaper), m_bFilterSet(o.m_bFilterSet), m_nAllocated(o.m_nAllocated),
      m_nSamples(o.m_nSamples), m_bAllocated(o.m_bAllocated), m_pRealWavetable(std::move(o.m_pRealWavetable)),
      m_pHalfComplexWavetable(std::move(o.m_pHalfComplexWavetable)), m_pWorkspace(std::move(o.m_pWorkspace)),
      m_pFilter(o.m_pFilter), m_headerStore(std::move(o.m_headerStore)),
      m_dataStore(std::move(o.m_dataStore)), m_filterStore(std::move(o.m_filterStore)),
      m_pChirp(std::move(o.m_pChirp)) {
    // The buffers moved with their owners; the source keeps no views into them.
    o.m_pHeader = nullptr;
    o.m_pData = nullptr;
    o.m_pFilter = nullptr;
    o.m_nSamples = 0;
    // -1 never equals a header sample count, so a later ReAllocate on the moved-from trace always
    // rebuilds.
    o.m_nAllocated = -1;
    o.m_bAllocated = false;
}

CSegyTrace& CSegyTrace::operator=(const CSegyTrace& other) {
    if (this == &other || other.m_nSamples != m_nSamples)
        return *this;
    // Header bytes are copied only when both sides have a header. The extra headers are always
    // copied, and samples only when both sides have storage.
    if (m_pHeader && other.m_pHeader)
        std::memcpy(m_pHeader, other.m_pHeader, sizeof(SegyHeaderType));
    m_extraHeaders = other.m_extraHeaders;
    if (m_nSamples > 0 && m_pData && other.m_pData)
        std::copy_n(other.m_pData, m_nSamples, m_pData);
    return *this;
}

// Only the views, FFT tables and flags are reset. The storage vectors and any owned header stay
// allocated, and Delete still depends on m_bAllocated, which is now false.
void CSegyTrace::zero_class() {
    m_bAllocated = false;
    m_nSamples = 0;
    m_pData = nullptr;
    m_pFilter = nullptr;
    InitializeFilter();
    m_bFilterSet = false;
    m_bEnvelope = false;
}

void CSegyTrace::InitializeFilter() {
    // The tables are owned here, so dropping them frees them rather than leaking.
    m_pFilter = nullptr;
    ReleaseFft();
}

// Any earlier owned header is freed and replaced. A borrowed m_pHeader is also redirected to the
// new zeroed header.
void CSegyTrace::MakeHeader() {
    m_headerStore = std::make_unique<SegyHeaderType>();
    std::memset(m_headerStore.get(), 0, sizeof(SegyHeaderType));
    m_pHeader = m_headerStore.get();
}

void CSegyTrace::SizeSamples(std::size_t n) {
    // Both buffers get two zeroed slots beyond n, and SetFilterValues may write into them.
    m_dataStore.assign(n + 2, 0.0);
    m_filterStore.assign(n + 2, 0.0);
    m_pData = m_dataStore.data();
    m_pFilter = m_filterStore.data();
}

void CSegyTrace::ReleaseFft() {
    m_pRealWavetable.reset();
    m_pHalfComplexWavetable.reset();
    m_pWorkspace.reset();
    m_pChirp.reset();
}

void CSegyTrace::ReleaseStorage() {
    ReleaseFft();
    m_dataStore = {};
    m_filterStore = {};
    m_pData = nullptr;
    m_pFilter = nullptr;
}

// m_nAllocated is not updated here, so the next ReAllocate rebuilds even when the header's count
// equals m_nSamples.
void CSegyTrace::Allocate() {
    MakeHeader();
    m_pHeader->samples = static_cast<std::uint16_t>(m_nSamples);
    SizeSamples(m_nSamples);
    m_bAllocated = true;
}

// Takes its length from the header's samples field. The existing storage is kept only when it was
// made by ReAllocate for that same count; otherwise samples are discarded and the new buffer is
// zero.
void CSegyTrace::ReAllocate() {
    if (!m_pHeader)
        MakeHeader();
    const std::int32_t n = m_pHeader->samples;
    if (m_nAllocated == n && m_bAllocated)
        return;
    ReleaseStorage();
    m_nSamples = static_cast<std::uint32_t>(n);
    SizeSamples(m_nSamples);
    m_bAllocated = true;
    m_nAllocated = n;
}

void CSegyTrace::Delete() {
    // Only a header this object owns is detached. A borrowed header pointer survives Delete.
    if (m_bAllocated) {
        ReleaseStorage();
        if (m_pHeader == m_headerStore.get())
            m_pHeader = nullptr;
        m_headerStore.reset();
    }
    m_bAllocated = false;
}

void CSegyTrace::SetN(std::uint32_t n) {
    // Allocate replaces the header as well, so fields other than samples come back zeroed.
    ReleaseStorage();
    m_nSamples = n;
    Allocate();
}

void CSegyTrace::ResetSamples(std::int32_t n) {
    Delete();
    m_nSamples = static_cast<std::uint32_t>(std::max<std::int32_t>(n, 0));
    Allocate();
}

// Divides by 2^shift without rounding, so 80.0 with shift 3 becomes 10.0; a negative shift
// multiplies instead.
void CSegyTrace::Scale(std::int32_t shift) {
    if (shift == 0 || !m_pData)
        return;
    for (std::uint32_t i = 0; i < m_nSamples; ++i)
        m_pData[i] = std::ldexp(m_pData[i], -shift);
}

// For example, 100 samples padded by 10 before and 5 after give 115, with the original samples
// starting at index 10 and zeros around them.
void CSegyTrace::Pad(std::int32_t before, std::int32_t after) {
    if (!m_pHeader || before < 0 || after < 0)
        return;
    const std::size_t n = static_cast<std::size_t>(before) + m_nSamples + static_cast<std::size_t>(after);
    std::vector<double> padded(n + 2, 0.0);
    if (m_pData)
        std::copy_n(m_pData, m_nSamples, padded.begin() + before);
    m_dataStore = std::move(padded);
    m_pData = m_dataStore.data();
    m_nSamples = static_cast<std::uint32_t>(n);
    m_pHeader->samples = static_cast<std::uint16_t>(n);
    // The delay moves earlier by the added time in milliseconds: at 250 us with 10 samples added,
    // a delay of 100 becomes trunc(97.5) = 97. An interval of zero leaves the delay unchanged.
    if (m_pHeader->sample_interval != 0)
        m_pHeader->delay =
            ToInt16(std::trunc(m_pHeader->delay - m_pHeader->sample_interval * double(before) / 1000.0));
    // The length changed: gains and FFT tables are rebuilt on the next filter call.
    ReleaseFft();
    m_filterStore.assign(n + 2, 0.0);
    m_pFilter = m_filterStore.data();
    m_nAllocated = static_cast<std::int32_t>(n);
}

// Keeps samples 0, factor, 2*factor and so on, and drops the remainder: 1001 samples with factor 4
// give 250. The interval in the header grows by the same factor.
void CSegyTrace::Decimate(std::int32_t factor) {
    if (factor < 2 || !m_pHeader)
        return;
    const std::uint32_t n = m_nSamples / static_cast<std::uint32_t>(factor);
    for (std::uint32_t i = 0; i < n; ++i)
        m_pData[i] = m_pData[static_cast<std::size_t>(i) * static_cast<std::uint32_t>(factor)];
    m_nSamples = n;
    m_pHeader->samples = static_cast<std::uint16_t>(n);
    m_pHeader->sample_interval = static_cast<std::int16_t>(m_pHeader->sample_interval * factor);
    ReleaseFft();
    m_nAllocated = static_cast<std::int32_t>(n);
}

void CSegyTrace::ReSample(double new_interval_us) {
    if (!m_pHeader || !m_pData || !(new_interval_us > 0.0))
        return;
    // Uses the shorter of the header count and the buffer length, so a header claiming more
    // samples than are stored reads nothing beyond the buffer.
    const std::size_t ns = std::min<std::size_t>(m_pHeader->samples, m_nSamples);
    const double r = static_cast<double>(m_pHeader->sample_interval) / new_interval_us;
    // For example, 1000 samples at 100 us resampled to 200 us give r = 0.5 and 500 output samples.
    // Results under 1 or above the 16-bit count limit leave the trace unchanged.
    const double target = static_cast<double>(ns) * r;
    if (ns == 0 || !(target >= 1.0) || target > 65535.0)
        return;
    std::vector<double> spectrum(m_pData, m_pData + ns);
    {
        std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> wt(gsl_fft_real_wavetable_alloc(ns));
        std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> ws(gsl_fft_real_workspace_alloc(ns));
        // The spectrum is produced in GSL's half-complex layout, and its tables are local and
        // freed at the end of this block.
        gsl_fft_real_transform(spectrum.data(), 1, ns, wt.get(), ws.get());
    }
    const auto m = static_cast<std::size_t>(target);
    std::vector<double> out(static_cast<std::size_t>(target + 2.0), 0.0);
    // The first m half-complex coefficients are kept. When shrinking, this drops the high end;
    // when growing, the coefficients past ns stay zero.
    for (std::size_t i = 0; static_cast<double>(i) < target && i < out.size(); ++i)
        out[i] = i < ns ? spectrum[i] : 0.0;
    {
        std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> wt(
            gsl_fft_halfcomplex_wavetable_alloc(m));
        std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> ws(gsl_fft_real_workspace_alloc(m));
        // The length-m inverse turns the kept coefficients into the new samples.
        gsl_fft_halfcomplex_inverse(out.data(), 1, m, wt.get(), ws.get());
    }
    m_pHeader->sample_interval = ToInt16(std::trunc(new_interval_us));
    m_pHeader->samples = static_cast<std::uint16_t>(m);
    // Header interval and count are set first because ReAllocate sizes the storage from the
    // header. The resampled values are then copied into the fresh buffer.
    ReAllocate();
    std::copy_n(out.begin(), m, m_pData);
}

void CSegyTrace::SaveTime(const std::tm& t) {
    if (!m_pHeader)
        return;
    // The header stores a four-digit year and a 1-based day of the year, taken from tm_year and
    // the 0-based tm_yday.
    m_pHeader->year = static_cast<std::int16_t>(t.tm_year + 1900);
    m_pHeader->day = static_cast<std::int16_t>(t.tm_yday + 1);
    m_pHeader->hour = static_cast<std::int16_t>(t.tm_hour);
    m_pHeader->minute = static_cast<std::int16_t>(t.tm_min);
    m_pHeader->second = static_cast<std::int16_t>(t.tm_sec);
    m_pHeader->millisecond = 0;
    // mktime normalises and writes into its argument, so it works on a copy and leaves the
    // caller's tm untouched.
    std::tm copy = t;
    m_tTime = static_cast<std::int64_t>(std::mktime(&copy));
}

void CSegyTrace::SaveTime(const std::time_t* seconds) {
    if (!seconds)
        return;
    // A null pointer leaves everything as it was. Otherwise the value is split into local calendar
    // fields, and the nested SaveTime sets m_tTime again from them.
    m_tTime = static_cast<std::int64_t>(*seconds);
    std::tm t{};
    localtime_r(seconds, &t);
    SaveTime(t);
}

std::int64_t& CSegyTrace::ReadTime() {
    if (!m_pHeader)
        return m_tTime;
    std::tm t{};
    t.tm_year = m_pHeader->year - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1; // the header carries no daylight-saving information; the platform decides
    // Local midnight on 1 January of the header year. The remaining fields are added as fixed
    // seconds: day 32 at hour 6 adds 31*86400 + 6*3600.
    const auto start = static_cast<std::int64_t>(std::mktime(&t));
    m_tTime = start + (m_pHeader->day - 1) * std::int64_t{86400} + m_pHeader->hour * std::int64_t{3600} +
              m_pHeader->minute * std::int64_t{60} + m_pHeader->second;
    // Returns a reference to the member, so a caller can overwrite the stored time through it.
    return m_tTime;
}

// Largest absolute sample; 0.0 for an empty trace.
double CSegyTrace::GetMaxValue() const {
    double m = 0.0;
    for (std::uint32_t i = 0; i < m_nSamples && m_pData; ++i)
        m = std::max(m, std::fabs(m_pData[i]));
    return m;
}

double CSegyTrace::GetMinDerivative() const {
    double m = 9.9e30;
    for (std::uint32_t i = 1; i < m_nSamples && m_pData; ++i) {
        const double d = std::fabs(m_pData[i] - m_pData[i - 1]);
        // Steps of 1e-8 or less count as flat. A trace with no larger step, or with fewer than two
        // samples, returns the 9.9e30 start value.
        if (d > 1e-8 && d < m)
            m = d;
    }
    return m;
}

// Bins are indexed by the bit length of the truncated magnitude: 0 goes to bin 0, 1 to bin 1, 5 to
// bin 3 and 1000 to bin 10. The caller needs 32 bins and must clear them beforehand.
void CSegyTrace::Histogram(std::int32_t* bins, std::int32_t first) const {
    if (!bins || !m_pData)
        return;
    for (std::uint32_t i = static_cast<std::uint32_t>(std::max(first, 0)); i < m_nSamples; ++i) {
        const double a = std::fabs(m_pData[i]);
        // Magnitudes of 2^31 and above land in the top bin.
        const std::uint32_t v = std::isnan(a)       ? 0u
                                : a >= 2147483647.0 ? 0x7FFFFFFFu
                                                    : static_cast<std::uint32_t>(a);
        int k = 0;
        for (std::uint32_t x = v; x != 0; x >>= 1)
            ++k;
        ++bins[k];
    }
}

// Adds to the caller's counts without clearing them first. For example, with 11 bins and max 5, a
// sample of 2.4 lands in bin 4, and 5 or 7 land in bin 10.
void CSegyTrace::StackHistogram(std::int32_t* bins, std::int32_t nbins, double max) const {
    if (!bins || nbins <= 0 || !m_pData)
        return;
    // A zero maximum (all-zero data) puts every sample in bin 0; the clamp keeps stray values inside.
    // One multiplication per sample instead of a division; the maximum itself is pinned to the top bin
    // so that rounding of the reciprocal never moves it down.
    const double scale = max > 0.0 ? (nbins - 1) / max : 0.0;
    const double top = nbins - 1;
    auto bin = [&](double v) {
        const double a = std::fabs(v);
        const double pos = a >= max && max > 0.0 ? top : a * scale;
        return pos >= top ? nbins - 1 : pos > 0.0 ? static_cast<std::int32_t>(pos) : 0;
    };
    // Neighbouring samples often share a bin; counting pairs apart keeps each increment from waiting
    // on the one before it.
    std::uint32_t i = 0;
    for (; i + 2 <= m_nSamples; i += 2) {
        const std::int32_t k0 = bin(m_pData[i]);
        const std::int32_t k1 = bin(m_pData[i + 1]);
        if (k0 == k1) {
            bins[k0] += 2;
        } else {
            ++bins[k0];
            ++bins[k1];
        }
    }
    for (; i < m_nSamples; ++i)
        ++bins[bin(m_pData[i])];
}

double CSegyTrace::Percentile(const std::int32_t* bins, std::int32_t nbins, double max, double fraction) {
    // Returns the upper edge of the first bin at which the running count exceeds fraction of the
    // total. For example, with 11 bins and max 10, stopping at bin 3 returns 3.0.
    if (!bins || nbins < 2)
        return max;
    double total = 0.0;
    for (std::int32_t k = 0; k < nbins; ++k)
        total += bins[k];
    double running = 0.0;
    std::int32_t k = 0;
    for (; k < nbins - 1; ++k) {
        running += bins[k];
        if (running > total * fraction)
            break;
    }
    // A stop in bin 0 is moved up to bin 1, so the result is never below max/(nbins-1). When the
    // count is never exceeded, including all-empty bins, the result is max.
    if (k == 0)
        k = 1;
    return k * max / (nbins - 1);
}

void CSegyTrace::LoadTo(double* out) const {
    if (m_pData)
        std::copy_n(m_pData, m_nSamples, out);
}

// Each sample is truncated toward zero and saturated at the 32-bit limits.
void CSegyTrace::LoadTo(std::int32_t* out) const {
    for (std::uint32_t i = 0; i < m_nSamples && m_pData; ++i)
        out[i] = TruncToInt32(m_pData[i]);
}

void CSegyTrace::LoadTo(std::int16_t* out) const {
    for (std::uint32_t i = 0; i < m_nSamples && m_pData; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint32_t>(TruncToInt32(m_pData[i])) & 0xFFFFu);
}

// Reads exactly m_nSamples values from in, and nothing when there is no storage.
void CSegyTrace::LoadFrom(const std::int32_t* in) {
    for (std::uint32_t i = 0; i < m_nSamples && m_pData; ++i)
        m_pData[i] = in[i];
}

void CSegyTrace::LoadFrom(const std::int16_t* in) {
    for (std::uint32_t i = 0; i < m_nSamples && m_pData; ++i)
        m_pData[i] = in[i];
}

void CSegyTrace::LoadFrom(const double* in) {
    if (m_pData)
        std::copy_n(in, m_nSamples, m_pData);
}

// Estimates a floor from a band-limited copy of each side, then subtracts that floor from the raw
// samples.
void CSegyTrace::SideScanShift(bool two_sided) {
    if (!m_pHeader || !m_pData)
        return;
    std::uint32_t n = std::min<std::uint32_t>(m_pHeader->samples, m_nSamples);
    // For two sides, each half gets its own floor. The second half's floor is subtracted up to the
    // end of the buffer, so an odd trailing sample shifts with the second half.
    if (two_sided)
        n /= 2;
    auto remove_floor = [this](std::uint32_t from, std::uint32_t count, std::uint32_t subtract_to) {
        std::vector<double> work(m_pData + from, m_pData + from + count);
        // IirFilter caps the 200 Hz limit at the Nyquist frequency. Because a buffer is passed,
        // the header's cut fields are left alone.
        IirFilter(work.data(), static_cast<std::int32_t>(count), 0.0, 200.0);
        double floor = 1e8;
        for (double v : work)
            if (v < floor)
                floor = v;
        for (std::uint32_t i = from; i < subtract_to; ++i)
            m_pData[i] -= floor;
    };
    remove_floor(0, n, n);
    if (two_sided)
        remove_floor(n, n, m_nSamples);
}

// The port samples are laid down in reverse and the starboard samples follow unchanged: port a b c
// and starboard d e f give c b a d e f. This trace must already hold twice the port length.
bool CSegyTrace::FlipSidescan(const CSegyTrace& port, const CSegyTrace& starboard) {
    const std::uint32_t p = port.m_nSamples;
    if (starboard.m_nSamples != p || m_nSamples != 2 * p || !m_pHeader || !port.m_pHeader || !m_pData)
        return false;
    std::memcpy(m_pHeader, port.m_pHeader, sizeof(SegyHeaderType));
    m_pHeader->samples = static_cast<std::uint16_t>(2 * p);
    for (std::uint32_t i = 0; i < p; ++i) {
        m_pData[i] = port.m_pData[p - 1 - i];
        m_pData[p + i] = starboard.m_pData[i];
    }
    return true;
}

void CSegyTrace::SwapN(std::int16_t* a, std::int64_t n) {
    SwapArray(a, n);
}
void CSegyTrace::SwapN(std::uint16_t* a, std::int64_t n) {
    SwapArray(a, n);
}
void CSegyTrace::SwapN(std::int32_t* a, std::int64_t n) {
    SwapArray(a, n);
}
void CSegyTrace::SwapN(std::uint32_t* a, std::int64_t n) {
    SwapArray(a, n);
}
// The bits are moved through an integer with memcpy so that each float's bytes can be reversed
// without reinterpreting its storage.
void CSegyTrace::SwapN(float* a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, &a[i], 4);
        w = swap(w);
        std::memcpy(&a[i], &w, 4);
    }
}

void CSegyTrace::SwapHeader() {
    if (m_pHeader)
        SwapHeader(*m_pHeader);
}

void CSegyTrace::SwapHeader(SegyHeaderType& h) {
    // Byte runs reversed as fields of one width; overtravel (181-182) and 189-240 stay in file order.
    struct Run {
        std::size_t offset;
        std::size_t count;
        int width;
    };
    // The runs tile bytes 0 to 179 without gaps, then bytes 182 to 187. For example, the first run
    // reverses bytes 0 to 27 as seven 4-byte words.
    static constexpr Run kRuns[] = {{0, 7, 4},  {28, 4, 2},  {36, 8, 4}, {68, 2, 2},
                                    {72, 4, 4}, {88, 46, 2}, {182, 3, 2}};
    auto* bytes = reinterpret_cast<unsigned char*>(&h);
    for (const Run& r : kRuns)
        for (std::size_t i = 0; i < r.count; ++i) {
            unsigned char* p = bytes + r.offset + i * static_cast<std::size_t>(r.width);
            std::reverse(p, p + r.width);
        }
}

// ---- Filters and envelope ----

namespace {

// The interval is in microseconds, so 250 gives 4000 Hz. Zero or negative intervals have no rate.
bool SamplingRate(const SegyHeaderType* h, double& fs) {
    if (!h || h->sample_interval <= 0)
        return false;
    fs = 1e6 / h->sample_interval;
    return true;
}

} // namespace

void CSegyTrace::FFTFilter(double* buffer, std::int32_t n, double low, double high, double taper) {
    double fs = 0.0;
    // Without a sampling interval there are no frequencies: the trace is left as it is.
    if (!SamplingRate(m_pHeader, fs))
        return;
    high = std::min(high, fs / 2.0);
    low = std::max(low, 0.0);
    if (taper <= -0.9)
        taper = 0.0;
    // With no buffer, the trace's own samples are filtered and the effective cuts and taper are
    // written to the header.
    if (!buffer) {
        buffer = m_pData;
        n = m_pHeader->samples;
        m_pHeader->low_cut_freq = ToInt16(std::trunc(low));
        m_pHeader->high_cut_freq = ToInt16(std::trunc(high));
        m_pHeader->low_cut_slope = ToInt16(std::trunc(taper));
        m_pHeader->high_cut_slope = ToInt16(std::trunc(taper));
    }
    // Gains are computed only while no transform tables exist. Once they exist, the stored gains
    // are used whatever band is passed, and SetFilter is what changes them.
    if (!HasFftTables()) {
        m_dLowCut = low;
        m_dHighCut = high;
        m_dTaper = taper;
        m_bFilterSet = true;
        SetFilterStorage();
    }
    // The tables are made for the trace's own length; any other length is not ours to filter.
    if (!buffer || !HasFftTables() || !m_pFilter || n < 1 || static_cast<std::uint32_t>(n) != m_nSamples)
        return;
    // Both transforms give the half-complex layout the gains are laid out for, and the inverse's 1/n.
    if (m_pChirp) {
        m_pChirp->real_transform(buffer);
        // Gains are applied slot by slot in half-complex order: slot 0 is the DC term, and slots
        // 2k-1 and 2k are bin k's real and imaginary parts.
        for (std::uint32_t i = 0; i < m_nSamples; ++i)
            buffer[i] *= m_pFilter[i];
        m_pChirp->halfcomplex_inverse(buffer);
        return;
    }
    const auto len = static_cast<std::size_t>(n);
    gsl_fft_real_transform(buffer, 1, len, m_pRealWavetable.get(), m_pWorkspace.get());
    for (std::uint32_t i = 0; i < m_nSamples; ++i)
        buffer[i] *= m_pFilter[i];
    gsl_fft_halfcomplex_inverse(buffer, 1, len, m_pHalfComplexWavetable.get(), m_pWorkspace.get());
}

void CSegyTrace::SetFilterStorage() {
    if (m_dTaper <= -0.9)
        m_dTaper = 0.0;
    double fs = 0.0;
    if (!SamplingRate(m_pHeader, fs) || m_nSamples == 0)
        return;
    if (m_filterStore.size() < m_nSamples + 2u) {
        m_filterStore.assign(m_nSamples + 2u, 0.0);
        m_pFilter = m_filterStore.data();
    }
    const double nyq = fs * 0.5;
    const std::int32_t count =
        std::min<std::int32_t>(m_pHeader->samples, static_cast<std::int32_t>(m_nSamples));
    // Bin k stands for k*nyq/H Hz. For example, 1000 samples at 250 us give nyq 2000 and H 500, so
    // low 100, high 500 and taper 50 give lo 25, hi 125 and w 12.
    const auto H = static_cast<std::int32_t>(std::ceil(count * 0.5));
    // Bin counts past 32 bits (a wide band at a low sampling rate) saturate instead of wrapping.
    const std::int32_t w = TruncToInt32(std::trunc(H * m_dTaper / nyq));
    std::int32_t lo = TruncToInt32(std::trunc(m_dLowCut * H / nyq));
    if (lo > H || lo < 0)
        lo = 0;
    std::int32_t hi = TruncToInt32(std::trunc(m_dHighCut * H / nyq));
    // The upper edge is clamped to the range 1 to H. An out-of-range lower edge falls back to 0.
    hi = std::max(std::min(hi, H), 1);
    const auto len = static_cast<std::size_t>(m_nSamples);
    // GSL's generic pass for a large prime factor p costs about n * p per transform (60 ms to filter a
    // 4001-sample trace, against 0.1 ms at 4000); the chirp gives the same transform in O(n log n).
    if (needs_chirp_fft(len)) {
        if (!m_pChirp)
            m_pChirp = std::make_unique<chirp_fft>(len);
    } else {
        // Each table is made only when absent. Whatever changes the length has to release them
        // first, as Pad, Decimate and ReAllocate do.
        if (!m_pWorkspace)
            m_pWorkspace.reset(gsl_fft_real_workspace_alloc(len));
        if (!m_pRealWavetable)
            m_pRealWavetable.reset(gsl_fft_real_wavetable_alloc(len));
        if (!m_pHalfComplexWavetable)
            m_pHalfComplexWavetable.reset(gsl_fft_halfcomplex_wavetable_alloc(len));
    }
    for (std::int32_t k = 0; k <= H; ++k) {
        const double g = TrapezoidGain(k, lo, hi, w);
        // Bin k's gain goes to both of its half-complex slots. For k = 0, slot -1 is skipped; for
        // even counts the Nyquist bin's slot 2H = count is skipped too, so only its real slot gets
        // a gain.
        for (std::int32_t slot : {2 * k - 1, 2 * k})
            if (slot >= 0 && slot < count)
                m_pFilter[slot] = g;
    }
}

// Unlike FFTFilter, this rebuilds the gains immediately from the new band, reusing tables that
// already exist.
void CSegyTrace::SetFilter(double low, double high, double taper) {
    m_dLowCut = low;
    m_dHighCut = high;
    m_dTaper = taper;
    m_bFilterSet = true;
    SetFilterStorage();
}

// Writes one gain directly. Slots at or past the header count are ignored even when the buffer is
// larger.
void CSegyTrace::SetFilterValues(std::int32_t slot, double gain) {
    if (m_pHeader && m_pFilter && slot >= 0 && slot < m_pHeader->samples &&
        static_cast<std::uint32_t>(slot) < m_nSamples + 2)
        m_pFilter[slot] = gain;
}

void CSegyTrace::IirFilter(double* buffer, std::int32_t n, double low, double high) {
    double fs = 0.0;
    if (!SamplingRate(m_pHeader, fs))
        return;
    high = std::min(high, fs / 2.0);
    low = std::max(low, 0.0);
    // Bilinear-transform prewarping of the two band edges. A low edge of 0 gives a = 0.
    const double a = std::tan(std::numbers::pi * low / fs);
    const double b = std::tan(std::numbers::pi * high / fs);
    const double D = (1 + a) * (1 + b);
    const double c0 = -b / D;
    const double c2 = b / D;
    const double d1 = ((1 - b) * (1 + a) + (1 - a) * (1 + b)) / D;
    const double d2 = -(1 - a) * (1 - b) / D;
    // The header's cut fields change only when the trace's own data has at least two samples to
    // filter.
    if (!buffer) {
        buffer = m_pData;
        n = std::min<std::int32_t>(m_pHeader->samples, static_cast<std::int32_t>(m_nSamples));
        if (n >= 2) {
            m_pHeader->low_cut_freq = ToInt16(std::trunc(low));
            m_pHeader->high_cut_freq = ToInt16(std::trunc(high));
        }
    }
    if (!buffer || n < 2)
        return;
    // The first two outputs are computed with all earlier inputs and outputs taken as zero.
    double x2 = buffer[0];
    double x1 = buffer[1];
    double y2 = c0 * x2;
    double y1 = d1 * y2 + c0 * x1;
    buffer[0] = y2;
    buffer[1] = y1;
    for (std::int32_t i = 2; i < n; ++i) {
        const double x = buffer[i];
        const double y = c2 * x2 + c0 * x + d1 * y1 + d2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        buffer[i] = y;
    }
    // Negating every output turns the numerator into b/D * (x[i] - x[i-2]).
    for (std::int32_t i = 0; i < n; ++i)
        buffer[i] = -buffer[i];
}

// Combines each sample with its Hilbert transform: power 1 gives the amplitude envelope and power
// 2 its square. m_bEnvelope is not consulted here.
void CSegyTrace::Envelope(double power) {
    if (!m_pData || m_nSamples == 0)
        return;
    std::vector<double> work(m_nSamples);
    hilbert(static_cast<std::int32_t>(m_nSamples), m_pData, work.data());
    for (std::uint32_t i = 0; i < m_nSamples; ++i)
        m_pData[i] = std::pow(work[i] * work[i] + m_pData[i] * m_pData[i], power / 2.0);
}

void CSegyTrace::hilbert(std::int32_t n, const double* x, double* y) {
    static std::array<double, 61> h{};
    static std::once_flag made;
    // The 61-tap kernel is filled once, safely across threads. Its odd taps hold the
    // Hamming-windowed ideal Hilbert response, its even taps are zero, and it is antisymmetric
    // about tap 30.
    std::call_once(made, [] {
        h[30] = 0.0;
        for (int i = 1; i <= 30; ++i) {
            const double w = 0.54 + 0.46 * std::cos(std::numbers::pi * i / 30.0);
            h[30 + i] = (i % 2 == 1) ? -w * 2.0 / (std::numbers::pi * i) : 0.0;
            h[30 - i] = -h[30 + i];
        }
    });
    // A first index of -30 centres the kernel, so output sample i sums kernel taps -30 to 30
    // against input samples i+30 down to i-30.
    conv(61, -30, h.data(), n, 0, x, n, 0, y);
}

void conv(std::int32_t lx, std::int32_t ifx, const double* x, std::int32_t ly, std::int32_t ify,
          const double* y, std::int32_t lz, std::int32_t ifz, double* z) {
    if (lz <= 0)
        return;
    // Last indices of x and y, computed in 64 bits so that first index plus length cannot
    // overflow.
    const std::int64_t ilx = std::int64_t{ifx} + lx - 1;
    const std::int64_t ily = std::int64_t{ify} + ly - 1;
    for (std::int64_t i = ifz; i < std::int64_t{ifz} + lz; ++i) {
        // Limits j so that both x[j] and y[i-j] exist, which makes samples outside either array
        // count as zero.
        const std::int64_t jlow = std::max<std::int64_t>(ifx, i - ily);
        const std::int64_t jhigh = std::min<std::int64_t>(ilx, i - ify);
        double sum = 0.0;
        for (std::int64_t j = jlow; j <= jhigh; ++j)
            sum += x[j - ifx] * y[i - j - ify];
        z[i - ifz] = sum;
    }
}

double TrapezoidGain(std::int64_t k, std::int64_t low, std::int64_t high, std::int64_t taper) {
    if (k < low - taper)
        return 0.0;
    // On the rising ramp: with low 25 and taper 12, bin 19 gets 6/12 = 0.5.
    if (k < low)
        return static_cast<double>(k - (low - taper)) / static_cast<double>(taper);
    if (k <= high)
        return 1.0;
    if (k <= high + taper)
        return 1.0 - static_cast<double>(k - high) / static_cast<double>(taper);
    return 0.0;
}

double CodedTime(const SegyHeaderType& h) {
    // Each field keeps its own decimal places only while the day stays below 1000 and the hour,
    // minute and second stay below 100.
    return h.year * 1e9 + h.day * 1e6 + h.hour * 1e4 + h.minute * 100.0 + h.second;
}

} // namespace kelpie
