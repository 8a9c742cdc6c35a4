/*
 * Real-data FFTs of one configured length, run either through GSL's tables or through a chirp
 * transform, plus a band-pass that multiplies the half-complex spectrum by one trapezoid gain per
 * entry. set_fft_number sizes the buffers and set_filter_parameters stores the band. Whichever of
 * the two is called second lays out the gains, so they may come in either order. Every public
 * transform first passes its length to fit_length, which rebuilds the tables when the length
 * differs. It then works in the shared data buffer, and its result is copied out of that buffer.
 */
#include "analysis/segy_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelpie {

namespace {
// Far beyond any bin of a 32-bit length, yet low + taper and low - taper stay inside 64 bits.
constexpr double kBinLimit = 2305843009213693952.0; // 2^61
} // namespace

// The bin count is trunc(hz * half / nyquist). With half = 500 and a 2000 Hz Nyquist, 100 Hz spans
// trunc(25.0) = 25 bins. A NaN result (a NaN input, or 0 Hz over a 0 Hz Nyquist) gives 0. An
// infinite result is held at the limit, and the clamp comes before the cast because converting a
// double outside the 64-bit range is undefined behaviour.
std::int64_t frequency_to_bins(double hz, std::int64_t half, double nyquist) {
    const double bins = std::trunc(hz * static_cast<double>(half) / nyquist);
    if (std::isnan(bins))
        return 0;
    return static_cast<std::int64_t>(std::clamp(bins, -kBinLimit, kBinLimit));
}

void segy_filter::set_fft_number(std::int32_t n) {
    // Releasing first also clears fft_initialized. If an allocation below throws, the object is
    // then left without buffers rather than with tables of mixed lengths.
    Deallocate();
    if (n < 0)
        return;
    // Our own buffers first: a length too large to hold fails here, as bad_alloc, before GSL (whose
    // allocation failures abort the process) is asked for anything.
    const auto len = static_cast<std::size_t>(n);
    data.assign(len + 4, 0.0);
    // The gains start at 1 and have four spare entries. lay_out_band writes entries 2k - 1 and 2k
    // up to k = (n + 1) / 2. That reaches index n for even n (n = 8: k = 4 writes entries 7 and 8)
    // and index n + 1 for odd n.
    filter_coefficents.assign(len + 4, 1.0);
    if (needs_chirp_fft(len)) {
        chirp = std::make_unique<chirp_fft>(len);
    } else if (n > 0) {
        work.reset(gsl_fft_real_workspace_alloc(len));
        real.reset(gsl_fft_real_wavetable_alloc(len));
        hc.reset(gsl_fft_halfcomplex_wavetable_alloc(len));
    }
    fft_number = n;
    fft_initialized = true;
    if (filter_initialized)
        lay_out_band();
}

void segy_filter::set_filter_parameters(double low, double high, double nyquist, double taper) {
    flo = low;
    fhi = high;
    fnyq = nyquist;
    fatten = taper;
    filter_initialized = true;
    if (fft_initialized)
        lay_out_band();
}

void segy_filter::lay_out_band() {
    // Widened before the + 1 so that n = 2^31 - 1 cannot overflow. Both n = 8 and n = 7 give half
    // = 4.
    const std::int64_t half = (std::int64_t{fft_number} + 1) / 2;
    const std::int64_t taper = frequency_to_bins(fatten, half, fnyq);
    const std::int64_t low = frequency_to_bins(flo, half, fnyq);
    const std::int64_t high = frequency_to_bins(fhi, half, fnyq);
    // Entry 0 is the DC term; bin k >= 1 owns entries 2k - 1 and 2k. For k = half these may reach the
    // spare entries past n, which no transform reads.
    filter_coefficents[0] = TrapezoidGain(0, low, high, taper);
    for (std::int64_t k = 1; k <= half; ++k) {
        const double g = TrapezoidGain(k, low, high, taper);
        filter_coefficents[static_cast<std::size_t>(2 * k - 1)] = g;
        filter_coefficents[static_cast<std::size_t>(2 * k)] = g;
    }
}

// Lengths arrive as size_t but are kept as a 32-bit count, hence the check before narrowing. The
// same length as before keeps both the tables and the laid-out gains; any other length rebuilds
// them.
void segy_filter::fit_length(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("segy_filter: more samples than a 32-bit transform length");
    const auto n = static_cast<std::int32_t>(size);
    if (!fft_initialized || n != fft_number)
        set_fft_number(n);
}

void segy_filter::forward(std::span<const double> x) {
    fit_length(x.size());
    std::copy(x.begin(), x.end(), data.begin());
    if (chirp)
        chirp->real_transform(data.data());
    else if (fft_number > 0)
        gsl_fft_real_transform(data.data(), 1, x.size(), real.get(), work.get());
}

// Works on data in place and sizes nothing itself. It relies on a preceding forward or fit_length
// having built the tables for the length held in data.
void segy_filter::inverse() {
    if (chirp)
        chirp->halfcomplex_inverse(data.data());
    else if (fft_number > 0)
        gsl_fft_halfcomplex_inverse(data.data(), 1, static_cast<std::size_t>(fft_number), hc.get(),
                                    work.get());
}

// Unpacks the half-complex layout. For n = 4, data holds R0, R1, I1, R2, so r[0] = |R0|, r[2] =
// |R2| (the Nyquist term, present only for even n), r[1] = sqrt(R1^2 + I1^2) and r[3] = r[1]. For
// n = 5 the loop covers k = 1 and 2, and there is no Nyquist term.
std::vector<double> segy_filter::get_amplitude_spectrum(std::span<const double> x) {
    forward(x);
    const std::size_t n = x.size();
    std::vector<double> r(n, 0.0);
    if (n == 0)
        return r;
    r[0] = std::fabs(data[0]);
    if (n % 2 == 0)
        r[n / 2] = std::fabs(data[n - 1]);
    for (std::size_t k = 1; k < (n + 1) / 2; ++k) {
        r[k] = std::sqrt(data[2 * k - 1] * data[2 * k - 1] + data[2 * k] * data[2 * k]);
        r[n - k] = r[k];
    }
    return r;
}

std::vector<double> segy_filter::get_complex_amplitude_spectrum(std::span<const double> x) {
    forward(x);
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(x.size())};
}

std::vector<double> segy_filter::invert_complex_amplitude_spectrum(std::span<const double> s) {
    fit_length(s.size());
    std::copy(s.begin(), s.end(), data.begin());
    inverse();
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(s.size())};
}

std::vector<double> segy_filter::filter(std::span<const double> x) {
    forward(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        data[i] *= filter_coefficents[i];
    inverse();
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(x.size())};
}

// The stored band and filter_initialized survive this, so the next set_fft_number lays the band
// out again for its length.
void segy_filter::Deallocate() {
    data = {};
    real.reset();
    work.reset();
    hc.reset();
    chirp.reset();
    filter_coefficents = {};
    fft_number = 0;
    fft_initialized = false;
}

} // namespace kelpie
