// Read throughput of the SEG-Y reader against segyio's C library, on one big-endian IBM-float line.
//
// Reports, in one run: MB/s of a full Read pass of CSegyFileIn; MB/s of the same pass through segyio
// (trace header, samples, conversion to native floats, widened to double like ours) and the ratio; the
// full pre-scan's time as a multiple of one read pass; and the peak resident memory of each phase.
// Every kind of pass is run once untimed first, so all timed passes read from a warm page cache; the
// kinds take turns, round after round, so that other load on the machine slows them alike.
//
//   bench_segy [--mib N] [--dir DIR] [--runs N] [--file PATH] [--keep] [--only PASS]
//   bench_segy --prefilter [--samples LIST] [--traces N] [--dir DIR] [--runs N]
//
// --mib    size of the generated file in MiB (default 1024)
// --dir    folder for the generated file (default: the system's temporary folder)
// --runs   timed passes of each kind; the median is reported (default 3)
// --file   measure an existing big-endian SEG-Y file instead of generating one (it is not removed)
// --keep   keep the generated file
// --only   run one kind of pass only (ours, segyio, mmap, prescan), for profiling
//
// --prefilter instead times a Read pass with the band-pass prefilter (20-400 Hz, taper 10 Hz, at 4 kHz)
// against a plain one, in seconds per 100 traces, on one small generated line per trace length: lengths
// with a large prime factor are the costly ones. --samples takes the lengths (default
// 1500,1501,3000,3001,4000,4001,8002), --traces the traces of each line (default 100).
#include "segy/SampleGenerator.h"
#include "segy/SegyFile.h"

#include <segyio/segy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using kelpie::CSegyFileIn;
using kelpie::CSegyTrace;

namespace {

struct Options {
    std::int64_t mib = 1024;
    fs::path dir = fs::temp_directory_path();
    int runs = 3;
    std::string file;
    bool keep = false;
    std::string only;
    bool prefilter = false;
    std::vector<std::int32_t> samples{1500, 1501, 3000, 3001, 4000, 4001, 8002};
    std::int32_t traces = 100;
};

// A comma-separated list of trace lengths, each 1 to 65535.
bool ParseLengths(const std::string& text, std::vector<std::int32_t>& out) {
    out.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const long n = std::atol(text.substr(at, comma - at).c_str());
        if (n < 1 || n > 65535)
            return false;
        out.push_back(static_cast<std::int32_t>(n));
        at = comma + 1;
    }
    return !out.empty();
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--mib" && has_value)
            o.mib = std::atoll(argv[++i]);
        else if (a == "--dir" && has_value)
            o.dir = argv[++i];
        else if (a == "--runs" && has_value)
            o.runs = std::atoi(argv[++i]);
        else if (a == "--file" && has_value)
            o.file = argv[++i];
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--only" && has_value)
            o.only = argv[++i];
        else if (a == "--prefilter")
            o.prefilter = true;
        else if (a == "--samples" && has_value) {
            if (!ParseLengths(argv[++i], o.samples))
                return false;
        } else if (a == "--traces" && has_value)
            o.traces = std::atoi(argv[++i]);
        else
            return false;
    }
    if (o.traces < 1)
        return false;
    const bool known =
        o.only.empty() || o.only == "ours" || o.only == "segyio" || o.only == "mmap" || o.only == "prescan";
    return o.mib > 0 && o.runs > 0 && known;
}

// Peak resident memory per phase: Linux resets the high-water mark when "5" is written to clear_refs.
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

double PeakMemoryKiB() {
    return static_cast<double>(StatusKiB("VmHWM:"));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Pass {
    double seconds = 0.0;
    std::int64_t traces = 0;
    double checksum = 0.0; // keeps the work observable
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A Read pass over the whole file, with or without the prefilter.
Pass OurReadPass(const std::string& path, bool prefilter = false) {
    Pass p;
    CSegyFileIn in;
    if (!in.Open(path)) {
        std::fprintf(stderr, "bench_segy: our reader cannot open %s\n", path.c_str());
        std::exit(1);
    }
    if (prefilter)
        in.SetPreFilter(20.0, 400.0, 10.0);
    CSegyTrace trace(static_cast<std::int32_t>(in.m_nSamples));
    in.Rewind();
    const auto t0 = Clock::now();
    for (;;) {
        in.Read(trace, -1);
        if (in.m_bAtEnd)
            break;
        p.checksum += trace.m_pData[0] + trace.m_pData[trace.GetSamples() - 1];
        ++p.traces;
    }
    p.seconds = Since(t0);
    return p;
}

struct SegyioCloser {
    void operator()(segy_file* fp) const { segy_close(fp); }
};

// The same product as ours: every trace header and every sample as a double, in file order.
Pass SegyioReadPass(const std::string& path, bool memory_map) {
    Pass p;
    std::unique_ptr<segy_file, SegyioCloser> fp(segy_open(path.c_str(), "rb"));
    char bin[SEGY_BINARY_HEADER_SIZE];
    if (!fp || segy_binheader(fp.get(), bin) != SEGY_OK || (memory_map && segy_mmap(fp.get()) != SEGY_OK)) {
        std::fprintf(stderr, "bench_segy: segyio cannot open %s\n", path.c_str());
        std::exit(1);
    }
    const int format = segy_format(bin);
    const int samples = segy_samples(bin);
    const long trace0 = segy_trace0(bin);
    segy_set_format(fp.get(), format | int{SEGY_MSB});
    const int trace_bytes = segy_trsize(format, samples);
    int traces = 0;
    if (trace_bytes <= 0 || segy_traces(fp.get(), &traces, trace0, trace_bytes) != SEGY_OK) {
        std::fprintf(stderr, "bench_segy: segyio rejects the layout of %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<float> raw(static_cast<std::size_t>(samples));
    std::vector<double> data(static_cast<std::size_t>(samples));
    char header[SEGY_TRACE_HEADER_SIZE];
    const auto t0 = Clock::now();
    for (int i = 0; i < traces; ++i) {
        if (segy_traceheader(fp.get(), i, header, trace0, trace_bytes) != SEGY_OK ||
            segy_readtrace(fp.get(), i, raw.data(), trace0, trace_bytes) != SEGY_OK) {
            std::fprintf(stderr, "bench_segy: segyio cannot read trace %d\n", i);
            std::exit(1);
        }
        segy_to_native(format, samples, raw.data());
        std::copy(raw.begin(), raw.end(), data.begin());
        p.checksum += data.front() + data.back();
        ++p.traces;
    }
    p.seconds = Since(t0);
    return p;
}

Pass PreScanPass(const std::string& path) {
    Pass p;
    CSegyFileIn in;
    if (!in.Open(path)) {
        std::fprintf(stderr, "bench_segy: our reader cannot open %s\n", path.c_str());
        std::exit(1);
    }
    const auto t0 = Clock::now();
    in.PreScan(false, 0.995);
    p.seconds = Since(t0);
    p.traces = in.m_nTraces;
    p.checksum = in.m_dMaxValue;
    return p;
}

std::int32_t LargestPrimeFactor(std::int32_t n) {
    std::int32_t largest = 1;
    for (std::int32_t p = 2; p * p <= n; ++p)
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    return std::max(largest, n);
}

struct Phase {
    explicit Phase(std::function<Pass()> pass) : run(std::move(pass)) {}
    std::function<Pass()> run;
    std::vector<double> seconds;
    double peak_kib = 0.0;
    Pass last;
    double Median() const { return ::Median(seconds); }
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
};

// Runs the kinds of pass in turn, round after round, so that a busy machine slows all of them alike.
// The first round only warms the page cache and the allocator.
void Measure(std::vector<Phase*> phases, int runs) {
    for (int round = 0; round <= runs; ++round)
        for (Phase* ph : phases) {
            ResetPeakMemory();
            ph->last = ph->run();
            ph->peak_kib = std::max(ph->peak_kib, PeakMemoryKiB());
            if (round > 0)
                ph->seconds.push_back(ph->last.seconds);
        }
}

int RunPrefilter(const Options& o) {
    std::printf("seconds per 100 traces, median of %d timed runs after one warm-up run\n", o.runs);
    std::printf("%8s %14s %12s %12s %10s\n", "samples", "largest prime", "plain", "prefilter", "ratio");
    for (const std::int32_t n : o.samples) {
        kelpie::SyntheticLineOptions line;
        line.format = kelpie::kFormatIbmFloat;
        line.samples = n;
        line.traces = o.traces;
        line.interval_us = 250;
        const std::string path =
            (o.dir / ("bench_prefilter_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".sgy"))
                .string();
        std::string error;
        if (!kelpie::WriteSyntheticLine(path, line, &error)) {
            std::fprintf(stderr, "bench_segy: %s\n", error.c_str());
            std::error_code ec;
            fs::remove(path, ec);
            return 1;
        }
        Phase plain{[&] { return OurReadPass(path, false); }};
        Phase filtered{[&] { return OurReadPass(path, true); }};
        Measure({&plain, &filtered}, o.runs);
        std::error_code ec;
        fs::remove(path, ec);
        const double per100 = 100.0 / static_cast<double>(std::max<std::int64_t>(plain.last.traces, 1));
        std::printf("%8d %14d %12.4f %12.4f %10.1f\n", n, LargestPrimeFactor(n), plain.Median() * per100,
                    filtered.Median() * per100, filtered.Median() / plain.Median());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::printf(
                "usage: bench_segy [--mib N] [--dir DIR] [--runs N] [--file PATH] [--keep] [--only PASS]\n"
                "       bench_segy --prefilter [--samples LIST] [--traces N] [--dir DIR] [--runs N]\n"
                "Times reading and pre-scanning a generated big-endian IBM line of N MiB (1024) against\n"
                "segyio; the median of --runs passes (3). --only runs one kind: ours, segyio, mmap, "
                "prescan.\n"
                "--prefilter times reading with the band-pass prefilter instead, in seconds per 100 traces,\n"
                "on a line of --traces N traces (100) for each length in --samples LIST (1500,1501,3000,\n"
                "3001,4000,4001,8002).\n");
            return 0;
        }
    }
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: bench_segy [--mib N] [--dir DIR] [--runs N] [--file PATH] [--keep] [--only PASS]\n"
            "       bench_segy --prefilter [--samples LIST] [--traces N] [--dir DIR] [--runs N]\n");
        return 2;
    }
    if (o.prefilter)
        return RunPrefilter(o);

    std::string path = o.file;
    bool remove_after = false;
    if (path.empty()) {
        kelpie::SyntheticLineOptions line;
        line.format = kelpie::kFormatIbmFloat;
        line.big_endian = true;
        line.samples = 1500;
        const std::int64_t trace_bytes = 240 + 4 * std::int64_t{line.samples};
        line.traces = static_cast<std::int32_t>((o.mib << 20) / trace_bytes);
        path = (o.dir / ("bench_segy_" + std::to_string(::getpid()) + ".sgy")).string();
        remove_after = !o.keep;
        std::printf("generating %s: %d traces x %d IBM samples, big-endian ...\n", path.c_str(), line.traces,
                    line.samples);
        std::fflush(stdout);
        const auto t0 = Clock::now();
        std::string error;
        if (!kelpie::WriteSyntheticLine(path, line, &error)) {
            std::fprintf(stderr, "bench_segy: %s\n", error.c_str());
            std::error_code ec;
            fs::remove(path, ec);
            return 1;
        }
        std::printf("generated in %.1f s\n", Since(t0));
    }
    struct Remover {
        std::string path;
        bool active;
        ~Remover() {
            std::error_code ec;
            if (active)
                fs::remove(path, ec);
        }
    } remover{path, remove_after};

    const auto bytes = static_cast<double>(fs::file_size(path));
    std::printf("file: %.1f MB (%.0f MiB), %d timed runs of each pass after one warm-up run\n", bytes / 1e6,
                bytes / 1048576.0, o.runs);

    Phase ours{[&] { return OurReadPass(path); }};
    Phase theirs{[&] { return SegyioReadPass(path, false); }};
    Phase mapped{[&] { return SegyioReadPass(path, true); }};
    Phase scan{[&] { return PreScanPass(path); }};
    if (!o.only.empty()) {
        Phase& ph = o.only == "ours" ? ours : o.only == "segyio" ? theirs : o.only == "mmap" ? mapped : scan;
        Measure({&ph}, o.runs);
        std::printf("%s: %.1f MB/s (median), %.1f MB/s (best), peak RSS %.1f MiB\n", o.only.c_str(),
                    bytes / 1e6 / ph.Median(), bytes / 1e6 / ph.Best(), ph.peak_kib / 1024.0);
        return 0;
    }
    Measure({&ours, &theirs, &mapped, &scan}, o.runs);

    if (ours.last.traces != theirs.last.traces || ours.last.checksum != theirs.last.checksum)
        std::printf("WARNING: the passes differ (%lld / %lld traces, checksums %.17g / %.17g)\n",
                    static_cast<long long>(ours.last.traces), static_cast<long long>(theirs.last.traces),
                    ours.last.checksum, theirs.last.checksum);

    auto mbs = [bytes](double s) { return bytes / 1e6 / s; };
    std::printf("\n%-34s %10s %10s %12s\n", "pass", "MB/s", "best MB/s", "peak RSS MiB");
    auto row = [&](const char* name, const Phase& ph) {
        std::printf("%-34s %10.1f %10.1f %12.1f\n", name, mbs(ph.Median()), mbs(ph.Best()),
                    ph.peak_kib / 1024.0);
    };
    row("our Read pass", ours);
    row("segyio (stdio)", theirs);
    row("segyio (memory-mapped)", mapped);
    row("our pre-scan (reads twice)", scan);

    const double ratio = theirs.Median() / ours.Median();
    const double ratio_mapped = mapped.Median() / ours.Median();
    const double scan_passes = scan.Median() / ours.Median();
    std::printf("\nMB/s is the median of the timed runs; MB = 10^6 bytes of file.\n");
    std::printf("ours / segyio (stdio):         %.2fx  (goal >= 1)\n", ratio);
    std::printf("ours / segyio (memory-mapped): %.2fx\n", ratio_mapped);
    std::printf("pre-scan / one read pass:      %.2f   (goal <= 2.2)\n", scan_passes);
    std::printf("peak RSS of our read pass:     %.1f MiB for a %.0f MiB file\n", ours.peak_kib / 1024.0,
                bytes / 1048576.0);
    return 0;
}
