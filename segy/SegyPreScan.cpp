#include "segy/SegyPreScan.h"

#include "segy/SampleCodecs.h"
#include "segy/SegyFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace kelpie {

namespace {

// A change between neighbours counts for the precision as at least this fraction of its trace's largest
// amplitude: the measure then follows the data's own scale (a file times 10^k gets the same precision)
// and stays finite, and the floor lies far below any bit depth the coder takes, so it never lowers a
// usable precision.
constexpr double kRelativeChangeFloor = 0x1p-40;

// A common step finer than this fraction of the largest amplitude needs more bits than any coding has.
constexpr double kFinestStepRatio = 0x1p-40;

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

// Samples the grid is first sought on, and the largest denominator tried.
constexpr std::size_t kGridProbe = 32;
constexpr std::int32_t kGridProbeTraces = 16;
constexpr std::int64_t kMaxGridDenominator = 4096;
// A step with more multiples than this up to the maximum needs more bits than any exact coding takes.
constexpr double kUsableStepMultiples = 0x1p24;

} // namespace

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

// ---------------------------------------------------------------- CSegyFileIn's pre-scan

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
    std::int64_t end_of_last = m_layout.data_start;
    m_scan.odd_headers.clear();
    m_scan.odd_header_count = 0;
    if (!m_bAtEnd) {
        for (;;) {
            const std::int64_t p = m_file.Tell();
            Read(work, -1);
            if (m_bAtEnd)
                break;
            last_good = p;
            if (m_layout.report_odd_headers && m_nLastHeaderSamples != 0 &&
                m_nLastHeaderSamples != m_nSamples) {
                if (m_scan.odd_headers.size() < SegyScanResult::kMaxOddHeaders)
                    m_scan.odd_headers.emplace_back(result.m_nCounted + 1, m_nLastHeaderSamples);
                ++m_scan.odd_header_count;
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
    m_scan.partial_trace_bytes = 0;
    m_scan.partial_trace_missing = 0;
    const std::int64_t rest = m_layout.data_end - end_of_last;
    if (rest <= 0)
        return;
    // What the next trace would need: its own header's count when the header is there to say so.
    std::uint32_t samples = m_nSamples;
    if (!m_layout.force_sample_count && rest >= kTraceHeaderBytes) {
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
    m_scan.partial_trace_bytes = rest;
    m_scan.partial_trace_missing = std::max<std::int64_t>(TraceBytes(samples) - rest, 0);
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
    m_file.Seek(m_layout.data_start);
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
    m_scan.grid_gain = m_bGridHolds ? static_cast<double>(m_nGridCandidate) : 0.0;
    double clip = CSegyTrace::Percentile(m_pHistogram, m_nHistogramBins, m_dMaxValue, fraction);
    m_scan.high_percentile = CSegyTrace::Percentile(m_pHistogram, m_nHistogramBins, m_dMaxValue, 0.9999);
    // The linear bins resolve a level to 1/9999 of the maximum: when one spike puts nearly every sample
    // into the lowest bins, that is as coarse as the level itself (and clipping there could not bring
    // the rest of the data back into range). Only then, one more pass bins the amplitudes by exponent.
    const double coarse = m_dMaxValue / 100.0;
    if ((fraction < 1.0 && clip < coarse) || m_scan.high_percentile < coarse) {
        m_logHistogram.assign(kLogBins, 0);
        m_file.Clear();
        m_file.Seek(m_layout.data_start);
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
        m_scan.high_percentile = LogPercentile(m_logHistogram, 0.9999);
        const double fine = LogPercentile(m_logHistogram, fraction);
        if (fraction < 1.0 && clip < coarse && fine > 0.0 && fine < clip)
            clip = fine;
    }
    m_scan.high_percentile = std::min(m_scan.high_percentile, m_dMaxValue);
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
    m_scan.lowest = 0.0;
    m_scan.highest = 0.0;
    m_gridProbe.clear();
    m_nGridProbeTraces = 0;
    m_nGridCandidate = 0;
    m_bGridHolds = false;
    m_scan.grid_gain = 0.0;
    m_dScanStep = 0.0;
    m_bScanStepAlive = true;
    m_scan.change_found = false;
    m_scan.unusable_samples = 0;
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
    m_scan.lowest = std::min(m_scan.lowest, m.lowest);
    m_scan.highest = std::max(m_scan.highest, m.highest);
    m_scan.unusable_samples += m.unusable;
    // The first change found replaces the "none yet" value, however large: the measure knows no fixed scale.
    if (m.min_change > kMinAmp && m.min_change < std::numeric_limits<double>::infinity() &&
        (!m_scan.change_found || m.min_change < m_dMinChange)) {
        m_dMinChange = m.min_change;
        m_scan.change_found = true;
    }
    // A step that fine is of no use to any coding: stop measuring it.
    if (m_dScanStep > 0.0 && m_dScanStep < m_dMaxValue * kFinestStepRatio)
        m_bScanStepAlive = false;
}

void CSegyFileIn::EndAmplitudeStatistics() {
    m_scan.common_step = m_bScanStepAlive ? m_dScanStep : 0.0;
    // Samples with a usable common step are coded as its multiples: a grid is sought only without one
    // (single floats always have one, as fine as their last bit, which no exact coding can take).
    const FloatStore store = StoreOf(m_nFormat);
    const bool step_usable =
        m_scan.common_step > 0.0 && m_dMaxValue / m_scan.common_step <= kUsableStepMultiples;
    for (std::int64_t q = 2; !step_usable && !m_gridProbe.empty() && q <= kMaxGridDenominator; ++q)
        if (std::all_of(m_gridProbe.begin(), m_gridProbe.end(),
                        [&](double x) { return OnGrid(x, static_cast<double>(q), store); })) {
            m_nGridCandidate = q;
            m_bGridHolds = true;
            break;
        }
    m_scan.peak_value = m_dMaxValue;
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
    return EnsureScanned(), std::min(m_scan.highest, m_dMaxValue);
}
double CSegyFileIn::GetLowestValue() {
    return EnsureScanned(), std::max(m_scan.lowest, -m_dMaxValue);
}
double CSegyFileIn::GetCommonStep() {
    return EnsureScanned(), m_scan.common_step;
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
    if (!(m_dMaxValue > 0.0) || !(m_dMinChange > 0.0) || !m_scan.change_found)
        return 1;
    const double bits = std::ceil(std::log10(m_dMaxValue / m_dMinChange) / std::log10(2.0)) + 1.0;
    if (!(bits >= 1.0))
        return 1;
    return bits > 64.0 ? 64 : static_cast<std::int32_t>(bits);
}

} // namespace kelpie
