// The chirp transform against the exact DFT, and the rule that picks it.
#include "segy/chirp_fft.h"

#include "dft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kelpie;
using kelpie::test::DftHalfComplex;
using kelpie::test::RandomTrace;

TEST(ChirpFft, ChosenForLargePrimeFactorsOnly) {
    struct Case {
        std::size_t n;
        bool chirp;
    };
    const Case cases[] = {{0, false},    {1, false},     {2, false},    {61, false},     {64, false},
                          {67, true},    {134, true},    {3599, false}, {4489, true},    {4001, true},
                          {1000, false}, {65536, false}, {65521, true}, {2 * 4001, true}};
    for (const Case& c : cases)
        EXPECT_EQ(needs_chirp_fft(c.n), c.chirp) << c.n;
}

// Against the exact DFT: the same half-complex entries and the inverse back, to within rounding. GSL's
// generic pass for a prime factor misses by about 1e-10 of the largest entry at these lengths; the chirp
// stays near 1e-15.
TEST(ChirpFft, ExactTransformAndInverse) {
    for (std::size_t n : {1u, 2u, 3u, 67u, 68u, 131u, 262u, 1009u, 2003u}) {
        const std::vector<double> x = RandomTrace(n, static_cast<unsigned>(n) + 1);
        const std::vector<double> ref = DftHalfComplex(x);
        double scale = 0.0;
        for (double v : ref)
            scale = std::max(scale, std::fabs(v));
        chirp_fft chirp(n);
        std::vector<double> got = x;
        chirp.real_transform(got.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(got[i], ref[i], 1e-13 * scale) << "n " << n << " entry " << i;
        chirp.halfcomplex_inverse(got.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(got[i], x[i], 1e-11) << "n " << n << " sample " << i;
    }
}
