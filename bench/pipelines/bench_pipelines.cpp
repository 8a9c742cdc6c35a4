// Encodes and decodes a generated SEG-Y line of at least 1 GiB through the engine and the codec programs,
// verifies the archive against its source, and reports where the time goes, the compression and the
// round-trip SNR, and the engine's own memory.
//
//   bench_pipelines [SIZE_MIB] [WORK_DIR]      (defaults: 1024 MiB in /tmp)
#include "jp2/sha256.h"
#include "pipelines/ConversionEngine.h"
#include "pipelines/verify.h"
#include "segy/SampleGenerator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

using namespace kelpie;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The real runner, timing every program it runs.
class TimingRunner : public ProcessRunner {
public:
    double seconds = 0.0;
    ProcessResult run(const std::string& program, const std::string& arguments, const std::string& working_dir,
                      const std::function<bool()>& cancelled) override
    {
        const auto t0 = Clock::now();
        ProcessResult r = m_real.run(program, arguments, working_dir, cancelled);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    }

private:
    SubprocessRunner m_real{5};
};

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long PeakRssMiB(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    prepend_program_dir_to_search_path();
    const double mib = argc > 1 ? std::atof(argv[1]) : 1024.0;
    const fs::path dir = fs::path(argc > 2 ? argv[2] : "/tmp") / "kelpie_bench_pipelines";
    fs::remove_all(dir);
    fs::create_directories(dir);

    SyntheticLineOptions o;
    o.samples = 4000;
    o.format = 1;
    o.traces = static_cast<std::int32_t>(std::ceil(mib * 1048576.0 / (240.0 + 4.0 * o.samples)));
    const std::string src = (dir / "bench_line.sgy").string();
    std::printf("generating %d traces x %d samples (IBM float) ...\n", o.traces, o.samples);
    if (!WriteSyntheticLine(src, o)) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    const double src_bytes = static_cast<double>(fs::file_size(src));
    const long rss_before = PeakRssMiB(RUSAGE_SELF);

    TimingRunner runner;
    ConversionEngine engine;
    engine.runner = &runner;
    auto t0 = Clock::now();
    const auto jp2 = engine.convert_segy_to_jp2(src, dir.string());
    const double encode_total = Seconds(t0);
    const double encode_codec = runner.seconds;
    if (!jp2) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const long rss_encode = PeakRssMiB(RUSAGE_SELF);

    runner.seconds = 0.0;
    t0 = Clock::now();
    if (engine.Convert_Chosen_JP2_to_SEGY({*jp2}, dir.string()) != 0) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
    }
    const double decode_total = Seconds(t0);
    const double decode_codec = runner.seconds;
    const long rss_decode = PeakRssMiB(RUSAGE_SELF);

    // The whole verification against the source, which also measures the round-trip SNR.
    t0 = Clock::now();
    const archive_verification verified = verify_archive(*jp2, src, dir.string());
    const double verify_total = Seconds(t0);
    t0 = Clock::now();
    sha256_of_file(src);
    const double digest_total = Seconds(t0);
    if (!verified.passed || !verified.comparison) {
        std::fprintf(stderr, "verification failed: %s\n", verified.failures.empty() ? "" : verified.failures[0].c_str());
        return 1;
    }
    const double jp2_bytes = static_cast<double>(fs::file_size(*jp2));
    std::printf("\nSEG-Y %.1f MiB, %d traces; JP2 %.2f MiB; compression ratio %.2f : 1\n", src_bytes / 1048576.0, o.traces,
                jp2_bytes / 1048576.0, src_bytes / jp2_bytes);
    std::printf("encode: %.2f s total, %.2f s in kdu_compress (%.1f%%); engine's own work %.1f%% of the codec's time\n",
                encode_total, encode_codec, 100.0 * encode_codec / encode_total,
                100.0 * (encode_total - encode_codec) / encode_codec);
    std::printf("decode: %.2f s total, %.2f s in kdu_expand (%.1f%%); engine's own work %.1f%% of the codec's time\n",
                decode_total, decode_codec, 100.0 * decode_codec / decode_total,
                100.0 * (decode_total - decode_codec) / decode_codec);
    std::printf("verify with the source: %.2f s, %.1f MiB/s of SEG-Y; its SHA-256 alone %.1f MiB/s\n", verify_total,
                src_bytes / 1048576.0 / verify_total, src_bytes / 1048576.0 / digest_total);
    std::printf("round-trip SNR: %.2f dB\n", verified.comparison->snr_db);
    std::printf("peak resident memory of the engine: %ld MiB before, %ld MiB after encoding, %ld MiB after decoding\n",
                rss_before, rss_encode, rss_decode);
    std::printf("peak resident memory of the codec programs: %ld MiB\n", PeakRssMiB(RUSAGE_CHILDREN));
    fs::remove_all(dir);
    return 0;
}
