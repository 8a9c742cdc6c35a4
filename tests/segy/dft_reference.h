// The plain DFT every fast transform in the tests is checked against, and random traces to feed it.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace kelpie::test {

// The O(n^2) DFT in long double, in GSL's half-complex order: the reference both transforms must meet.
inline std::vector<double> DftHalfComplex(const std::vector<double>& x) {
    const std::size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<double> h(n);
    for (std::size_t k = 0; 2 * k <= n; ++k) {
        long double re = 0.0L, im = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle =
                -2.0L * pi * static_cast<long double>(j * k % n) / static_cast<long double>(n);
            re += x[j] * std::cos(angle);
            im += x[j] * std::sin(angle);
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
