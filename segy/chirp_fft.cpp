#include "segy/chirp_fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kelpie {

namespace {
// GSL has dedicated passes for 2, 3, 4, 5, 6 and 7; larger factors go through its generic pass, whose
// cost grows with the factor. Timed on lengths p * 2^k near 1500, 4000 and 16000 (forward and inverse),
// the chirp draws level with GSL at a factor of about 50 and is as fast or faster above this limit; up to
// it GSL is at most about three times as slow, and most lengths keep GSL's own result.
constexpr std::size_t kLargestCheapFactor = 64;

double* as_doubles(std::complex<double>* z) {
    return reinterpret_cast<double*>(z);
}
} // namespace

bool needs_chirp_fft(std::size_t n) {
    for (std::size_t p = 2; p <= kLargestCheapFactor && p * p <= n; ++p)
        while (n % p == 0)
            n /= p;
    // What is left has no factor up to the limit (or up to its square root): 1 or a large prime product.
    return n > kLargestCheapFactor;
}

chirp_fft::chirp_fft(std::size_t n) : m_n(n), m_m(std::bit_ceil(2 * std::max<std::size_t>(n, 1) - 1)) {
    m_chirp.resize(n);
    // j^2 is kept modulo 2n (stepping by 2j + 1) before the angle is formed, so long lengths lose no
    // accuracy in it and nothing overflows.
    std::size_t square = 0;
    for (std::size_t j = 0; j < n; ++j) {
        m_chirp[j] = std::polar(1.0, std::numbers::pi * static_cast<double>(square) / static_cast<double>(n));
        square = (square + 2 * j + 1) % (2 * n);
    }
    m_kernel.assign(m_m, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        m_kernel[j] = m_chirp[j];
        if (j > 0)
            m_kernel[m_m - j] = m_chirp[j];
    }
    m_work.resize(m_m);
    m_values.resize(n);
    m_table.reset(gsl_fft_complex_wavetable_alloc(m_m));
    m_space.reset(gsl_fft_complex_workspace_alloc(m_m));
    gsl_fft_complex_forward(as_doubles(m_kernel.data()), 1, m_m, m_table.get(), m_space.get());
}

void chirp_fft::transform(std::complex<double>* z) {
    // X[k] = conj(c[k]) * sum_j (z[j] conj(c[j])) c[k - j], with c[j] = exp(i pi j^2 / n).
    std::fill(m_work.begin(), m_work.end(), 0.0);
    for (std::size_t j = 0; j < m_n; ++j)
        m_work[j] = z[j] * std::conj(m_chirp[j]);
    gsl_fft_complex_forward(as_doubles(m_work.data()), 1, m_m, m_table.get(), m_space.get());
    for (std::size_t k = 0; k < m_m; ++k)
        m_work[k] *= m_kernel[k];
    gsl_fft_complex_inverse(as_doubles(m_work.data()), 1, m_m, m_table.get(), m_space.get());
    for (std::size_t k = 0; k < m_n; ++k)
        z[k] = m_work[k] * std::conj(m_chirp[k]);
}

void chirp_fft::real_transform(double* data) {
    for (std::size_t j = 0; j < m_n; ++j)
        m_values[j] = data[j];
    transform(m_values.data());
    data[0] = m_values[0].real();
    for (std::size_t k = 1; 2 * k < m_n + 1; ++k) {
        data[2 * k - 1] = m_values[k].real();
        if (2 * k < m_n)
            data[2 * k] = m_values[k].imag();
    }
}

void chirp_fft::halfcomplex_inverse(double* data) {
    // The inverse is the conjugate of the forward transform of the conjugate spectrum; the spectrum of
    // real values is Hermitian, so the half-complex entries give every bin.
    m_values[0] = data[0];
    for (std::size_t k = 1; 2 * k < m_n + 1; ++k) {
        const std::complex<double> v(data[2 * k - 1], 2 * k < m_n ? data[2 * k] : 0.0);
        m_values[k] = std::conj(v);
        m_values[m_n - k] = v;
    }
    transform(m_values.data());
    const double scale = 1.0 / static_cast<double>(m_n);
    for (std::size_t j = 0; j < m_n; ++j)
        data[j] = m_values[j].real() * scale;
}

} // namespace kelpie
