/*
 * Implements the kelpie-cli subcommands as Command subclasses. Each one parses its own argument
 * list with a small GNU-style parser into a map from long option name to value. The commands turn
 * those values into ConversionSettings, verify options or synthetic-line options, throwing
 * UsageError for bad usage. They then hand the files to the conversion engine, the batch runner,
 * the verifier or the synthetic-line writer. Results go to stdout and complaints to stderr or the
 * console observer. Each run returns kOk or kFileFailed, the scan, encode, decode and verify
 * commands through final_status.
 */
#include "cli_commands.h"
#include "cli_common.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/sha256.h"
#include "metadata/document_io.h"
#include "pipelines/batch.h"
#include "pipelines/header_transcription.h"
#include "pipelines/manifest.h"
#include "pipelines/verify.h"
#include "segy/SampleGenerator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace kelpie::cli {

namespace fs = std::filesystem;

namespace {

// A small GNU-style option parser: --name VALUE, --name=VALUE, -x VALUE, -xVALUE, flags, and "--".
struct OptionSpec {
    std::string long_name;
    // A short_name of 0 means the option has no short form; find_short never matches it.
    char short_name;
    bool takes_value;
};

struct ParsedArgs {
    std::map<std::string, std::string> values; // by long name; flags map to ""
    std::vector<std::string> operands;
    bool has(const std::string& name) const { return values.count(name) > 0; }
    // An absent option gives the fallback, while a flag that was given gives "".
    std::string get(const std::string& name, const std::string& fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// Options and operands may be interleaved and are read in one pass. A repeated option keeps its
// last value. A value taken from the next argument is taken as it stands, even when it starts with
// a dash, so "--min-snr -5" reads -5. "--output=out", "--output out", "-o out" and "-oout" all
// store values["output"] = "out".
ParsedArgs parse_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    ParsedArgs out;
    auto find_long = [&](const std::string& n) -> const OptionSpec* {
        for (const auto& s : specs)
            if (s.long_name == n)
                return &s;
        return nullptr;
    };
    auto find_short = [&](char c) -> const OptionSpec* {
        for (const auto& s : specs)
            if (s.short_name && s.short_name == c)
                return &s;
        return nullptr;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Everything after "--" is an operand, even text that looks like an option.
        if (a == "--") {
            out.operands.insert(out.operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        const OptionSpec* spec = nullptr;
        std::string value;
        bool inline_value = false;
        if (a.rfind("--", 0) == 0) {
            const auto eq = a.find('=');
            // The name stops at the first '=': "--clip=50" looks up "clip" with the value "50",
            // and "--clip=" gives an empty inline value.
            spec = find_long(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
            if (!spec)
                throw UsageError{"unknown option '" + a + "'"};
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                inline_value = true;
            }
        } else if (a.size() >= 2 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            spec = find_short(a[1]);
            // Short flags cannot be bundled. "-qh" is refused, because text after a short option's
            // letter can only be that option's value.
            if (!spec || (a.size() > 2 && !spec->takes_value))
                throw UsageError{"unknown option '" + a + "'"};
            if (a.size() > 2) {
                value = a.substr(2);
                inline_value = true;
            }
        } else {
            out.operands.push_back(a);
            continue;
        }
        // An option that takes a value and had none inline consumes the next argument. A flag
        // given a value with "=" is refused.
        if (spec->takes_value && !inline_value) {
            if (i + 1 >= args.size())
                throw UsageError{"option '" + a + "' needs a value"};
            value = args[++i];
        } else if (!spec->takes_value && inline_value) {
            throw UsageError{"option '--" + spec->long_name + "' takes no value"};
        }
        out.values[spec->long_name] = value;
    }
    return out;
}

// Creates the output folder when missing; false (with the reason on stderr) when it cannot be had.
bool make_output_folder(const std::string& dir) {
    // create_directories reports no error for a folder that already exists, so the is_directory
    // test is what proves the path usable. The reason printed is the creation error if there was
    // one, else the error of the directory query, else "not a directory".
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::error_code is_dir;
    if (!ec && fs::is_directory(dir, is_dir))
        return true;
    std::fprintf(stderr, "kelpie-cli: %s: cannot create the output folder: %s\n", dir.c_str(),
                 (ec       ? ec
                  : is_dir ? is_dir
                           : std::make_error_code(std::errc::not_a_directory))
                     .message()
                     .c_str());
    return false;
}

// Options shared by the commands that scan or encode SEG-Y files.
const std::vector<OptionSpec> kScanOptions = {{"clip", 0, true},
                                              {"prefilter", 0, true},
                                              {"envelope", 0, true},
                                              {"quiet", 'q', false},
                                              {"help", 'h', false}};

// Each option sets only what it names, so a command may still override these values afterwards;
// encode does so for --max-bits and --exponent. --prefilter must supply exactly three numbers, LO,
// HI and TAPER, none of them negative.
void apply_scan_options(const ParsedArgs& p, ConversionSettings& s) {
    if (p.has("clip"))
        s.clipping_percent = parse_number("--clip", p.get("clip"), 1.0, 100.0);
    if (p.has("prefilter")) {
        const auto v = parse_number_list("--prefilter", p.get("prefilter"), 3);
        if (v[0] < 0 || v[1] < 0 || v[2] < 0)
            throw UsageError{"--prefilter: frequencies must not be negative"};
        s.prefilter = true;
        // The spectra band follows the conversion band, as it does when the window copies it over.
        s.lo_hz = s.spectra_lo_hz = v[0];
        s.hi_hz = s.spectra_hi_hz = v[1];
        s.taper_hz = s.spectra_taper_hz = v[2];
    }
    if (p.has("envelope")) {
        // The envelope replaces the half-wave variant and lowers the sample depth to 16 bits.
        // Options read later can change either of these.
        s.envelope = true;
        s.half_wave = false;
        s.max_bits_per_sample = 16;
        s.exponent = parse_number("--envelope", p.get("envelope"), 0.1, 1.0);
    }
}

// ------------------------------------------------------------------ scan

class ScanCommand : public Command {
  public:
    const char* name() const override { return "scan"; }
    const char* summary() const override {
        return "print the scan report of SEG-Y files or the report of Kelpie JP2 files";
    }
    std::string usage() const override {
        return "Usage: kelpie-cli scan [OPTION]... FILE...\n"
               "Prints the scan report of each SEG-Y file (after a full pre-scan) or the report of each "
               "Kelpie JP2 file.\n\n"
               "  --clip PCT              clip level as a percentile of amplitudes (1-100, default 100)\n"
               "  --prefilter LO,HI,TAPER band-pass each trace (Hz) before measuring\n"
               "  --envelope EXP          measure the signal power envelope with this exponent (0.1-1)\n"
               "  --histogram OUT.csv     write the cumulative amplitude histogram of each SEG-Y file up to "
               "its clip\n"
               "                          level, the curve the window's histogram draws\n"
               "  -q, --quiet             no progress output\n"
               "  -h, --help              this text\n";
    }
    // Each operand is reported in turn, and the report text goes to stdout followed by "\r\n". A
    // file fails when its report is invalid or when the observer counted a new error while it ran.
    // With --histogram, the CSV is created before any file is read, and each valid SEG-Y file adds
    // one row per curve point.
    int run(const std::vector<std::string>& args) override {
        auto specs = kScanOptions;
        // --histogram belongs to scan alone, so it is added to a copy of the shared options.
        specs.push_back({"histogram", 0, true});
        const ParsedArgs p = parse_arguments(args, specs);
        if (p.operands.empty())
            throw UsageError{"no file given"};
        ConsoleObserver console(p.has("quiet"));
        // Progress and errors reach the console observer, whose error count is also how failures
        // are attributed below.
        ConversionEngine engine;
        engine.observer = &console;
        engine.interrupt = install_interrupt_handlers();
        apply_scan_options(p, engine.settings);
        std::ofstream histogram;
        if (p.has("histogram")) {
            histogram.open(p.get("histogram"));
            // A histogram file that cannot be created stops the command before any file is
            // scanned.
            if (!histogram) {
                std::fprintf(stderr, "kelpie-cli: %s: cannot be created\n", p.get("histogram").c_str());
                return kFileFailed;
            }
            histogram << "file,fraction_of_maximum,cumulative_percent\n";
        }
        int failed = 0;
        for (const std::string& path : p.operands) {
            // An interrupt skips the remaining files; files already reported keep their status.
            if (engine.cancel_requested())
                break;
            // Comparing against this count tells whether this file's report raised an error of its
            // own.
            const int errors_before = console.errors();
            const auto [text, valid] = engine.report(path);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputs("\r\n", stdout);
            // An invalid file the engine said nothing about still gets a message, so every failure
            // is explained on the console.
            if (!valid && console.errors() == errors_before)
                console.on_error(path, why_unrecognised(path));
            if (!valid || console.errors() > errors_before)
                ++failed;
            if (valid && histogram.is_open() && isSEGY(path)) {
                // Taken right after the same file's report, before the next file is scanned.
                const chart_series curve = engine.cumulative_histogram();
                for (std::size_t i = 0; i < curve.x.size(); ++i)
                    histogram << '"' << path << "\"," << format_general(curve.x[i]) << ','
                              << format_general(curve.y[i]) << '\n';
            }
        }
        // The flush brings write errors to light while they can still count: a failed flush adds
        // one failed file, with errno's text.
        if (histogram.is_open() && !histogram.flush()) {
            std::fprintf(stderr, "kelpie-cli: %s: cannot be written: %s\n", p.get("histogram").c_str(),
                         std::strerror(errno));
            ++failed;
        }
        return final_status(failed ? kFileFailed : kOk);
    }
};

// ------------------------------------------------------------------ encode

class EncodeCommand : public Command {
  public:
    const char* name() const override { return "encode"; }
    const char* summary() const override { return "convert SEG-Y files to Kelpie JP2 files"; }
    std::string usage() const override {
        return "Usage: kelpie-cli encode [OPTION]... FILE... -o DIR\n"
               "Converts each SEG-Y file into a JPEG 2000 file in DIR carrying every header in its metadata "
               "box.\n\n"
               "  -o, --output DIR            output folder (required)\n"
               "  --max-bits N                maximum bits per sample (4-32, default 21)\n"
               "  --ratio PCT                 prescribed compression ratio in percent of the bits (1-100, "
               "default 10)\n"
               "  --layers N                  quality layers (1-10, default 10)\n"
               "  --reversible                reversible 5x3 transform\n"
               "  --envelope EXP              encode the signal power envelope with this exponent (0.1-1)\n"
               "  --half-wave EXP             encode the half-wave rectified trace with this exponent "
               "(0.1-1)\n"
               "  --exponent EXP              the exponent of both variants (default 0.6)\n"
               "  --prefilter LO,HI,TAPER     band-pass each trace (Hz) on reading\n"
               "  --clip PCT                  clip level as a percentile of amplitudes (1-100, default 100)\n"
               "  --auto-name                 name outputs from expedition, data type, instrument and start "
               "time\n"
               "  --expedition ID             expedition identifier\n"
               "  --instrument TYPE           instrument type (default HUNTEC)\n"
               "  --data-type TYPE            data type (default SEISMIC)\n"
               "  --expedition-comments TEXT  expedition comments\n"
               "  --instrument-comments TEXT  instrument comments\n"
               "  --local-copy                process a copy of each input placed in DIR\n"
               "  --thumbnail                 also write NAME.bmp\n"
               "  --noise                     also write the rejected-energy file NAME_noise.sgy\n"
               "  -j, --jobs N                convert N files at once (default 1)\n"
               "  --no-clobber                skip inputs whose outputs exist already (default: replace "
               "them)\n"
               "  --manifest FILE             append one line per input to this fixity manifest (JSON "
               "lines)\n"
               "  -q, --quiet                 no progress output\n"
               "  -h, --help                  this text\n";
    }
    int run(const std::vector<std::string>& args) override {
        // The request is checked in full before execute, so a UsageError leaves before any folder
        // is made or any file is read.
        const Request r = check(parse_args(args));
        return execute(r);
    }

  private:
    // What the command line asks for.
    struct Request {
        std::vector<std::string> inputs;
        std::string output_dir;
        ConversionSettings settings;
        int jobs = 1;
        bool no_clobber = false;
        bool quiet = false;
        std::optional<std::string> manifest;
    };

    static ParsedArgs parse_args(const std::vector<std::string>& args) {
        // Encode accepts every scan option plus its own options; the value options and the flags
        // are added in two groups.
        auto specs = kScanOptions;
        for (const char* o : {"max-bits", "ratio", "layers", "half-wave", "exponent", "expedition",
                              "instrument", "data-type", "expedition-comments", "instrument-comments"})
            specs.push_back({o, 0, true});
        for (const char* o : {"reversible", "auto-name", "local-copy", "thumbnail", "noise", "no-clobber"})
            specs.push_back({o, 0, false});
        specs.push_back({"output", 'o', true});
        specs.push_back({"jobs", 'j', true});
        specs.push_back({"manifest", 0, true});
        return parse_arguments(args, specs);
    }

    // The request, with every value in its range and no two options at odds; a UsageError otherwise.
    static Request check(const ParsedArgs& p) {
        if (p.operands.empty())
            throw UsageError{"no file given"};
        if (!p.has("output"))
            throw UsageError{"no output folder given (-o DIR)"};
        Request r;
        r.inputs = p.operands;
        r.output_dir = p.get("output");
        ConversionSettings& s = r.settings;
        apply_scan_options(p, s);
        if (p.has("max-bits"))
            s.max_bits_per_sample = static_cast<int>(parse_integer("--max-bits", p.get("max-bits"), 4, 32));
        if (p.has("ratio"))
            s.compression_ratio = parse_number("--ratio", p.get("ratio"), 1, 100);
        if (p.has("layers"))
            s.quality_layers = static_cast<int>(parse_integer("--layers", p.get("layers"), 1, 10));
        s.reversible = p.has("reversible");
        if (p.has("half-wave")) {
            // s.envelope was set just above by apply_scan_options, which is why the two variants
            // can be refused together here.
            if (s.envelope)
                throw UsageError{"--envelope and --half-wave exclude each other"};
            s.half_wave = true;
            s.exponent = parse_number("--half-wave", p.get("half-wave"), 0.1, 1.0);
        }
        if (p.has("exponent"))
            s.exponent = parse_number("--exponent", p.get("exponent"), 0.1, 1.0);
        s.auto_file_name = p.has("auto-name");
        s.make_local_copy = p.has("local-copy");
        s.create_thumbnail = p.has("thumbnail");
        s.create_noise_file = p.has("noise");
        // The identity fields keep the settings' defaults when absent, and the two comment fields
        // are empty unless given.
        s.expedition_id = p.get("expedition", s.expedition_id);
        s.instrument_type = p.get("instrument", s.instrument_type);
        s.data_type = p.get("data-type", s.data_type);
        s.expedition_comments = p.get("expedition-comments");
        s.instrument_comments = p.get("instrument-comments");
        if (p.has("jobs"))
            r.jobs = static_cast<int>(parse_integer("--jobs", p.get("jobs"), 1, 64));
        r.no_clobber = p.has("no-clobber");
        r.quiet = p.has("quiet");
        if (p.has("manifest"))
            r.manifest = p.get("manifest");
        return r;
    }

    // The output folder is made first, and a failure there fails the command without reading any
    // input. The recorder is passed to run_batch only when --manifest asked for one. The per-file
    // step captures r by reference and is only used inside run_batch, which returns before execute
    // does.
    static int execute(const Request& r) {
        if (!make_output_folder(r.output_dir))
            return kFileFailed;
        ConsoleObserver console(r.quiet);
        std::optional<ManifestRecorder> manifest;
        if (r.manifest)
            manifest.emplace(*r.manifest, "encode", settings_as_options(r.settings, true));
        const BatchResult b = run_batch(
            r.inputs, r.output_dir, r.settings, r.jobs, console,
            [&r](ConversionEngine& engine, const std::string& path) {
                return encode_input(engine, path, r.output_dir);
            },
            install_interrupt_handlers(), r.no_clobber, manifest ? &*manifest : nullptr);
        return final_status(b.failed ? kFileFailed : kOk);
    }
};

// ------------------------------------------------------------------ decode

class DecodeCommand : public Command {
  public:
    const char* name() const override { return "decode"; }
    const char* summary() const override {
        return "convert Kelpie JP2 files back to SEG-Y, whole or in part";
    }
    std::string usage() const override {
        return "Usage: kelpie-cli decode [OPTION]... FILE.jp2... -o DIR\n"
               "Rebuilds each SEG-Y file as DIR/NAME_jp2.sgy, or a partial section of it.\n\n"
               "  -o, --output DIR        output folder (required)\n"
               "  --traces A-B            only traces A to B (counted from 0)\n"
               "  --start \"YYYY-MM-DD HH:MM\" --end \"YYYY-MM-DD HH:MM\"\n"
               "                          only traces recorded in this time window\n"
               "  --reverse-amplitudes    reverse the amplitudes of bipolar data\n"
               "  --no-clobber            skip files whose output exists already (default: replace it)\n"
               "  --manifest FILE         append one line per file to this fixity manifest (JSON lines)\n"
               "  -q, --quiet             no progress output\n"
               "  -h, --help              this text\n";
    }
    // Decode requires an output folder and takes --start and --end as a pair, and --traces
    // excludes both of them.
    int run(const std::vector<std::string>& args) override {
        const ParsedArgs p = parse_arguments(args, {{"output", 'o', true},
                                                    {"traces", 0, true},
                                                    {"start", 0, true},
                                                    {"end", 0, true},
                                                    {"reverse-amplitudes", 0, false},
                                                    {"no-clobber", 0, false},
                                                    {"quiet", 'q', false},
                                                    {"manifest", 0, true},
                                                    {"help", 'h', false}});
        if (p.operands.empty())
            throw UsageError{"no file given"};
        if (!p.has("output"))
            throw UsageError{"no output folder given (-o DIR)"};
        if (p.has("start") != p.has("end"))
            throw UsageError{"--start and --end go together"};
        if (p.has("traces") && p.has("start"))
            throw UsageError{"--traces and --start/--end exclude each other"};
        ConversionSettings s;
        s.reverse_amplitudes = p.has("reverse-amplitudes");
        // The whole file is decoded when neither selection is given; decode_input then receives no
        // selection at all.
        const bool whole = !p.has("traces") && !p.has("start");
        if (p.has("traces")) {
            // "--traces 5-10" is split at the first '-' into 5 and 10, each limited to 0 through
            // 2^31 - 1, and "10-5" is refused.
            const std::string v = p.get("traces");
            const auto dash = v.find('-');
            if (dash == std::string::npos)
                throw UsageError{"--traces: expected A-B, got '" + v + "'"};
            s.selection.time_window_mode = false;
            s.selection.start_trace = parse_integer("--traces", v.substr(0, dash), 0, 2147483647);
            s.selection.end_trace = parse_integer("--traces", v.substr(dash + 1), 0, 2147483647);
            if (s.selection.end_trace < s.selection.start_trace)
                throw UsageError{"--traces: the end comes before the start"};
        } else if (p.has("start")) {
            s.selection.time_window_mode = true;
            s.selection.start_time = parse_date_time("--start", p.get("start"));
            s.selection.end_time = parse_date_time("--end", p.get("end"));
        }
        const std::string dir = p.get("output");
        if (!make_output_folder(dir))
            return kFileFailed;
        ConsoleObserver console(p.has("quiet"));
        std::optional<ManifestRecorder> manifest;
        if (p.has("manifest"))
            manifest.emplace(p.get("manifest"), "decode", settings_as_options(s, false, whole));
        // Decoding runs one file at a time: the jobs count is fixed at 1.
        const BatchResult r = run_batch(
            p.operands, dir, s, 1, console,
            [&dir, &s, whole](ConversionEngine& engine, const std::string& path) {
                return decode_input(engine, path, dir, whole ? std::nullopt : std::optional(s.selection));
            },
            install_interrupt_handlers(), p.has("no-clobber"), manifest ? &*manifest : nullptr);
        return final_status(r.failed ? kFileFailed : kOk);
    }
};

// ------------------------------------------------------------------ verify

const char* digest_word(digest_state d) {
    // A value outside the four named states also ends as "not_checked", after the switch.
    switch (d) {
    case digest_state::match:
        return "match";
    case digest_state::mismatch:
        return "mismatch";
    case digest_state::absent:
        return "absent";
    case digest_state::not_checked:
        break;
    }
    return "not_checked";
}

// Prints six significant digits, so 12.3456789 becomes "12.3457", and infinities get the fixed
// spellings "inf" and "-inf". Thirty-two bytes hold any result of this format.
std::string number_text(double v) {
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// JSON has no literal for an infinity or NaN, so such a value goes in as a string, such as "inf".
std::string json_number(double v) {
    return std::isfinite(v) ? number_text(v) : json_string(number_text(v));
}

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    // The comma goes before every item but the first; the first is recognised because out is then
    // still just "[".
    for (const auto& s : items)
        out += (out.size() > 1 ? "," : "") + json_string(s);
    return out + "]";
}

// One line per archive: "PASS path: what was checked" or "FAIL path: what failed", or a JSON object.
std::string verification_line(const archive_verification& v, const std::optional<std::string>& source,
                              bool json, const std::string& manifest_check = {}, bool archive = true) {
    // The JSON form is one flat object. "manifest" appears only when a manifest check is named,
    // and the source fields only with a source. The figures inside the source fields appear only
    // when a comparison ran without error.
    if (json) {
        std::string o = "{\"file\":" + json_string(v.path) + ",\"passed\":" + (v.passed ? "true" : "false") +
                        ",\"failures\":" + json_list(v.failures) + ",\"notes\":" + json_list(v.notes) +
                        ",\"codestream_sha256\":\"" + digest_word(v.codestream_digest) +
                        "\",\"document_sha256\":\"" + digest_word(v.document_digest) +
                        "\",\"decoded\":" + (v.decoded ? "true" : "false") +
                        ",\"traces\":" + std::to_string(v.traces);
        if (!manifest_check.empty())
            o += ",\"manifest\":" + json_string(manifest_check);
        if (source) {
            o += ",\"source\":" + json_string(*source) + ",\"source_sha256\":\"" +
                 digest_word(v.source_digest) + "\"";
            if (v.comparison && !v.comparison->error)
                o += ",\"snr_db\":" + json_number(v.comparison->snr_db) +
                     ",\"max_error\":" + json_number(v.comparison->max_error) +
                     (v.error_bound ? ",\"error_bound\":" + json_number(*v.error_bound) : std::string()) +
                     ",\"header_bytes_replaced\":" + std::to_string(v.comparison->replaced_bytes) +
                     ",\"header_bytes_differing\":" + std::to_string(v.comparison->differing_bytes);
        }
        return o + "}";
    }
    // The text form. A non-archive pass reports only the manifest check, as in "PASS
    // out/line_jp2.sgy: SHA-256 as in the manifest". An archive pass lists what was checked, as in
    // "PASS a.jp2: boxes, document and its SHA-256, codestream SHA-256, decoded 400 traces".
    std::string o = std::string(v.passed ? "PASS " : "FAIL ") + v.path + ": ";
    if (!v.passed) {
        for (std::size_t i = 0; i < v.failures.size(); ++i)
            o += (i ? "; " : "") + v.failures[i];
        // The figures are printed whatever the verdict.
        if (v.comparison && !v.comparison->error)
            o += " (SNR " + number_text(v.comparison->snr_db) + " dB, max error " +
                 number_text(v.comparison->max_error) + ")";
        return o;
    }
    if (!archive)
        return o + manifest_check;
    o += "boxes, document";
    if (v.document_digest == digest_state::match)
        o += " and its SHA-256";
    if (v.codestream_digest == digest_state::match)
        o += ", codestream SHA-256";
    o += ", decoded " + std::to_string(v.traces) + (v.traces == 1 ? " trace" : " traces");
    if (!manifest_check.empty())
        o += ", " + manifest_check;
    // On a pass with a source, the comparison follows after "; source", and any notes close the
    // line.
    if (source && v.comparison) {
        const segy_comparison& c = *v.comparison;
        o += "; source " + *source + ": ";
        if (v.source_digest == digest_state::match)
            o += "SHA-256, ";
        o += "SNR " + number_text(c.snr_db) + " dB, max error " + number_text(c.max_error);
        if (v.error_bound)
            o += " (lossless bound " + number_text(*v.error_bound) + ")";
        o += ", every header byte back";
        if (c.replaced_bytes)
            o += " (" + std::to_string(c.replaced_bytes) + " documented replacements)";
    }
    for (const auto& n : v.notes)
        o += "; " + n;
    return o;
}

class VerifyCommand : public Command {
  public:
    const char* name() const override { return "verify"; }
    const char* summary() const override {
        return "check Kelpie JP2 files: boxes, document, digests, full decode";
    }
    std::string usage() const override {
        return "Usage: kelpie-cli verify [OPTION]... FILE.jp2...\n"
               "Checks each archive: its boxes, that its metadata document reads and agrees with the image, "
               "the\n"
               "codestream's SHA-256 against the one recorded, and a full decode. Prints one line per "
               "file.\n\n"
               "  --source FILE.sgy   the SEG-Y file the archive was made from (one archive only): its "
               "SHA-256,\n"
               "                      the SNR and maximum error of the decoded samples, and whether every\n"
               "                      header byte comes back\n"
               "  --min-snr DB        with --source: fail when the decoded samples' SNR is below DB\n"
               "  --max-error E       with --source: fail when a decoded sample is further than E from "
               "its source\n"
               "  --allow-unsigned    with --source: take an archive that records no digests (else it "
               "fails)\n"
               "  --manifest FILE     also check every archive listed as written in this fixity manifest\n"
               "                      against its recorded size and SHA-256 (the latest line per file "
               "counts);\n"
               "                      a manifest with nothing to check fails\n"
               "  --json              one JSON object per file\n"
               "  -h, --help          this text\n\n"
               "With --source, an archive written at lossless settings (the reversible transform at the "
               "full\n"
               "rate) fails unless every sample comes back within the bound of those settings.\n"
               "The decoded copy is made under $TMPDIR (default /tmp) and removed.\n"
               "Exit status 0 when every file passes, 1 otherwise.\n";
    }
    // Archives named on the command line are checked first, then, with --manifest, the manifest's
    // entries. Each check prints one line, and any line that did not pass makes the exit status
    // kFileFailed.
    int run(const std::vector<std::string>& args) override {
        const ParsedArgs p = parse_arguments(args, {{"source", 0, true},
                                                    {"manifest", 0, true},
                                                    {"json", 0, false},
                                                    {"min-snr", 0, true},
                                                    {"max-error", 0, true},
                                                    {"allow-unsigned", 0, false},
                                                    {"help", 'h', false}});
        // --manifest alone is enough; without it at least one archive is needed.
        if (p.operands.empty() && !p.has("manifest"))
            throw UsageError{"no file given"};
        std::optional<std::string> source;
        if (p.has("source")) {
            if (p.operands.size() != 1)
                throw UsageError{"--source goes with exactly one archive"};
            source = p.get("source");
        }
        verify_options options;
        options.allow_unsigned = p.has("allow-unsigned");
        if (p.has("min-snr"))
            options.min_snr_db = parse_number("--min-snr", p.get("min-snr"), -1000.0, 1000.0);
        if (p.has("max-error"))
            options.max_error = parse_number("--max-error", p.get("max-error"), 0.0, 1e308);
        // The thresholds and --allow-unsigned only take effect against a source, so without
        // --source they are refused rather than ignored.
        if (!source && (p.has("min-snr") || p.has("max-error") || p.has("allow-unsigned")))
            throw UsageError{"--min-snr, --max-error and --allow-unsigned go with --source"};
        const bool json = p.has("json");
        const auto* interrupt = install_interrupt_handlers();
        std::error_code ec;
        remove_stale_work_folders(
            fs::temp_directory_path(ec).string()); // left by verifications killed outright
        int failed = 0;
        // Shared by the archive loop and the manifest check. It prints and flushes each verdict as
        // soon as it is known, and counts one failure for every line that did not pass.
        auto report = [&](const archive_verification& v, const std::optional<std::string>& src,
                          const std::string& extra, bool archive) {
            const std::string line = verification_line(v, src, json, extra, archive);
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
            if (!v.passed)
                ++failed;
        };
        for (const std::string& path : p.operands) {
            if (interrupt->load() != 0)
                break;
            // Each named archive is checked with the source, if any, and with the thresholds; the
            // manifest check below passes no options.
            report(verify_archive(path, source, {}, interrupt, options), source, {}, true);
        }
        if (p.has("manifest"))
            check_manifest(p.get("manifest"), interrupt, report);
        return final_status(failed ? kFileFailed : kOk);
    }

  private:
    template <class Report>
    static void check_manifest(const std::string& path, const std::atomic<int>* interrupt, Report& report) {
        const auto lines = read_manifest(path);
        if (!lines) {
            archive_verification v;
            v.path = path;
            v.failures.push_back(std::string("the manifest cannot be read: ") + std::strerror(errno));
            // A manifest that cannot be read yields one failure line, named after the manifest,
            // and nothing else.
            report(v, std::nullopt, {}, false);
            return;
        }
        // The latest line per output counts: a later run may have replaced the file.
        std::vector<const manifest_entry*> latest;
        // slot maps each output path to its position in latest. Outputs keep the order of their
        // first line, while a later line replaces the entry, so the lines A, B, A' give A', B.
        std::map<std::string, std::size_t> slot;
        for (const auto& l : *lines) {
            if (!l.entry) {
                archive_verification v;
                // A malformed line becomes a failure named path:line, and reading goes on with the
                // next line.
                v.path = path + ":" + std::to_string(l.number);
                v.failures.push_back("not a manifest line: " + l.reason);
                report(v, std::nullopt, {}, false);
                continue;
            }
            // Lines whose status is not "ok" record no written file and are passed over.
            if (l.entry->status != "ok")
                continue;
            const auto [it, fresh] = slot.emplace(l.entry->output_path, latest.size());
            if (fresh)
                latest.push_back(&*l.entry);
            else
                latest[it->second] = &*l.entry;
        }
        // A manifest that lists nothing written proves nothing: it is never a pass.
        if (latest.empty()) {
            archive_verification v;
            v.path = path;
            v.failures.push_back(
                "the manifest lists no file written (no line with status ok): nothing to check");
            report(v, std::nullopt, {}, false);
            return;
        }
        // An output whose digest cannot be computed fails with "does not exist" or "cannot be
        // read". A digest or size other than the recorded one fails as changed, and so does a
        // missing recorded size. An encode output then gets the full archive verification. Any
        // other output passes on its digest and size alone.
        for (const manifest_entry* e : latest) {
            if (interrupt->load() != 0)
                break;
            archive_verification v;
            const bool archive = e->command == "encode";
            const auto digest = sha256_of_file(e->output_path);
            std::error_code ec;
            const auto size = fs::file_size(e->output_path, ec);
            if (!digest) {
                v.path = e->output_path;
                v.failures.push_back(fs::exists(e->output_path, ec) ? "cannot be read" : "does not exist");
            } else if (*digest != e->output_sha256 || !e->output_bytes ||
                       static_cast<std::int64_t>(size) != *e->output_bytes) {
                v.path = e->output_path;
                v.failures.push_back(
                    "its SHA-256 or size is not the one the manifest records: the file changed");
            } else if (archive) {
                v = verify_archive(e->output_path, std::nullopt, {}, interrupt);
            } else {
                v.path = e->output_path;
                v.passed = true;
                v.decoded = true;
            }
            // The verdict is recomputed from the failures alone, whichever branch above filled
            // them.
            v.passed = v.failures.empty();
            report(v, std::nullopt, "SHA-256 as in the manifest", archive);
        }
    }
};

// ------------------------------------------------------------------ xml

class XmlCommand : public Command {
  public:
    const char* name() const override { return "xml"; }
    const char* summary() const override { return "print the metadata document of a Kelpie JP2 file"; }
    std::string usage() const override {
        return "Usage: kelpie-cli xml FILE.jp2\nPrints the metadata document stored in the file's \"sxml\" "
               "box.\n";
    }
    // Takes exactly one operand. The document is written to stdout with a trailing newline; a file
    // without a readable document fails with a message on stderr.
    int run(const std::vector<std::string>& args) override {
        const ParsedArgs p = parse_arguments(args, {{"help", 'h', false}});
        if (p.operands.size() != 1)
            throw UsageError{"give exactly one file"};
        const auto doc = extract_xml_header_class(p.operands[0]);
        if (!doc) {
            std::fprintf(stderr, "kelpie-cli: %s: holds no readable metadata document\n",
                         p.operands[0].c_str());
            return kFileFailed;
        }
        const std::string text = write_document_text(*doc);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        return kOk;
    }
};

// ------------------------------------------------------------------ synth

const std::vector<OptionSpec> kSynthOptions = {
    {"traces", 0, true},   {"samples", 0, true},     {"interval", 0, true},       {"format", 0, true},
    {"seed", 0, true},     {"delay-steps", 0, true}, {"little-endian", 0, false}, {"ascii", 0, false},
    {"degrees", 0, false}, {"help", 'h', false}};

// Each option is checked against its range before narrowing, so the casts cannot wrap: --interval
// up to 32767 fits 16 bits, and --seed up to 4294967295 fits an unsigned 32-bit value. Options not
// given keep SyntheticLineOptions' defaults. Big-endian and EBCDIC are the defaults, and the two
// flags turn them off.
SyntheticLineOptions synth_options(const ParsedArgs& p) {
    SyntheticLineOptions o;
    if (p.has("traces"))
        o.traces = static_cast<std::int32_t>(parse_integer("--traces", p.get("traces"), 1, 10'000'000));
    if (p.has("samples"))
        o.samples = static_cast<std::int32_t>(parse_integer("--samples", p.get("samples"), 1, 65535));
    if (p.has("interval"))
        o.interval_us = static_cast<std::int16_t>(parse_integer("--interval", p.get("interval"), 1, 32767));
    if (p.has("format")) {
        o.format = static_cast<std::int32_t>(parse_integer("--format", p.get("format"), 1, 8));
        // The range 1 to 8 also admits formats with no sample size; BytesPerSample returns 0 for
        // those, and they are refused here.
        if (BytesPerSample(o.format) == 0)
            throw UsageError{"--format: one of 1, 2, 3, 5, 8"};
    }
    if (p.has("seed"))
        o.seed = static_cast<std::uint32_t>(parse_integer("--seed", p.get("seed"), 0, 4294967295LL));
    if (p.has("delay-steps"))
        o.delay_steps =
            static_cast<std::int32_t>(parse_integer("--delay-steps", p.get("delay-steps"), 1, 100));
    o.big_endian = !p.has("little-endian");
    o.ebcdic = !p.has("ascii");
    o.degrees = p.has("degrees");
    return o;
}

class SynthCommand : public Command {
  public:
    const char* name() const override { return "synth"; }
    const char* summary() const override { return "write a synthetic marine SEG-Y line"; }
    std::string usage() const override {
        return "Usage: kelpie-cli synth [OPTION]... OUT.sgy\n"
               "Writes a deterministic synthetic marine line: seafloor, reflectors, noise, times, "
               "positions.\n\n"
               "  --traces N        traces (default 400)\n"
               "  --samples N       samples per trace (default 1500)\n"
               "  --interval US     sample interval in microseconds (default 250)\n"
               "  --format F        sample format 1, 2, 3, 5 or 8 (default 1, IBM float)\n"
               "  --seed S          random seed (default 1)\n"
               "  --delay-steps K   steps of the delay recording time along the line (default 3)\n"
               "  --little-endian   little-endian file (default big-endian)\n"
               "  --ascii           ASCII textual header (default EBCDIC)\n"
               "  --degrees         positions in decimal degrees (default arc seconds)\n"
               "  -h, --help        this text\n";
    }
    int run(const std::vector<std::string>& args) override {
        const ParsedArgs p = parse_arguments(args, kSynthOptions);
        if (p.operands.size() != 1)
            throw UsageError{"give exactly one output file"};
        std::string error;
        // The writer's error text is printed after the output file's name.
        if (!WriteSyntheticLine(p.operands[0], synth_options(p), &error)) {
            std::fprintf(stderr, "kelpie-cli: %s: %s\n", p.operands[0].c_str(), error.c_str());
            return kFileFailed;
        }
        return kOk;
    }
};

// ------------------------------------------------------------------ demo

class DemoCommand : public Command {
  public:
    const char* name() const override { return "demo"; }
    const char* summary() const override { return "run the main job on a generated sample line"; }
    std::string usage() const override {
        return "Usage: kelpie-cli demo [DIR]\n"
               "Generates a sample line in DIR (default demo-out), encodes it with default settings, prints "
               "its scan\n"
               "and JP2 reports, decodes it, writes the rejected-energy file and prints the round-trip "
               "error.\n";
    }
    // Writes the sample with default options. One engine, with the noise file switched on, then
    // runs the scan report, the encode, the JP2 report and the decode. Finally the decoded samples
    // are compared with the source's.
    int run(const std::vector<std::string>& args) override {
        const ParsedArgs p = parse_arguments(args, {{"help", 'h', false}});
        const std::string dir = p.operands.empty() ? "demo-out" : p.operands[0];
        std::error_code ec;
        fs::create_directories(dir, ec);
        const std::string sample = (fs::path(dir) / "sample_line.sgy").string();
        SyntheticLineOptions o;
        std::string error;
        if (!WriteSyntheticLine(sample, o, &error)) {
            std::fprintf(stderr, "kelpie-cli: %s: %s\n", sample.c_str(), error.c_str());
            return kFileFailed;
        }
        ConsoleObserver console(false);
        ConversionEngine engine;
        engine.observer = &console;
        engine.settings.create_noise_file = true;
        std::printf("== Sample line: %s (%d traces x %d samples, IBM float, big-endian)\n\n", sample.c_str(),
                    o.traces, o.samples);
        std::printf("== Scan report\n%s\n", engine.report(sample).text.c_str());
        const auto jp2 = engine.convert_segy_to_jp2(sample, dir);
        if (!jp2)
            return kFileFailed;
        std::printf("== JP2 report\n%s\n", engine.report(*jp2).text.c_str());
        // Success is signalled by 0; anything else fails the demo.
        if (engine.Convert_Chosen_JP2_to_SEGY({*jp2}, dir) != 0)
            return kFileFailed;
        // The decoded name follows the decode command's NAME_jp2.sgy rule.
        const std::string decoded = (fs::path(dir) / (fs::path(*jp2).stem().string() + "_jp2.sgy")).string();

        CSegyFileIn a, b;
        if (!a.Open(sample) || !b.Open(decoded)) {
            std::fprintf(stderr, "kelpie-cli: cannot reopen the files to compare\n");
            return kFileFailed;
        }
        CSegyTrace ta, tb;
        // max holds the largest source amplitude, maxerr the largest absolute difference and sum2
        // the sum of squared differences, each taken over every sample of every trace.
        double max = 0.0, sum2 = 0.0, maxerr = 0.0;
        std::int64_t count = 0;
        for (int i = 0; i < a.m_nTraces; ++i) {
            a.Read(ta, -1);
            b.Read(tb, -1);
            for (std::uint32_t j = 0; j < ta.GetSamples(); ++j) {
                const double e = ta[j] - tb[j];
                max = std::max(max, std::fabs(ta[j]));
                maxerr = std::max(maxerr, std::fabs(e));
                sum2 += e * e;
                ++count;
            }
        }
        // RMS = sqrt(sum2 / count), and 0 when no sample was compared. Errors are shown relative
        // to the largest amplitude: an RMS of 0.01 against a maximum of 2 prints 0.005 (0.5%). A
        // maximum of 0 prints 0 instead of dividing by it.
        const double rms = count ? std::sqrt(sum2 / static_cast<double>(count)) : 0.0;
        // The ratio of input bytes to archive bytes: 600000 bytes against 60000 prints "10.00 :
        // 1".
        const double ratio =
            static_cast<double>(fs::file_size(sample)) / static_cast<double>(fs::file_size(*jp2));
        std::printf("== Round trip\n");
        std::printf("SEG-Y in:            %s (%llu bytes)\n", sample.c_str(),
                    static_cast<unsigned long long>(fs::file_size(sample)));
        std::printf("Kelpie JP2:          %s (%llu bytes)\n", jp2->c_str(),
                    static_cast<unsigned long long>(fs::file_size(*jp2)));
        std::printf("SEG-Y back:          %s\n", decoded.c_str());
        std::printf("Rejected energy:     %s\n", (fs::path(dir) / "sample_line_noise.sgy").string().c_str());
        std::printf("Compression ratio:   %.2f : 1\n", ratio);
        std::printf("RMS error:           %.3g of the maximum amplitude (%.4g%%)\n",
                    max > 0 ? rms / max : 0.0, max > 0 ? 100.0 * rms / max : 0.0);
        std::printf("Maximum error:       %.3g of the maximum amplitude (%.4g%%)\n",
                    max > 0 ? maxerr / max : 0.0, max > 0 ? 100.0 * maxerr / max : 0.0);
        return kOk;
    }
};

} // namespace

// A fresh instance of every command, in this order.
std::vector<std::unique_ptr<Command>> all_commands() {
    std::vector<std::unique_ptr<Command>> c;
    c.push_back(std::make_unique<ScanCommand>());
    c.push_back(std::make_unique<EncodeCommand>());
    c.push_back(std::make_unique<DecodeCommand>());
    c.push_back(std::make_unique<VerifyCommand>());
    c.push_back(std::make_unique<XmlCommand>());
    c.push_back(std::make_unique<SynthCommand>());
    c.push_back(std::make_unique<DemoCommand>());
    return c;
}

} // namespace kelpie::cli
