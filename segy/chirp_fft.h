// The real-data transform of a length with a large prime factor, in GSL's half-complex layout.
//
// GSL's mixed-radix transform handles every length, but a prime factor p costs it about n * p
// operations: a 4001-sample trace takes a fifth of a second, a 65521-sample one half a minute. Bluestein's
// chirp turns the transform of any length n into a circular convolution of a power-of-two length, done
// with GSL's complex transform in O(n log n). The result is the same transform, up to rounding.
//
// Error contract: nothing here prints or throws (but std::bad_alloc).
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include <gsl/gsl_fft_complex.h>

namespace kelpie {

// True when GSL's own transform of length n would be slow: n has a prime factor above the ones its
// passes handle cheaply.
bool needs_chirp_fft(std::size_t n);

class chirp_fft {
  public:
    explicit chirp_fft(std::size_t n);

    // n real values in, their forward transform (sign -1, unscaled) out in half-complex order.
    void real_transform(double* data);
    // A half-complex spectrum in, its inverse scaled by 1/n out.
    void halfcomplex_inverse(double* data);

  private:
    struct table_free {
        void operator()(gsl_fft_complex_wavetable* p) const { gsl_fft_complex_wavetable_free(p); }
        void operator()(gsl_fft_complex_workspace* p) const { gsl_fft_complex_workspace_free(p); }
    };
    // z (n values) becomes its forward transform.
    void transform(std::complex<double>* z);

    std::size_t m_n;
    std::size_t m_m;                            // convolution length: a power of two of at least 2n - 1
    std::vector<std::complex<double>> m_chirp;  // exp(i pi j^2 / n), j = 0 ... n - 1
    std::vector<std::complex<double>> m_kernel; // transform of the chirp wrapped around length m
    std::vector<std::complex<double>> m_work;   // length m
    std::vector<std::complex<double>> m_values; // length n
    std::unique_ptr<gsl_fft_complex_wavetable, table_free> m_table;
    std::unique_ptr<gsl_fft_complex_workspace, table_free> m_space;
};

} // namespace kelpie
