// Encodes and decodes a SEG-Y line through the engine and the codec programs, and reports where the
// time goes, the SEG-Y throughput, the compression and round-trip SNR, the peak memory of the tool and
// of the codec programs, and how much faster a partial section of a few traces decodes than the whole
// line (checking that it holds exactly the same bytes).
//
// Each direction runs in a child process of its own, so that the peak memory reported for it is that
// direction's alone. The codec programs' peak is each program's own (see MeasuredRun), not the
// engine's memory that a child started by it is charged with.
#include "pipelines/ConversionEngine.h"
#include "segy/SampleGenerator.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelpie;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUsage = R"(Usage: bench_pipelines [options]
Encodes and decodes a SEG-Y line through the engine and the codec programs (default settings).
Options:
  --size MIB          generate a synthetic IBM-float line of this size, 4000 samples a trace (256)
  --input FILE        use this SEG-Y file instead of a generated line
  --dir DIR           working folder, which must have room for the line, its raw image and the
                      decoded copy (/tmp)
  --tiles auto|none|N kdu_compress tiling: its own choice, one tile, or tiles N traces wide (auto)
  --region-traces N   also decode a partial section of N traces from the middle of the line, compare
                      it with the whole decode and time it (100; 0 skips it)
  --keep              leave the working files in place
  --help              this text
)";

struct Options {
    double mib = 256.0;
    std::string input;
    std::string dir = "/tmp";
    std::string tiles = "auto";
    std::int64_t region_traces = 100;
    bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--keep") {
            o.keep = true;
            continue;
        }
        const char* v = value();
        if (!v) {
            std::fprintf(stderr, "bench_pipelines: %s needs a value\n", a.c_str());
            return false;
        }
        char* end = nullptr;
        if (a == "--size") {
            o.mib = std::strtod(v, &end);
            if (*end || !(o.mib > 0)) {
                std::fprintf(stderr, "bench_pipelines: --size %s is not a positive number of MiB\n", v);
                return false;
            }
        } else if (a == "--input") {
            o.input = v;
        } else if (a == "--dir") {
            o.dir = v;
        } else if (a == "--tiles") {
            o.tiles = v;
            const long n = std::strtol(v, &end, 10);
            if (o.tiles != "auto" && o.tiles != "none" && (*end || n < 1)) {
                std::fprintf(stderr, "bench_pipelines: --tiles takes auto, none or a positive number\n");
                return false;
            }
        } else if (a == "--region-traces") {
            o.region_traces = std::strtoll(v, &end, 10);
            if (*end || o.region_traces < 0) {
                std::fprintf(stderr, "bench_pipelines: --region-traces %s is not a count\n", v);
                return false;
            }
        } else {
            std::fprintf(stderr, "bench_pipelines: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// The kernel starts a child's peak resident memory (ru_maxrss) at what its parent had mapped when it
// forked, so a codec program started by the engine directly would be charged with the engine's memory
// (hundreds of MiB on a long line). Each codec program is therefore started through this binary
// ("bench_pipelines --measure FILE PROGRAM ARGS..."): a fresh, small process that runs the program,
// waits for it, writes the program's own peak in KiB to FILE and exits as the program did.
constexpr const char* kMeasureOption = "--measure";

int MeasuredRun(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program dies with this process, as it would with the engine's runner.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 127;
    if (std::FILE* f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%ld\n", usage.ru_maxrss);
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The real runner, timing every program it runs, measuring its own peak memory and adding the tiling
// to kdu_compress's line.
class TimingRunner : public ProcessRunner {
  public:
    double seconds = 0.0;
    long peak_kib = 0; // the largest of the programs' own peaks
    std::string compress_extra;
    explicit TimingRunner(fs::path peak_file) : m_peakFile(std::move(peak_file)) {}
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_dir, const std::function<bool()>& cancelled) override {
        const auto t0 = Clock::now();
        std::vector<std::string> args = arguments;
        if (program == "kdu_compress") {
            const auto extra = split_arguments(compress_extra);
            args.insert(args.end(), extra.begin(), extra.end());
        }
        m_real.on_output_line = on_output_line;
        // The codec programs beside this one, as the engine's runner would find them first; others
        // (from the search path) run unmeasured.
        const fs::path self = fs::read_symlink("/proc/self/exe");
        const fs::path real = self.parent_path() / program;
        fs::remove(m_peakFile);
        ProcessResult r = access(real.c_str(), X_OK) == 0
                              ? m_real.run(self.string(), measured(real, args), working_dir, cancelled)
                              : m_real.run(program, args, working_dir, cancelled);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        std::ifstream in(m_peakFile);
        long kib = 0;
        if (in >> kib)
            peak_kib = std::max(peak_kib, kib);
        return r;
    }

  private:
    // This program as the launcher that measures `program` run with `args`.
    std::vector<std::string> measured(const fs::path& program, const std::vector<std::string>& args) const {
        std::vector<std::string> line{kMeasureOption, m_peakFile.string(), program.string()};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }

    SubprocessRunner m_real{5};
    fs::path m_peakFile;
};

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What one direction measured, passed back from its child process.
struct Phase {
    bool ok = false;
    double total = 0.0, codec = 0.0;
    long engine_peak_mib = 0, codec_peak_mib = 0;
    double engine_cpu = 0.0, codec_cpu = 0.0; // user + system seconds, all threads
    double first_progress = -1.0; // seconds until the engine first reported progress in the codec stage
};

// Notes how long the JPEG 2000 stage ("Converting To JPEG2000", "Converting To SEGY") runs before its
// progress first moves.
struct FirstProgress : EngineObserver {
    Clock::time_point start = Clock::now();
    bool watching = false;
    double first = -1.0;
    void on_stage(Stage stage, const std::string&) override {
        watching = stage == Stage::encoding || stage == Stage::decoding;
        start = Clock::now();
    }
    void on_progress(std::int64_t done, std::int64_t) override {
        if (watching && first < 0 && done > 0)
            first = Seconds(start);
    }
};

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakMiB(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss / 1024;
}

// Runs `work` in a child process and returns what it measured.
template <class F> Phase InChild(F work) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Phase p = work();
        p.engine_peak_mib = PeakMiB(RUSAGE_SELF);
        // codec_peak_mib comes from the runner: RUSAGE_CHILDREN holds the engine's memory too.
        p.engine_cpu = CpuSeconds(RUSAGE_SELF);
        p.codec_cpu = CpuSeconds(RUSAGE_CHILDREN);
        const ssize_t n = write(fds[1], &p, sizeof p);
        _exit(n == static_cast<ssize_t>(sizeof p) ? 0 : 1);
    }
    close(fds[1]);
    Phase p;
    const ssize_t n = pid > 0 ? read(fds[0], &p, sizeof p) : -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof p))
        return {};
    return p;
}

std::vector<char> Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kMeasureOption) == 0)
        return MeasuredRun(argc, argv);
    Options opt;
    if (!ParseOptions(argc, argv, opt))
        return 2;
    const fs::path dir = fs::path(opt.dir) / ("kelpie_bench_pipelines_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    std::string src = opt.input;
    if (src.empty()) {
        SyntheticLineOptions o;
        o.samples = 4000;
        o.format = 1;
        o.traces = static_cast<std::int32_t>(std::ceil(opt.mib * 1048576.0 / (240.0 + 4.0 * o.samples)));
        src = (dir / "bench_line.sgy").string();
        std::printf("generating %d traces x %d samples (IBM float) ...\n", o.traces, o.samples);
        if (!WriteSyntheticLine(src, o)) {
            std::fprintf(stderr, "cannot write %s\n", src.c_str());
            return 1;
        }
    }
    const double src_bytes = static_cast<double>(fs::file_size(src));
    std::string extra;
    if (opt.tiles == "none")
        extra = " Stiles={4294967295,4294967295}";
    else if (opt.tiles != "auto")
        extra = " Stiles={4294967295," + opt.tiles + "}";
    std::printf("load average before: ");
    std::fflush(stdout);
    std::system("cut -d' ' -f1-3 /proc/loadavg");

    const fs::path jp2 = dir / (fs::path(src).stem().string() + ".jp2");
    const Phase enc = InChild([&] {
        Phase p;
        TimingRunner runner(dir / "codec_peak");
        runner.compress_extra = extra;
        FirstProgress seen;
        ConversionEngine engine;
        engine.runner = &runner;
        engine.observer = &seen;
        const auto t0 = Clock::now();
        const auto made = engine.convert_segy_to_jp2(src, dir.string());
        p.total = Seconds(t0);
        p.codec = runner.seconds;
        p.codec_peak_mib = runner.peak_kib / 1024;
        p.first_progress = seen.first;
        p.ok = made && fs::path(*made) == jp2;
        return p;
    });
    if (!enc.ok) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }

    const fs::path whole_out = dir / (fs::path(src).stem().string() + "_jp2.sgy");
    const Phase dec = InChild([&] {
        Phase p;
        TimingRunner runner(dir / "codec_peak");
        FirstProgress seen;
        ConversionEngine engine;
        engine.runner = &runner;
        engine.observer = &seen;
        const auto t0 = Clock::now();
        p.ok = engine.Convert_Chosen_JP2_to_SEGY({jp2.string()}, dir.string()) == 0;
        p.total = Seconds(t0);
        p.codec = runner.seconds;
        p.codec_peak_mib = runner.peak_kib / 1024;
        p.first_progress = seen.first;
        return p;
    });
    if (!dec.ok) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
    }

    // Round-trip SNR over the whole line.
    CSegyFileIn a, b;
    a.Open(src);
    b.Open(whole_out.string());
    CSegyTrace ta, tb;
    double signal = 0.0, noise = 0.0;
    for (int i = 0; i < a.m_nTraces; ++i) {
        a.Read(ta, -1);
        b.Read(tb, -1);
        for (std::uint32_t j = 0; j < ta.GetSamples(); ++j) {
            signal += ta[j] * ta[j];
            noise += (ta[j] - tb[j]) * (ta[j] - tb[j]);
        }
    }
    const std::int64_t traces = a.m_nTraces;
    const double jp2_bytes = static_cast<double>(fs::file_size(jp2));
    const double mb = src_bytes / 1e6;
    std::printf("\nSEG-Y %.1f MiB, %lld traces; JP2 %.2f MiB; compression ratio %.2f : 1; tiles %s\n",
                src_bytes / 1048576.0, static_cast<long long>(traces), jp2_bytes / 1048576.0,
                src_bytes / jp2_bytes, opt.tiles.c_str());
    std::printf("encode: %.2f s total (%.1f MB/s of SEG-Y), %.2f s in kdu_compress (%.1f%%); engine's own "
                "work %.1f%% "
                "of the codec's time; its progress first moved after %.1f s\n",
                enc.total, mb / enc.total, enc.codec, 100.0 * enc.codec / enc.total,
                100.0 * (enc.total - enc.codec) / enc.codec, enc.first_progress);
    std::printf(
        "decode: %.2f s total (%.1f MB/s of SEG-Y), %.2f s in kdu_expand (%.1f%%); engine's own work %.1f%% "
        "of the codec's time; its progress first moved after %.1f s\n",
        dec.total, mb / dec.total, dec.codec, 100.0 * dec.codec / dec.total,
        100.0 * (dec.total - dec.codec) / dec.codec, dec.first_progress);
    // CPU time suffers less than wall time from other work on a shared machine.
    std::printf("CPU time: encode: engine %.2f s, kdu_compress %.2f s (engine %.1f%% of the codec); decode: "
                "engine %.2f s, "
                "kdu_expand %.2f s (engine %.1f%% of the codec)\n",
                enc.engine_cpu, enc.codec_cpu, 100.0 * enc.engine_cpu / enc.codec_cpu, dec.engine_cpu,
                dec.codec_cpu, 100.0 * dec.engine_cpu / dec.codec_cpu);
    std::printf("round-trip SNR: %.2f dB\n", noise > 0 ? 10.0 * std::log10(signal / noise) : INFINITY);
    std::printf("peak resident memory: encode: tool %ld MiB, kdu_compress %ld MiB; decode: tool %ld MiB, "
                "kdu_expand %ld MiB\n",
                enc.engine_peak_mib, enc.codec_peak_mib, dec.engine_peak_mib, dec.codec_peak_mib);

    if (opt.region_traces > 0 && opt.region_traces <= traces) {
        const std::int64_t first = (traces - opt.region_traces) / 2;
        const fs::path part = dir / "part.sgy";
        const Phase reg = InChild([&] {
            Phase p;
            TimingRunner runner(dir / "codec_peak");
            ConversionEngine engine;
            engine.runner = &runner;
            engine.settings.selection.time_window_mode = false;
            engine.settings.selection.start_trace = first;
            engine.settings.selection.end_trace = first + opt.region_traces - 1;
            const auto t0 = Clock::now();
            p.ok = engine.convert_jp2_to_sgy(jp2.string(), part.string());
            p.total = Seconds(t0);
            p.codec = runner.seconds;
            p.codec_peak_mib = runner.peak_kib / 1024;
            return p;
        });
        if (!reg.ok) {
            std::fprintf(stderr, "the partial section failed\n");
            return 1;
        }
        // Byte for byte the same traces as the whole decode (constant trace length assumed, as generated).
        const auto whole = Slurp(whole_out);
        const auto cut = Slurp(part);
        const std::size_t record = (whole.size() - 3600) / static_cast<std::size_t>(traces);
        bool same = cut.size() == 3600 + record * static_cast<std::size_t>(opt.region_traces) &&
                    std::equal(cut.begin(), cut.begin() + 3600, whole.begin()) &&
                    std::equal(cut.begin() + 3600, cut.end(),
                               whole.begin() + static_cast<std::ptrdiff_t>(
                                                   3600 + record * static_cast<std::size_t>(first)));
        std::printf(
            "partial section of %lld traces from trace %lld: %.3f s total, %.3f s in kdu_expand; %.1f x "
            "faster "
            "than the whole decode (CPU time %.1f x less); peak memory tool %ld MiB, kdu_expand %ld MiB; "
            "%s\n",
            static_cast<long long>(opt.region_traces), static_cast<long long>(first), reg.total, reg.codec,
            dec.total / reg.total, (dec.engine_cpu + dec.codec_cpu) / (reg.engine_cpu + reg.codec_cpu),
            reg.engine_peak_mib, reg.codec_peak_mib,
            same ? "identical to the whole decode's traces" : "DIFFERS from the whole decode's traces");
        if (!same)
            return 1;
    }
    if (!opt.keep)
        fs::remove_all(dir);
    return 0;
}
