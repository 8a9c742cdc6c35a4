// One SEG-Y trace in memory: its 240-byte header and its samples as doubles, with whole-trace
// operations, band-pass filters and the signal envelope.
#pragma once

#include "segy/SegyRecords.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

namespace kelpie {

class chirp_fft;

namespace detail {
struct GslDeleter {
    void operator()(gsl_fft_real_wavetable* p) const;
    void operator()(gsl_fft_halfcomplex_wavetable* p) const;
    void operator()(gsl_fft_real_workspace* p) const;
};
} // namespace detail

class CSegyTrace {
  public:
    CSegyTrace();
    // Wraps a caller's header without owning it; no sample storage.
    explicit CSegyTrace(SegyHeaderType* header);
    explicit CSegyTrace(std::int32_t n);
    virtual ~CSegyTrace();
    CSegyTrace(const CSegyTrace&) = delete;
    CSegyTrace(CSegyTrace&& other) noexcept;
    // Copies header and samples only when both traces have the same length.
    CSegyTrace& operator=(const CSegyTrace& other);

    void zero_class();
    void InitializeFilter();
    void Allocate();
    void ReAllocate();
    void Delete();
    void SetN(std::uint32_t n);
    void ResetSamples(std::int32_t n);

    // Out-of-range indices read 0.0 and swallow writes. Inline: every per-sample loop goes through it.
    double& operator[](std::uint32_t i) {
        if (i < m_nSamples && m_pData)
            return m_pData[i];
        m_scratch = 0.0;
        return m_scratch;
    }
    const double& operator[](std::uint32_t i) const {
        if (i < m_nSamples && m_pData)
            return m_pData[i];
        return kZero;
    }

    std::uint32_t GetSamples() const { return m_nSamples; }
    double GetDelay() const { return m_pHeader ? m_pHeader->delay : 0.0; }
    void SetEnvelope(bool on) { m_bEnvelope = on; }

    void Scale(std::int32_t shift);
    void Pad(std::int32_t before, std::int32_t after);
    void Decimate(std::int32_t factor);
    void ReSample(double new_interval_us);

    void SaveTime(const std::tm& t);
    void SaveTime(const std::time_t* seconds);
    std::int64_t& ReadTime();

    double GetMaxValue() const;
    double GetMinDerivative() const;
    void Histogram(std::int32_t* bins, std::int32_t first) const;
    void StackHistogram(std::int32_t* bins, std::int32_t nbins, double max) const;
    static double Percentile(const std::int32_t* bins, std::int32_t nbins, double max, double fraction);

    void LoadTo(double* out) const;
    void LoadTo(std::int32_t* out) const;
    void LoadTo(std::int16_t* out) const;
    void LoadFrom(const std::int32_t* in);
    void LoadFrom(const std::int16_t* in);
    void LoadFrom(const double* in);

    void SideScanShift(bool two_sided);
    bool FlipSidescan(const CSegyTrace& port, const CSegyTrace& starboard);

    static std::uint16_t Swap(std::uint16_t v) { return swap(v); }
    static std::int16_t Swap(std::int16_t v) { return swap(v); }
    static std::int32_t Swap(std::int32_t v) { return swap(v); }
    static std::uint32_t Swap(std::uint32_t v) { return swap(v); }
    static void SwapN(std::int16_t* a, std::int64_t n);
    static void SwapN(std::uint16_t* a, std::int64_t n);
    static void SwapN(std::int32_t* a, std::int64_t n);
    static void SwapN(std::uint32_t* a, std::int64_t n);
    static void SwapN(float* a, std::int64_t n);
    void SwapHeader();
    static void SwapHeader(SegyHeaderType& h);

    // Filters and envelope.
    void FFTFilter(double* buffer, std::int32_t n, double low, double high, double taper);
    void SetFilterStorage();
    void SetFilter(double low, double high, double taper);
    void SetFilterValues(std::int32_t slot, double gain);
    void IirFilter(double* buffer, std::int32_t n, double low, double high);
    void Envelope(double power);
    static void hilbert(std::int32_t n, const double* x, double* y);

    SegyHeaderType* m_pHeader = nullptr;
    // Additional 240-byte trace headers that follow the standard one (revision 2), in file byte order;
    // empty when the file has none.
    std::vector<unsigned char> m_extraHeaders;
    std::int64_t m_tTime = 0;
    double* m_pData = nullptr;
    bool m_bEnvelope = false;
    double m_dHighCut = 0.0;
    double m_dLowCut = 0.0;
    double m_dTaper = 0.0;
    bool m_bFilterSet = false;
    std::int32_t m_nAllocated = -1;
    std::uint32_t m_nSamples = 0;
    bool m_bAllocated = false;
    std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> m_pRealWavetable;
    std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> m_pHalfComplexWavetable;
    std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> m_pWorkspace;
    double* m_pFilter = nullptr;

  private:
    // The filter's transform tables exist: GSL's three, or the chirp for a length GSL would do slowly.
    bool HasFftTables() const { return m_pWorkspace || m_pChirp; }
    void ReleaseFft();
    void ReleaseStorage();
    void MakeHeader();
    void SizeSamples(std::size_t n);

    std::unique_ptr<SegyHeaderType> m_headerStore;
    std::vector<double> m_dataStore;
    std::vector<double> m_filterStore;
    // Instead of the GSL tables when the length has a large prime factor (see needs_chirp_fft).
    std::unique_ptr<chirp_fft> m_pChirp;
    double m_scratch = 0.0;
    static constexpr double kZero = 0.0;
};

// Convolution of x (first index ifx) and y (first index ify) into z (first index ifz).
void conv(std::int32_t lx, std::int32_t ifx, const double* x, std::int32_t ly, std::int32_t ify,
          const double* y, std::int32_t lz, std::int32_t ifz, double* z);

// Gain of frequency bin k for a band from bin `low` to bin `high` with linear ramps `taper` bins wide on
// either side, by ordered tests: below the rising ramp, on it, in the band, on the falling ramp, above.
// A taper of 0 or less has no ramps, so nothing is ever divided by it.
double TrapezoidGain(std::int64_t k, std::int64_t low, std::int64_t high, std::int64_t taper);

// Coded time of a trace: year * 1e9 + day * 1e6 + hour * 1e4 + minute * 100 + second.
double CodedTime(const SegyHeaderType& h);

} // namespace kelpie
