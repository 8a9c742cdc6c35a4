// bench_codec: times our kdu_compress and kdu_expand on a generated 4000-trace x 8000-sample line.
//   16 bits: against opj_compress / opj_decompress with the same coding parameters on the same
//            image (given to them already turned, as a raw file they read natively);
//   21 bits: against a bare library call that encodes and decodes the same samples from memory;
//   and the speed-up of our programs from the second core, with their peak memory.
// Usage: bench_codec [--traces N] [--samples N] [--repeat N] [--keep DIR]
//        bench_codec --regions [--repeat N] [--keep DIR]: a 100-trace region's time and peak memory on
//        lines of 10, 100 and 1000 tiles, which should not grow with the line.
// Each timing is the best of --repeat runs (default 2), since the machine may be shared; CPU time
// (user + system over all threads) is shown beside wall time because it suffers less from other
// loads, and the load average is printed so that a busy machine shows.
#include <fcntl.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/compress.h"
#include "codec/raw_image.h"

// Declared so that run_program can copy the whole current environment for execvpe and add its
// extra entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Times start at infinity so that best_of's std::min keeps the first real measurement.
struct run_result {
    double seconds = INFINITY; // wall
    double cpu = INFINITY;     // user + system, all threads
    // Taken from ru_maxrss, which Linux reports in kilobytes.
    long peak_kb = 0;
};

// Seconds and microseconds are summed separately and joined at the end, so 0.6 s plus 0.7 s held
// in the microsecond fields still gives 1.3 s.
double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of this process over all its threads, used to time the in-process library calls;
// RUSAGE_SELF leaves out finished children, so program runs do not leak into it.
double self_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_of(u);
}

// Keeps the first three fields of /proc/loadavg: for "0.52 0.61 0.70 1/345 6789" the spaces fall
// at 4, 9 and 14, so substr(0, 14) gives "0.52 0.61 0.70". An unreadable file gives "?", and a
// failed read gives an empty string.
std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (f) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// Runs a program (no shell), returning wall time and peak resident memory; exits on failure.
// The caller keeps its own memory small while children run: a child starts with its parent's.
run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    // execvpe wants non-const char* arrays ending in nullptr; these pointers refer into the
    // caller's strings, which live until the call returns.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // All strings are stored in env_store before any pointer into them is taken, because adding to
    // the vector afterwards could reallocate it and leave the pointers dangling.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e)
        env_store.emplace_back(*e);
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& e : env_store)
        env.push_back(e.data());
    env.push_back(nullptr);

    // fork, not posix_spawn: a vfork-style child would inherit this process's peak memory.
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only stdout is silenced, so the tools' chatter stays out of the table while their error
        // messages still reach the terminal.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvpe(args[0], args.data(), env.data());
        // Reached only if execvpe returned, meaning the program could not be run; status 127 makes
        // the parent report the failure. _exit avoids flushing stdio buffers copied from the
        // parent a second time.
        _exit(127);
    }
    // A failed fork ends the whole benchmark, as any failed run does.
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the child's own resource usage: its peak resident size and its CPU time over all
    // its threads.
    wait4(pid, &status, 0, &usage);
    run_result r;
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.cpu = cpu_of(usage);
    // A non-zero exit or death by a signal prints the command line and exits with status 1, so a
    // broken run never yields a timing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        std::fprintf(stderr, "failed: %s\n", line.c_str());
        std::exit(1);
    }
    return r;
}

// Wall and CPU minima are taken separately and may come from different runs, while memory takes
// the largest peak so that it is never understated. Runs of 2.1 s wall with 3.0 s CPU and 1.9 s
// wall with 3.2 s CPU report 1.9 s and 3.0 s.
run_result best_of(int repeat, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {}) {
    run_result best;
    for (int i = 0; i < repeat; ++i) {
        const run_result r = run_program(argv, env);
        best.cpu = std::min(best.cpu, r.cpu);
        best.peak_kb = std::max(best.peak_kb, r.peak_kb);
        best.seconds = std::min(best.seconds, r.seconds);
    }
    return best;
}

// A seismic-looking line: per trace, a few reflections (Ricker wavelets) drifting slowly across
// traces, decaying with time, plus noise. Values in [-(2^(p-1)-1), 2^(p-1)-1]; `image` holds the
// same samples as the coder sees them (trace i in column i, earliest time in row 0).
void make_line(std::int64_t traces, std::int64_t samples, int precision, std::vector<std::int32_t>& raw,
               std::vector<std::int32_t>& image) {
    // The largest magnitude the signed precision allows: 32767 for 16 bits, 1048575 for 21.
    const double peak = std::ldexp(1.0, precision - 1) - 1;
    std::vector<double> wavelet(61);
    // A Ricker wavelet of 61 taps centred on k = 30, where a is 0 and the value is 1, falling away
    // and turning negative to either side.
    for (int k = 0; k < 61; ++k) {
        const double a = std::pow(3.14159265 * 0.06 * (k - 30), 2);
        wavelet[static_cast<std::size_t>(k)] = (1 - 2 * a) * std::exp(-a);
    }
    // A fixed seed makes every call produce the same noise sequence, so the 16-bit and 21-bit
    // lines have the same shape, only scaled differently.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.004);
    raw.assign(static_cast<std::size_t>(traces * samples), 0);
    image.assign(raw.size(), 0);
    std::vector<double> trace(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < traces; ++i) {
        std::fill(trace.begin(), trace.end(), 0.0);
        // 40 reflections, 150 samples apart, each shifted by up to 60 samples by a slow sine of
        // the trace index so that it drifts across traces. Their amplitudes alternate in sign and
        // decay as exp(-t0/6000); for layer 0 on trace 0, t0 = 0 and amp = -0.4.
        for (int layer = 0; layer < 40; ++layer) {
            const double t0 = 150.0 * layer + 60 * std::sin(0.002 * static_cast<double>(i) + layer);
            const double amp = (layer % 2 ? 0.5 : -0.4) * std::exp(-t0 / 6000.0);
            for (int k = 0; k < 61; ++k) {
                const auto t = static_cast<std::int64_t>(t0) + k - 30;
                // Taps that fall outside the trace are dropped, so reflections near either end are
                // cut short.
                if (t >= 0 && t < samples)
                    trace[static_cast<std::size_t>(t)] += amp * wavelet[static_cast<std::size_t>(k)];
            }
        }
        for (std::int64_t t = 0; t < samples; ++t) {
            // Clamping to [-1, 1] before scaling by peak keeps every rounded sample within the
            // signed range of the precision.
            const double v = std::clamp(trace[static_cast<std::size_t>(t)] + noise(rng), -1.0, 1.0) * peak;
            const auto s = static_cast<std::int32_t>(std::lround(v));
            // raw is the layout fed to kdu_compress with -rotate -90; image is its transpose, for
            // tools and calls that take the picture as it is coded.
            raw[static_cast<std::size_t>(i * samples + (samples - 1 - t))] = s; // time reversed in the row
            image[static_cast<std::size_t>(t * traces + i)] = s;
        }
    }
}

// Each value's lowest `bytes` bytes are written least significant first; negatives keep their
// two's-complement bits, so -2 becomes FE FF at 2 bytes and FE FF FF at 3.
void write_le(const std::string& path, const std::vector<std::int32_t>& v, int bytes) {
    std::vector<unsigned char> out(v.size() * static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (int b = 0; b < bytes; ++b)
            out[i * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(static_cast<std::uint32_t>(v[i]) >> (8 * b));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A path that cannot be opened or a short write ends the benchmark.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// The bare library: one image in memory, encoded into memory and decoded from it, with the
// settings our encoder would use. Only the OpenJPEG calls are timed.
struct bare_timing {
    double encode = 0, encode_cpu = 0;
    double decode = 0, decode_cpu = 0;
    std::size_t bytes = 0;
};

// A growable byte buffer with a cursor, serving as the file for the OpenJPEG stream callbacks
// below.
struct memory {
    std::vector<unsigned char> data;
    std::size_t pos = 0;
};

bare_timing bare_library(const std::vector<std::int32_t>& samples, std::int64_t w, std::int64_t h,
                         int precision, const kelpie::codec::encode_settings& s, int threads) {
    bare_timing t;
    // One signed grey component, w columns by h rows, with no subsampling.
    opj_image_cmptparm_t comp{};
    comp.dx = comp.dy = 1;
    comp.w = static_cast<OPJ_UINT32>(w);
    comp.h = static_cast<OPJ_UINT32>(h);
    comp.prec = static_cast<OPJ_UINT32>(precision);
    comp.sgnd = 1;
    opj_image_t* image = opj_image_create(1, &comp, OPJ_CLRSPC_GRAY);
    image->x1 = comp.w;
    image->y1 = comp.h;
    // Assumes samples holds w*h values in row-major order; OpenJPEG keeps component data as 32-bit
    // integers, so it copies across directly.
    std::memcpy(image->comps[0].data, samples.data(), samples.size() * sizeof(std::int32_t));

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // Each layer's compression ratio is the nominal size (precision bits times samples, over 8)
    // divided by that layer's byte budget, floored at 1.0001. At 21 bits on 4000 x 8000 samples
    // the nominal size is 84,000,000 bytes, so a 40,000,000-byte layer gives ratio 2.1.
    p.tcp_numlayers = s.layers;
    p.cp_disto_alloc = 1;
    const double nominal = static_cast<double>(precision) * static_cast<double>(w * h) / 8;
    for (int i = 0; i < s.layers; ++i)
        p.tcp_rates[i] =
            static_cast<float>(std::max(nominal / s.layer_bytes[static_cast<std::size_t>(i)], 1.0001));
    // OpenJPEG counts resolutions, one more than the number of decomposition levels.
    p.numresolution = s.levels + 1;
    // The irreversible 9/7 wavelet with no component transform, since there is only one component.
    p.prog_order = OPJ_RPCL;
    p.irreversible = 1;
    p.tcp_mct = 0;

    memory mem;
    // Both clocks start before the codec is created, so setup counts as encoding time.
    const double cpu0 = self_cpu();
    const auto start = clock_type::now();
    opj_codec_t* enc = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(enc, &p, image);
    // PLT markers match the ORGgen_plt=yes given to our programs.
    const char* const plt[] = {"PLT=YES", nullptr};
    opj_encoder_set_extra_options(enc, plt);
    opj_codec_set_threads(enc, threads);
    // A 1 MiB stream buffer; OPJ_FALSE makes it an output stream.
    opj_stream_t* out = opj_stream_create(1 << 20, OPJ_FALSE);
    opj_stream_set_user_data(out, &mem, nullptr);
    // Captureless lambdas convert to the plain function pointers OpenJPEG takes. A write grows the
    // buffer to cover pos + n and copies at pos, so data written after a seek back overwrites what
    // is there, and the size ends at the furthest byte written.
    opj_stream_set_write_function(out, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* m = static_cast<memory*>(u);
        if (m->pos + n > m->data.size())
            m->data.resize(m->pos + n);
        std::memcpy(m->data.data() + m->pos, b, n);
        m->pos += n;
        return n;
    });
    // Skip and seek only move the cursor; the next write's resize zero-fills any gap.
    opj_stream_set_skip_function(out, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        static_cast<memory*>(u)->pos += static_cast<std::size_t>(n);
        return n;
    });
    opj_stream_set_seek_function(out, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
        static_cast<memory*>(u)->pos = static_cast<std::size_t>(n);
        return OPJ_TRUE;
    });
    // && runs each step only if the one before succeeded. The stream and codec are destroyed
    // before the clock stops, so teardown counts in the timing.
    const bool ok = opj_start_compress(enc, image, out) && opj_encode(enc, out) && opj_end_compress(enc, out);
    opj_stream_destroy(out);
    opj_destroy_codec(enc);
    t.encode = std::chrono::duration<double>(clock_type::now() - start).count();
    // Includes OpenJPEG's worker threads, since they belong to this process.
    t.encode_cpu = self_cpu() - cpu0;
    opj_image_destroy(image);
    if (!ok) {
        std::fprintf(stderr, "bare encode failed\n");
        std::exit(1);
    }
    t.bytes = mem.data.size();

    // Decoding reads the same buffer again from its start.
    mem.pos = 0;
    const double cpu1 = self_cpu();
    const auto start2 = clock_type::now();
    opj_dparameters_t d;
    opj_set_default_decoder_parameters(&d);
    opj_codec_t* dec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_setup_decoder(dec, &d);
    opj_codec_set_threads(dec, threads);
    opj_stream_t* in = opj_stream_create(1 << 20, OPJ_TRUE);
    opj_stream_set_user_data(in, &mem, nullptr);
    // The total length tells the library where the stream ends.
    opj_stream_set_user_data_length(in, mem.data.size());
    // At the end of the data the callback returns (OPJ_SIZE_T)-1, which OpenJPEG takes as end of
    // stream; otherwise it copies at most what remains.
    opj_stream_set_read_function(in, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* m = static_cast<memory*>(u);
        if (m->pos >= m->data.size())
            return static_cast<OPJ_SIZE_T>(-1);
        n = std::min(n, m->data.size() - m->pos);
        std::memcpy(b, m->data.data() + m->pos, n);
        m->pos += n;
        return n;
    });
    opj_stream_set_skip_function(in, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        static_cast<memory*>(u)->pos += static_cast<std::size_t>(n);
        return n;
    });
    opj_stream_set_seek_function(in, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
        static_cast<memory*>(u)->pos = static_cast<std::size_t>(n);
        return OPJ_TRUE;
    });
    opj_image_t* decoded = nullptr;
    // The same short-circuit; the decoded image is freed before the clock stops.
    const bool dok =
        opj_read_header(in, dec, &decoded) && opj_decode(dec, in, decoded) && opj_end_decompress(dec, in);
    opj_stream_destroy(in);
    opj_destroy_codec(dec);
    if (decoded)
        opj_image_destroy(decoded);
    t.decode = std::chrono::duration<double>(clock_type::now() - start2).count();
    t.decode_cpu = self_cpu() - cpu1;
    if (!dok) {
        std::fprintf(stderr, "bare decode failed\n");
        std::exit(1);
    }
    return t;
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity and
// leave it mapped for the next child to inherit.
void release(std::vector<std::int32_t>& v) {
    std::vector<std::int32_t>().swap(v);
}

// Kilobytes to mebibytes.
double mb(const run_result& r) {
    return static_cast<double>(r.peak_kb) / 1024;
}

// Formats one double with a printf pattern; snprintf caps the result at 63 characters.
std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// kdu_expand decoding 100 traces from the middle of lines of 10, 100 and 1000 tiles (64 traces wide,
// 500 samples high): the time and memory a region takes should be those of the tiles it meets.
void region_scaling(const std::string& compress, const std::string& expand, const fs::path& dir, int repeat) {
    // For example, the 1000-tile line is 1000 * 64 = 64000 traces.
    constexpr std::int64_t tile_traces = 64, samples = 500, region = 100;
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    std::printf("\n%lld-trace region from the middle of lines of %lld samples in tiles %lld traces wide\n",
                static_cast<long long>(region), static_cast<long long>(samples),
                static_cast<long long>(tile_traces));
    std::printf("  %6s %8s %9s | %8s %9s %10s\n", "tiles", "traces", "file MB", "region s", "region MB",
                "region cpu");
    for (const std::int64_t tiles : {10, 100, 1000}) {
        const std::int64_t traces = tiles * tile_traces;
        // The line is made in a child process, so that this one stays as small as it started: a child's
        // peak memory counts what its parent had mapped.
        const pid_t maker = fork();
        if (maker == 0) {
            std::vector<std::int32_t> raw, image;
            make_line(traces, samples, 16, raw, image);
            write_le(at("line.rawl"), raw, 2);
            _exit(0);
        }
        int made = 0;
        // A failed fork, a failed wait or a maker that did not exit with 0 all stop the benchmark.
        if (maker < 0 || waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
            std::fprintf(stderr, "cannot make the line\n");
            std::exit(1);
        }
        // Compressed once per size and not timed; only the region decode below is measured.
        run_program({compress, "-i", at("line.rawl"), "-o", at("line.jp2"), "-rate", "1.6,0.16",
                     "Sprecision=16", "Ssigned=yes", "Clayers=10", "Clevels=6", "ORGgen_plt=yes",
                     "Corder=RPCL", "-rotate", "-90",
                     "Sdims={" + std::to_string(traces) + "," + std::to_string(samples) + "}",
                     "Stiles={" + std::to_string(samples) + "," + std::to_string(tile_traces) + "}"});
        // The integer division happens before the cast, so the region sits centred: with 100 tiles
        // (6400 traces), the first trace is (6400 - 100) / 2 = 3150.
        const double first = static_cast<double>((traces - region) / 2);
        // The region is given as fractions of the line. With 6400 traces this is
        // {0,0.4921875},{1,0.015625}; %.17g keeps full double precision, so the fractions lead
        // back to the intended traces.
        const std::string where = "{0," + fmt("%.17g", first / static_cast<double>(traces)) + "},{1," +
                                  fmt("%.17g", static_cast<double>(region) / static_cast<double>(traces)) +
                                  "}";
        const run_result x = best_of(repeat, {expand, "-i", at("line.jp2"), "-o", at("region.rawl"),
                                              "-rotate", "90", "-precise", "-region", where});
        std::printf("  %6lld %8lld %9.1f | %8.3f %9.1f %10.3f\n", static_cast<long long>(tiles),
                    static_cast<long long>(traces), static_cast<double>(fs::file_size(at("line.jp2"))) / 1e6,
                    x.seconds, mb(x), x.cpu);
    }
    std::printf("  load average now: %s\n", load_average().c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t traces = 4000, samples = 8000;
    int repeat = 2;
    std::string keep;
    bool regions = false;
    const char* usage =
        "usage: bench_codec [--traces N] [--samples N] [--repeat N] [--keep DIR]\n"
        "       bench_codec --regions [--repeat N] [--keep DIR]\n"
        "Times kdu_compress and kdu_expand on a generated TRACES x SAMPLES line (4000 x 8000) against\n"
        "opj_compress/opj_decompress and a bare library call; each timing the best of --repeat runs (2).\n"
        "--keep DIR leaves the files in DIR. --regions instead times a 100-trace region of lines of 10, 100\n"
        "and 1000 tiles, with its peak memory.\n";
    // Help anywhere exits at once; --regions is a bare flag, and every other option consumes the
    // next word as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--regions") {
            regions = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_codec: %s needs a value\n%s", a.c_str(), usage);
            return 2;
        }
        const std::string v = argv[++i];
        char* end = nullptr;
        const long long n = std::strtoll(v.c_str(), &end, 10);
        // Numeric values must be all digits and positive: "12x", "0" or an empty word fail, and
        // the option then falls through to the error below.
        const bool count = *end == 0 && n > 0;
        if (a == "--traces" && count)
            traces = n;
        else if (a == "--samples" && count)
            samples = n;
        else if (a == "--repeat" && count)
            repeat = static_cast<int>(std::min(n, 100LL));
        else if (a == "--keep")
            keep = v;
        else {
            std::fprintf(stderr, "bench_codec: bad option %s %s\n%s", a.c_str(), v.c_str(), usage);
            return 2;
        }
    }
    // kdu_compress and kdu_expand are taken from this executable's own folder, while the OpenJPEG
    // tools are found through PATH by execvpe.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string compress = (bin / "kdu_compress").string();
    const std::string expand = (bin / "kdu_expand").string();
    // The process id in the default folder name keeps parallel runs apart; the folder is removed
    // at the end unless --keep named it.
    const fs::path dir = keep.empty()
                             ? fs::temp_directory_path() / ("bench_codec." + std::to_string(getpid()))
                             : fs::path(keep);
    fs::create_directories(dir);
    if (regions) {
        // Line buffering lets each row appear as soon as it is measured, even when output goes to
        // a pipe.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("bench_codec --regions: best of %d, load average %s\n", repeat, load_average().c_str());
        region_scaling(compress, expand, dir, repeat);
        if (keep.empty())
            fs::remove_all(dir);
        return 0;
    }
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    // hardware_concurrency may return 0, hence the floor of 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::string dims = "Sdims={" + std::to_string(traces) + "," + std::to_string(samples) + "}";
    const std::string W = std::to_string(traces), H = std::to_string(samples);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "bench_codec: %lld traces x %lld samples (%.1f Mpixel), %d cores, best of %d, load average %s\n",
        static_cast<long long>(traces), static_cast<long long>(samples),
        static_cast<double>(traces * samples) / 1e6, cores, repeat, load_average().c_str());

    // ---- 16 bits: our programs against OpenJPEG's tools, same parameters, same image.
    std::vector<std::int32_t> raw, image;
    make_line(traces, samples, 16, raw, image);
    write_le(at("segy16.rawl"), raw, 2);
    write_le(at("image16.rawl"), image, 2); // the turned image, for opj_compress
    // A child's peak memory counts what its parent had mapped when it started: keep this small.
    release(raw);
    release(image);
    // Shared coding settings for our programs; ours21 later overwrites the Qstep entry by its
    // index, so reordering this list or the leading arguments moves that target.
    const std::vector<std::string> common = {
        "Clayers=10",  "Clevels=6",      "Qstep=1.52587890625E-05", "-precise", "-no_weights", "Cblk={64,64}",
        "Ssigned=yes", "ORGgen_plt=yes", "-flush_period",           "1024",     "Corder=RPCL", "-rotate",
        "-90"};
    auto ours16 = std::vector<std::string>{compress,
                                           "-i",
                                           at("segy16.rawl"),
                                           "-o",
                                           at("ours16.jp2"),
                                           "-rate",
                                           "1.60000002384186,0.160000002384186",
                                           "Sprecision=16",
                                           dims};
    ours16.insert(ours16.end(), common.begin(), common.end());

    kelpie::codec::compress_options o16;
    o16.rows = traces;
    o16.cols = samples;
    o16.precision = 16;
    o16.layers = 10;
    o16.levels = 6;
    o16.rates = {0.160000002384186, 1.60000002384186};
    o16.plt = true;
    o16.rotate_degrees = -90;
    // The plan's per-layer byte budgets become ratios for opj_compress, so both encoders aim at
    // the same layer sizes: 16 bits on 4000 x 8000 samples is 64,000,000 bytes, and a
    // 40,000,000-byte layer gives ratio 1.6.
    const auto plan16 = kelpie::codec::plan_coding(o16);
    std::string ratios; // the same per-layer budgets, as the compression ratios opj_compress takes
    for (const double bytes : plan16.settings.layer_bytes)
        ratios += (ratios.empty() ? "" : ",") +
                  fmt("%.6f", 16.0 * static_cast<double>(traces * samples) / 8 / bytes);
    // -F gives width, height, one component, 16 bits and signed; -n 7 resolutions matches
    // Clevels=6; -I selects the irreversible wavelet.
    const std::vector<std::string> opj16 = {"opj_compress",
                                            "-i",
                                            at("image16.rawl"),
                                            "-o",
                                            at("opj16.jp2"),
                                            "-F",
                                            W + "," + H + ",1,16,s",
                                            "-r",
                                            ratios,
                                            "-n",
                                            "7",
                                            "-b",
                                            "64,64",
                                            "-p",
                                            "RPCL",
                                            "-I",
                                            "-PLT"};
    // opj_compress gets its thread count from the environment, while opj_decompress gets it
    // through -threads below.
    const std::string threads_env = "OPJ_NUM_THREADS=" + std::to_string(cores);

    const run_result c_ours = best_of(repeat, ours16);
    const run_result c_opj = best_of(repeat, opj16, {threads_env});
    const run_result x_ours = best_of(
        repeat, {expand, "-i", at("ours16.jp2"), "-o", at("ours16.rawl"), "-rotate", "90", "-precise"});
    const run_result x_opj = best_of(repeat, {"opj_decompress", "-i", at("opj16.jp2"), "-o", at("opj16.rawl"),
                                              "-threads", std::to_string(cores)});
    // Single-thread runs of our programs, set against the default runs for the speed-up line.
    auto ours16_1 = ours16;
    ours16_1.insert(ours16_1.end(), {"-num_threads", "1"});
    const run_result c_one = best_of(repeat, ours16_1);
    const run_result x_one = best_of(repeat, {expand, "-i", at("ours16.jp2"), "-o", at("ours16.rawl"),
                                              "-rotate", "90", "-precise", "-num_threads", "1"});

    std::printf(
        "\n16 bits, -rate 1.6,0.16, 10 layers, 6 levels, RPCL, PLT, 9/7 (files: ours %lld B, opj %lld B)\n",
        static_cast<long long>(fs::file_size(at("ours16.jp2"))),
        static_cast<long long>(fs::file_size(at("opj16.jp2"))));
    std::printf("  %-30s %7s %7s %6s | %7s %7s %6s | %8s %8s\n", "", "ours s", "opj s", "ratio", "ours cpu",
                "opj cpu", "ratio", "ours MB", "opj MB");
    // Ratios are ours over OpenJPEG's, so values below 1 mean ours was faster or lighter.
    const auto row = [](const char* what, const run_result& a, const run_result& b) {
        std::printf("  %-30s %7.2f %7.2f %6.3f | %7.2f %7.2f %6.3f | %8.1f %8.1f\n", what, a.seconds,
                    b.seconds, a.seconds / b.seconds, a.cpu, b.cpu, a.cpu / b.cpu, mb(a), mb(b));
    };
    row("kdu_compress vs opj_compress", c_ours, c_opj);
    row("kdu_expand vs opj_decompress", x_ours, x_opj);
    std::printf(
        "  second core (wall): kdu_compress %.2f s -> %.2f s (x%.2f), kdu_expand %.2f s -> %.2f s (x%.2f)\n",
        c_one.seconds, c_ours.seconds, c_one.seconds / c_ours.seconds, x_one.seconds, x_ours.seconds,
        x_one.seconds / x_ours.seconds);
    std::printf("  load average now: %s\n", load_average().c_str());

    // ---- 21 bits: our programs against the bare library on the same samples, from memory.
    make_line(traces, samples, 21, raw, image);
    // 21-bit samples take 3 bytes each.
    write_le(at("segy21.rawl"), raw, 3);
    release(raw);
    release(image);
    auto ours21 = std::vector<std::string>{compress, "-i",       at("segy21.rawl"), "-o", at("ours21.jp2"),
                                           "-rate",  "2.1,0.21", "Sprecision=21",   dims};
    ours21.insert(ours21.end(), common.begin(), common.end());
    // Index 11 is the Qstep entry of common after the nine leading arguments, replaced with a
    // smaller step for 21 bits.
    ours21[11] = "Qstep=4.76837158203125E-07";
    const run_result c21 = best_of(repeat, ours21);
    const run_result x21 = best_of(
        repeat, {expand, "-i", at("ours21.jp2"), "-o", at("ours21.rawl"), "-rotate", "90", "-precise"});

    auto o21 = o16;
    o21.precision = 21;
    o21.rates = {0.21, 2.1};
    const auto plan21 = kelpie::codec::plan_coding(o21);
    // What our encoder hands the library: the turned samples, shifted to the coded precision.
    std::vector<std::int32_t> coded(static_cast<std::size_t>(traces * samples));
    const kelpie::codec::raw_layout layout21{traces, samples, 21, true, false};
    if (!kelpie::codec::read_raw_image(at("segy21.rawl"), layout21, plan21.turns,
                                       {coded.data(), traces, samples}, plan21.shift)) {
        std::fprintf(stderr, "cannot read %s\n", at("segy21.rawl").c_str());
        return 1;
    }
    // Timings start at infinity for the minima; the byte count is simply the last run's.
    bare_timing bare{INFINITY, INFINITY, INFINITY, INFINITY, 0};
    for (int i = 0; i < repeat; ++i) {
        const auto b = bare_library(coded, traces, samples, plan21.coded_precision, plan21.settings, cores);
        bare.encode = std::min(bare.encode, b.encode);
        bare.encode_cpu = std::min(bare.encode_cpu, b.encode_cpu);
        bare.decode = std::min(bare.decode, b.decode);
        bare.decode_cpu = std::min(bare.decode_cpu, b.decode_cpu);
        bare.bytes = b.bytes;
    }
    // The picture is rebuilt because it was released; raw is dropped at once, and the untouched
    // 21-bit image is coded at precision 21 with no shift.
    make_line(traces, samples, 21, raw, image);
    release(raw);
    const auto native = bare_library(image, traces, samples, 21, plan21.settings, cores);

    std::printf("\n21 bits, -rate 2.1,0.21 (coded at %d bits, shift %d; files: ours %lld B, bare %zu B)\n",
                plan21.coded_precision, plan21.shift, static_cast<long long>(fs::file_size(at("ours21.jp2"))),
                bare.bytes);
    std::printf("  %-30s %7s %7s %6s | %7s %7s %6s | %8s\n", "", "ours s", "bare s", "ratio", "ours cpu",
                "bare cpu", "ratio", "ours MB");
    std::printf("  %-30s %7.2f %7.2f %6.3f | %7.2f %7.2f %6.3f | %8.1f\n", "kdu_compress vs library encode",
                c21.seconds, bare.encode, c21.seconds / bare.encode, c21.cpu, bare.encode_cpu,
                c21.cpu / bare.encode_cpu, mb(c21));
    std::printf("  %-30s %7.2f %7.2f %6.3f | %7.2f %7.2f %6.3f | %8.1f\n", "kdu_expand vs library decode",
                x21.seconds, bare.decode, x21.seconds / bare.decode, x21.cpu, bare.decode_cpu,
                x21.cpu / bare.decode_cpu, mb(x21));
    std::printf("  (library at a native, unguarded 21 bits: encode %.2f s, decode %.2f s)\n", native.encode,
                native.decode);
    std::printf("  load average now: %s\n", load_average().c_str());

    // Only a folder this run made for itself is removed.
    if (keep.empty())
        fs::remove_all(dir);
    return 0;
}
