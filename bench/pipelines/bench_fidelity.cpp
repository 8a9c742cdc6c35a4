// What the lossless settings (reversible transform, 100 % rate, at most 24 bits) keep, and what they cost,
// for every SEG-Y file of a folder: archive size beside `gzip -9` and `xz -6` of the SEG-Y file, bits per
// sample, largest sample error, header bytes changed. Then the scale test: one file written as IEEE floats
// times 10^k must get the same bits per sample and the same relative error for every k.
//
//   bench_fidelity [SEGY_FOLDER] [WORK_DIR] [SCALE_FILE...]
//   (defaults: ../shared/data/segy beside the source tree, /tmp, its volve and 00001034 files)
#include "pipelines/ConversionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

// Whole file as bytes, for the byte-by-byte header comparison in RoundTrip.
std::vector<unsigned char> Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Size of `program -c FILE`, or -1 when the program is missing.
long long CompressedSize(const std::string& program, const fs::path& file, const fs::path& work) {
    // Every call writes the same output file in the work folder, so each run overwrites the last,
    // and its size is read straight after the run.
    const fs::path out = work / "compressed.out";
    const std::string cmd = program + " -c '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
    // Any nonzero exit status, including a shell that cannot find the program, gives -1; main
    // prints it as is and then shows 0 for the archive / xz ratio.
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return static_cast<long long>(fs::file_size(out));
}

// What one lossless round trip measured. ok stays false unless both conversions succeed and the
// rebuilt file has the source's trace count and size, so the other fields may hold partial values
// when it is false.
struct Outcome {
    bool ok = false;
    // Significant bits the codec reported for the input stream; main prints 2^-(b-1) beside the
    // relative error.
    int bits = 0;
    // The source's own precision, shown as the nominal precision in the scale test.
    int precision = 0;
    double gain = 0.0;
    long long archive = 0;
    double max_amplitude = 0.0;
    // Largest absolute difference between a source sample and the matching rebuilt sample, over
    // all traces.
    double max_error = 0.0;
    std::size_t text_bytes_changed = 0;  // textual and extended textual headers
    std::size_t other_bytes_changed = 0; // binary and trace headers (documented replacements included)
};

// Encodes the source with lossless settings, decodes it back into work, then compares headers byte
// by byte and samples value by value.
Outcome RoundTrip(const fs::path& source, const fs::path& work) {
    Outcome o;
    ConversionEngine e;
    e.settings.compression_ratio = 100;
    e.settings.reversible = true;
    e.settings.max_bits_per_sample = 24;
    const auto jp2 = e.convert_segy_to_jp2(source.string(), work.string());
    // A failure in either direction returns before the codec parameters are read.
    if (!jp2 || e.Convert_Chosen_JP2_to_SEGY({*jp2}, work.string()) != 0)
        return o;
    const auto& cp = *e.jp2->FileInfo->jpeg2000_compression_parameters;
    o.bits = cp.number_of_significant_bits_in_input_stream;
    o.precision = e.input_segy.getPrecision();
    o.gain = cp.transform_gain;
    o.archive = static_cast<long long>(fs::file_size(*jp2));
    // The decoded file is looked for at the JP2's stem plus _jp2.sgy, e.g. line.jp2 gives
    // line_jp2.sgy.
    const fs::path rebuilt = work / (fs::path(*jp2).stem().string() + "_jp2.sgy");

    CSegyFileIn a, b;
    if (!a.Open(source.string()) || !b.Open(rebuilt.string()))
        return o;
    const auto sa = Slurp(source), sb = Slurp(rebuilt);
    // Everything before data_start counts as header: bytes 0 to 3199 and from 3600 on are textual,
    // bytes 3200 to 3599 are the binary header.
    const std::size_t text_end = static_cast<std::size_t>(a.GetLayout().data_start);
    // Only bytes present in both files are compared; a size difference is caught by the ok test
    // instead.
    for (std::size_t i = 0; i < std::min({sa.size(), sb.size(), text_end}); ++i) {
        const bool text = i < 3200 || i >= 3600;
        if (sa[i] != sb[i])
            ++(text ? o.text_bytes_changed : o.other_bytes_changed);
    }
    CSegyTrace ta, tb;
    for (std::int32_t t = 0; t < a.m_nTraces; ++t) {
        // Each trace record's first 240 bytes are its trace header; the offset assumes every
        // record is m_nTraceLength bytes long.
        const std::size_t at =
            text_end + static_cast<std::size_t>(t) * static_cast<std::size_t>(a.m_nTraceLength);
        for (std::size_t i = at; i < at + 240 && i < sa.size() && i < sb.size(); ++i)
            o.other_bytes_changed += sa[i] != sb[i];
        a.Read(ta, -1);
        b.Read(tb, -1);
        // Samples are compared only up to the shorter of the two traces.
        for (std::uint32_t j = 0; j < std::min(ta.GetSamples(), tb.GetSamples()); ++j) {
            o.max_amplitude = std::max(o.max_amplitude, std::fabs(ta[j]));
            o.max_error = std::max(o.max_error, std::fabs(ta[j] - tb[j]));
        }
    }
    o.ok = a.m_nTraces == b.m_nTraces && sa.size() == sb.size();
    return o;
}

// The source's traces times 10^k, as big-endian IEEE floats.
bool WriteScaled(const fs::path& source, const fs::path& target, int k) {
    CSegyFileIn in;
    if (!in.Open(source.string()))
        return false;
    CSegyFileOut out;
    // Keeps the source's binary header but sets format code 5 (IEEE float) and drops the extended
    // textual headers, so only the standard header precedes the traces.
    std::memcpy(out.m_pTapeHeader.get(), in.m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    out.m_pTapeHeader->format = 5;
    out.m_pTapeHeader->extended_text_headers = 0;
    if (!out.Open(target.string()))
        return false;
    out.WriteHeader();
    // For k = 6 every sample is multiplied by 1e6; the scale test expects b and the relative error
    // to stay the same for each k.
    const double factor = std::pow(10.0, k);
    CSegyTrace t;
    for (std::int32_t i = 0; i < in.m_nTraces; ++i) {
        in.Read(t, -1);
        for (std::uint32_t j = 0; j < t.GetSamples(); ++j)
            t[j] *= factor;
        out.Write(t);
    }
    out.Close();
    // Success rests only on the output stream's state after closing.
    return !out.m_file.Fail();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::path(KELPIE_SOURCE_DIR) / ".." / "shared" / "data" / "segy";
    // All output goes under kelpie_bench_fidelity in the work folder, which is wiped at the start
    // and at the end.
    const fs::path work = fs::path(argc > 2 ? argv[2] : "/tmp") / "kelpie_bench_fidelity";
    std::vector<fs::path> scale_files;
    for (int i = 3; i < argc; ++i)
        scale_files.emplace_back(argv[i]);
    // Without scale files on the command line, each of the two named files is used only if it
    // exists in the folder.
    if (scale_files.empty())
        for (const char* name : {"volve10r12-full-twt-arb.sgy", "00001034.sgy_first_trace"})
            if (fs::exists(folder / name))
                scale_files.push_back(folder / name);
    fs::remove_all(work);
    fs::create_directories(work);

    std::vector<fs::path> files;
    std::error_code ec;
    // A folder that cannot be read sets ec and leaves the list empty, which ends the run with
    // status 0.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("no SEG-Y files in %s: nothing to measure\n", folder.c_str());
        return 0;
    }

    std::printf("| file | SEG-Y bytes | archive | gzip -9 | xz -6 | archive / xz | b | gain | max error | "
                "max error / max | 2^-(b-1) | text bytes changed | other header bytes changed (read repairs, "
                "replacements) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    int failed = 0;
    for (const fs::path& f : files) {
        // One subfolder per file; it is deleted after a successful row, while a failed row's
        // subfolder stays until the final cleanup.
        const fs::path dir = work / f.filename();
        fs::create_directories(dir);
        const Outcome o = RoundTrip(f, dir);
        if (!o.ok) {
            std::printf("| %s | round trip failed |\n", f.filename().c_str());
            ++failed;
            continue;
        }
        const long long gz = CompressedSize("gzip -9", f, dir);
        const long long xz = CompressedSize("xz -6", f, dir);
        // Relative error is 0 when every sample is zero, which avoids dividing by zero.
        const double relative = o.max_amplitude > 0.0 ? o.max_error / o.max_amplitude : 0.0;
        std::printf(
            "| %s | %lld | %lld | %lld | %lld | %.2f | %d | %.9g | %.3g | %.3g | %.3g | %zu | %zu |\n",
            f.filename().c_str(), static_cast<long long>(fs::file_size(f)), o.archive, gz, xz,
            xz > 0 ? static_cast<double>(o.archive) / static_cast<double>(xz) : 0.0, o.bits, o.gain,
            o.max_error, relative, std::ldexp(1.0, 1 - o.bits), o.text_bytes_changed, o.other_bytes_changed);
        fs::remove_all(dir);
    }

    std::printf("\nscale test: each file's traces as IEEE floats times 10^k\n\n");
    std::printf("| file | k | nominal precision | b | max error / max |\n|---|---:|---:|---:|---:|\n");
    for (const fs::path& scale_file : scale_files)
        for (int k : {-12, -6, 0, 6, 12}) {
            // One folder per k, shared by all scale files and removed after each success.
            const fs::path dir = work / ("scale" + std::to_string(k));
            fs::create_directories(dir);
            const fs::path scaled = dir / "scaled.sgy";
            if (!WriteScaled(scale_file, scaled, k)) {
                std::printf("| %s | %d | cannot write the scaled file |\n", scale_file.filename().c_str(), k);
                ++failed;
                continue;
            }
            const Outcome o = RoundTrip(scaled, dir);
            if (!o.ok) {
                std::printf("| %s | %d | round trip failed |\n", scale_file.filename().c_str(), k);
                ++failed;
                continue;
            }
            std::printf("| %s | %d | %d | %d | %.4g |\n", scale_file.filename().c_str(), k, o.precision,
                        o.bits, o.max_amplitude > 0.0 ? o.max_error / o.max_amplitude : 0.0);
            fs::remove_all(dir);
        }
    fs::remove_all(work);
    // Exit status 1 when any row or scale step failed.
    return failed == 0 ? 0 : 1;
}
