// Time of one band-filter view (forward transform, gains, inverse) and of the filtered, clipped envelope
// for trace lengths of small and of large prime factors, against GSL's own real transform of the same
// length (which the filter uses for the first kind and replaces for the second).
//
//   bench_analysis [--runs N] [--gsl-limit N]
//
// --runs        timed runs of each measurement; the median is reported (default 5)
// --gsl-limit   time GSL's own transform only up to this length, it being quadratic in a prime length
//               (default 40000)
#include "analysis/segy_filter.h"
#include "analysis/trace_views.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace kelpie;
using Clock = std::chrono::steady_clock;

namespace {

double MedianMs(int runs, const std::function<void()>& f) {
    f(); // tables, caches
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::size_t gsl_limit = 40000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--gsl-limit"))
            gsl_limit = static_cast<std::size_t>(std::atol(argv[i + 1]));
    }
    std::printf("%8s %6s %14s %14s %16s\n", "samples", "chirp", "filter (ms)", "GSL only (ms)",
                "clip env (ms)");
    for (std::size_t n : {1000u, 1024u, 2001u, 4001u, 6001u, 10007u, 16384u, 32749u, 65521u, 65536u}) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = 1000.0 * std::sin(0.01 * static_cast<double>(i)) + static_cast<double>(i % 7);
        segy_filter f;
        f.set_filter_parameters(800, 50000, 2000, 300);
        const double filter_ms = MedianMs(runs, [&] { f.filter(x); });
        double gsl_ms = -1.0;
        if (n <= gsl_limit) {
            std::unique_ptr<gsl_fft_real_wavetable, detail::GslDeleter> real(gsl_fft_real_wavetable_alloc(n));
            std::unique_ptr<gsl_fft_halfcomplex_wavetable, detail::GslDeleter> hc(
                gsl_fft_halfcomplex_wavetable_alloc(n));
            std::unique_ptr<gsl_fft_real_workspace, detail::GslDeleter> work(gsl_fft_real_workspace_alloc(n));
            std::vector<double> y(n);
            gsl_ms = MedianMs(std::min(runs, n > 20000 && needs_chirp_fft(n) ? 1 : runs), [&] {
                y = x;
                gsl_fft_real_transform(y.data(), 1, n, real.get(), work.get());
                gsl_fft_halfcomplex_inverse(y.data(), 1, n, hc.get(), work.get());
            });
        }
        const double clip_ms = MedianMs(runs, [&] {
            clipped_envelope_view({x, 250}, {800, 50000, 300}, 0.6, 99);
        });
        std::printf("%8zu %6s %14.3f %14.3f %16.3f\n", n, needs_chirp_fft(n) ? "yes" : "no", filter_ms,
                    gsl_ms, clip_ms);
    }
    return 0;
}
