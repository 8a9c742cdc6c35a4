// FFT band-pass filter and amplitude spectrum of one array of samples.
//
// Error contract: nothing here prints or reports through status codes (GSL's transforms cannot fail on
// tables made for their length). Arrays that cannot be allocated throw std::bad_alloc; an array of more
// than 2^31 - 1 samples throws std::length_error, since the transform length is a 32-bit count. An empty
// array is a valid transform of length 0 with an empty result. NaN samples propagate.
#pragma once

#include "segy/SegyTrace.h"
#include "segy/chirp_fft.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelpie {

// The band's gain per bin is TrapezoidGain (segy/SegyTrace.h), the rule the trace's own filter uses.

// The number of bins a frequency spans when `half` bins cover 0 to `nyquist` hertz, truncated toward
// zero. Counts too large for any spectrum are held at +-2^61 so that band sums cannot overflow.
std::int64_t frequency_to_bins(double hz, std::int64_t half, double nyquist);

// Real-data FFT of one length (any length, no padding, no window), with a zero-phase trapezoid band.
// Lengths with a large prime factor go through the chirp transform instead of GSL's generic pass: the
// same transform, in the same layout, without its quadratic cost.
// Every transform takes an array of any length: when it differs from the configured one the tables are
// rebuilt for it, and a band already set is laid out again for the new length.
class segy_filter {
  public:
    segy_filter() = default;
    ~segy_filter() { Deallocate(); }
    segy_filter(const segy_filter&) = delete;
    segy_filter& operator=(const segy_filter&) = delete;

    // Sizes the tables and buffers for n samples (releasing any others first); negative n leaves the
    // object without buffers. Until a band is set every gain is 1, so `filter` passes the input through.
    void set_fft_number(std::int32_t n);
    // The configured length, or -1 without buffers.
    std::int32_t get_fft_number() const { return fft_initialized ? fft_number : -1; }
    // Stores the band in hertz and lays out the gain of every half-complex entry. Without buffers it only
    // stores the band, which the next transform lays out.
    void set_filter_parameters(double flo, double fhi, double fnyq, double fatten);

    // Magnitude of every bin (no 1/n scaling), mirrored so that r[n - k] = r[k].
    std::vector<double> get_amplitude_spectrum(std::span<const double> x);
    // The forward transform in GSL's half-complex layout.
    std::vector<double> get_complex_amplitude_spectrum(std::span<const double> x);
    // The inverse of a half-complex spectrum, scaled by 1/n.
    std::vector<double> invert_complex_amplitude_spectrum(std::span<const double> s);
    // x with every half-complex entry multiplied by its gain: amplitudes change, phases do not.
    std::vector<double> filter(std::span<const double> x);

    void Deallocate();

    // The gain of each of the n half-complex entries.
    std::span<const double> coefficients() const {
        return {filter_coefficents.data(), fft_initialized ? static_cast<std::size_t>(fft_number) : 0u};
    }

  private:
    void fit_length(std::size_t size);
    void lay_out_band();
    void forward(std::span<const double> x);
    void inverse();

    bool fft_initialized = false;
    bool filter_initialized = false;
    std::int32_t fft_number = 0;
    std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> real;
    std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> hc;
    std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> work;
    // Instead of the three GSL tables, for lengths GSL would transform slowly.
    std::unique_ptr<chirp_fft> chirp;
    std::vector<double> data;
    double fhi = 0.0;
    double flo = 0.0;
    double fnyq = 0.0;
    double fatten = 0.0;
    std::vector<double> filter_coefficents;
};

} // namespace kelpie
