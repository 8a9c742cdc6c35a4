// The plain DFT every fast transform in the tests is checked against, and random traces to feed it.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace kelpie::test {

// cos and sin of 2 pi m / n for m = 0 ... n - 1, in long double: every angle the DFT of length n uses.
struct DftAngles {
    explicit DftAngles(std::size_t n) : cos(n), sin(n) {
        const long double pi = 3.141592653589793238462643383279502884L;
        for (std::size_t m = 0; m < n; ++m) {
            const long double angle = 2.0L * pi * static_cast<long double>(m) / static_cast<long double>(n);
            cos[m] = std::cos(angle);
            sin[m] = std::sin(angle);
        }
    }
    std::vector<long double> cos, sin;
};

// The O(n^2) DFT in long double, in GSL's half-complex order: the reference both transforms must meet.
inline std::vector<double> DftHalfComplex(const std::vector<double>& x) {
    const std::size_t n = x.size();
    const DftAngles a(n);
    std::vector<double> h(n);
    for (std::size_t k = 0; 2 * k <= n; ++k) {
        long double re = 0.0L, im = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t m = j * k % n;
            re += x[j] * a.cos[m];
            im -= x[j] * a.sin[m];
        }
        if (k == 0) {
            h[0] = static_cast<double>(re);
        } else {
            h[2 * k - 1] = static_cast<double>(re);
            if (2 * k < n)
                h[2 * k] = static_cast<double>(im);
        }
    }
    return h;
}

// The inverse of a half-complex spectrum, scaled by 1/n as GSL's is, in long double.
inline std::vector<double> InverseDftHalfComplex(const std::vector<double>& h) {
    const std::size_t n = h.size();
    const DftAngles a(n);
    std::vector<double> x(n);
    for (std::size_t j = 0; j < n; ++j) {
        long double sum = h[0];
        for (std::size_t k = 1; 2 * k <= n; ++k) {
            const std::size_t m = j * k % n;
            if (2 * k == n)
                sum += h[n - 1] * a.cos[m];
            else
                sum += 2.0L * (h[2 * k - 1] * a.cos[m] - h[2 * k] * a.sin[m]);
        }
        x[j] = static_cast<double>(sum / static_cast<long double>(n));
    }
    return x;
}

// Gaussian samples of standard deviation 100.
inline std::vector<double> RandomTrace(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, 100.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = d(gen);
    return x;
}

} // namespace kelpie::test
