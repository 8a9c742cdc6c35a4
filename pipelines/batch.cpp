/*
 * Runs a batch of conversions: run_batch drops repeated inputs, then has up to `jobs` threads take
 * file indices from one shared atomic counter, convert each file on an engine of its own and tally
 * the outcomes in atomic counters. Every engine reports through one SerialObserver wrapping the
 * caller's observer. A ManifestRecorder, when given, appends a line per input, and a failed append
 * turns that input's outcome into a failure. encode_input and decode_input are per-file
 * conversions of the shape `convert` takes, and settings_as_options writes a run's settings as
 * command-line options.
 */
#include "pipelines/batch.h"

#include "jp2/sha256.h"
#include "pipelines/manifest.h"

#include <cstdio>
#include <thread>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// Lets engines on several threads share one observer that was written for one: every call is made
// under one lock, so the caller's observer sees its calls one at a time.
class SerialObserver : public EngineObserver {
  public:
    explicit SerialObserver(EngineObserver& inner) : m_inner(inner) {}
    void on_stage(Stage s, const std::string& f) override { pass(&EngineObserver::on_stage, s, f); }
    void on_progress(std::int64_t d, std::int64_t t) override { pass(&EngineObserver::on_progress, d, t); }
    void on_status(const std::string& t) override { pass(&EngineObserver::on_status, t); }
    void on_calculated_bits(int b) override { pass(&EngineObserver::on_calculated_bits, b); }
    void on_message(const std::string& t) override { pass(&EngineObserver::on_message, t); }
    void on_error(const std::string& f, const std::string& r) override {
        pass(&EngineObserver::on_error, f, r);
    }
    void on_note(const std::string& f, const std::string& t) override {
        pass(&EngineObserver::on_note, f, t);
    }
    void on_file_done(const std::string& i, const std::string& o) override {
        pass(&EngineObserver::on_file_done, i, o);
    }
    void on_tool_output(const std::string& f, const std::string& l) override {
        pass(&EngineObserver::on_tool_output, f, l);
    }

  private:
    // P and A are deduced separately so that arguments held as one type can bind to the member's
    // own parameter types; the lock is held for the whole call, so a slow observer call blocks
    // every worker that reports meanwhile.
    template <class... P, class... A> void pass(void (EngineObserver::*call)(P...), const A&... args) {
        std::lock_guard<std::mutex> g(m_lock);
        (m_inner.*call)(args...);
    }
    EngineObserver& m_inner;
    std::mutex m_lock;
};

// Gives nullopt for a missing path, a folder or an unreadable size, so callers can tell "no size"
// from an empty file.
std::optional<std::int64_t> file_size(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    const auto n = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(n));
}

// Falls back to the path as given when it cannot be made absolute; lexically_normal drops "." and
// ".." segments without consulting the disk.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace

// Options are joined by single spaces, with none before the first. For an encode an envelope takes
// precedence over half_wave, and --clip is written only when clipping differs from 100.
std::string settings_as_options(const ConversionSettings& s, bool encode, bool whole) {
    std::string o;
    auto add = [&o](const std::string& text) { o += (o.empty() ? "" : " ") + text; };
    if (encode) {
        add("--max-bits " + std::to_string(s.max_bits_per_sample));
        add("--ratio " + format_general(s.compression_ratio));
        add("--layers " + std::to_string(s.quality_layers));
        if (s.reversible)
            add("--reversible");
        if (s.envelope)
            add("--envelope " + format_general(s.exponent));
        else if (s.half_wave)
            add("--half-wave " + format_general(s.exponent));
        if (s.clipping_percent != 100.0)
            add("--clip " + format_general(s.clipping_percent));
        if (s.prefilter)
            add("--prefilter " + format_general(s.lo_hz) + "," + format_general(s.hi_hz) + "," +
                format_general(s.taper_hz));
        return o;
    }
    // A whole decode writes no selection; a time window takes precedence over a trace range, so
    // start_trace 10 and end_trace 20 give "--traces 10-20" only when no time window is set.
    if (!whole && s.selection.time_window_mode) {
        char b[192];
        std::snprintf(b, sizeof b, "--start \"%04d-%02d-%02d %02d:%02d\" --end \"%04d-%02d-%02d %02d:%02d\"",
                      s.selection.start_time.year, s.selection.start_time.month, s.selection.start_time.day,
                      s.selection.start_time.hour, s.selection.start_time.minute, s.selection.end_time.year,
                      s.selection.end_time.month, s.selection.end_time.day, s.selection.end_time.hour,
                      s.selection.end_time.minute);
        add(b);
    } else if (!whole) {
        add("--traces " + std::to_string(s.selection.start_trace) + "-" +
            std::to_string(s.selection.end_trace));
    }
    if (s.reverse_amplitudes)
        add("--reverse-amplitudes");
    return o;
}

bool ManifestRecorder::record(const ConversionResult& r, EngineObserver& observer) {
    manifest_entry e;
    e.time = manifest_time_now();
    e.host = manifest_host();
    e.command = m_command;
    e.status = r.outcome == FileOutcome::converted ? "ok"
               : r.outcome == FileOutcome::skipped ? "skipped"
                                                   : "failed";
    e.reason = r.outcome == FileOutcome::converted ? "" : r.reason;
    e.settings = m_settings;
    e.source_path = absolute_path(r.input);
    e.source_bytes = file_size(r.input);
    // Counts as written only with a converted outcome and a non-empty output path. The source
    // digest is reused from an encode when it was taken; otherwise the file is hashed only when
    // its size could be read, and a failed read leaves the digest empty.
    const bool ok = r.outcome == FileOutcome::converted && !r.output.empty();
    // The encoder took the source's digest already, for the archive's document.
    if (m_command == "encode" && ok && r.source_sha256)
        e.source_sha256 = *r.source_sha256;
    else if (e.source_bytes)
        e.source_sha256 = sha256_of_file(r.input).value_or("");
    if (ok) {
        e.output_path = absolute_path(r.output);
        // What this run wrote, taken before it was published: another run may have replaced it since.
        e.output_bytes = r.output_bytes;
        e.output_sha256 = r.output_sha256.value_or("");
        if (r.bits > 0)
            e.bits_per_sample = r.bits;
        // Both sizes must be positive to avoid a division by zero; the ratio is SEG-Y bytes over
        // JP2 bytes either way, so a 400 MB source and a 40 MB archive give 10 for an encode and
        // for the decode back.
        if (e.source_bytes && e.output_bytes && *e.source_bytes > 0 && *e.output_bytes > 0)
            e.ratio = m_command == "encode"
                          ? static_cast<double>(*e.source_bytes) / static_cast<double>(*e.output_bytes)
                          : static_cast<double>(*e.output_bytes) / static_cast<double>(*e.source_bytes);
        if (m_command == "encode")
            e.snr_db = r.snr_db;
        // An output with no digest cannot be vouched for, so no line is appended and the input
        // counts as failed.
        if (e.output_sha256.empty()) {
            observer.on_error(r.output, "cannot be read back for the manifest");
            return false;
        }
    }
    if (const status appended = append_manifest_line(m_path, manifest_line(e)); !appended) {
        observer.on_error(m_path, "the manifest " + appended.message());
        return false;
    }
    return true;
}

// Identity is the weakly canonical path, or the absolute normalised path when that fails;
// fs::equivalent also catches two distinct paths to one file, and its errors (such as a missing
// file) count as no match. Every input is compared with every kept one, and the first name is the
// one reported.
std::vector<std::string> unique_inputs(const std::vector<std::string>& inputs, EngineObserver& observer) {
    std::vector<std::string> out;
    std::vector<std::pair<fs::path, std::string>> seen; // identity, first name
    for (const std::string& in : inputs) {
        std::error_code ec;
        fs::path id = fs::weakly_canonical(in, ec);
        if (ec)
            id = fs::absolute(in, ec).lexically_normal();
        bool repeat = false;
        for (const auto& [other, first] : seen) {
            std::error_code eq;
            if (other == id || fs::equivalent(other, id, eq)) {
                observer.on_note(in, "listed more than once (as " + first + "): converted once");
                repeat = true;
                break;
            }
        }
        if (repeat)
            continue;
        seen.emplace_back(id, in);
        out.push_back(in);
    }
    return out;
}

// The SEG-Y check's reason is used when the general classification finds the file neither a
// missing path, a folder nor a JP2; the engine's observer may be absent, and the refusal is then
// silent.
FileOutcome encode_input(ConversionEngine& engine, const std::string& path, const std::string& output_dir) {
    if (const segy_check segy = check_segy(path); !segy.taken()) {
        const unrecognised_file general = classify_unrecognised(path);
        if (engine.observer)
            engine.observer->on_error(path, general.is_neither() ? segy.reason : general.reason);
        return FileOutcome::failed;
    }
    engine.convert_segy_to_jp2(path, output_dir);
    return engine.last_outcome();
}

// Without a section the whole file goes through the engine's chosen-files path; with one, the
// output is named from the input's stem plus the section's suffix, and the decoding stage is
// announced here before converting.
FileOutcome decode_input(ConversionEngine& engine, const std::string& path, const std::string& output_dir,
                         const std::optional<TraceSelection>& section) {
    if (!section) {
        engine.Convert_Chosen_JP2_to_SEGY({path}, output_dir);
        return engine.last_outcome();
    }
    const fs::path out =
        fs::path(output_dir) / (fs::path(path).stem().string() + partial_section_suffix(*section));
    if (engine.observer)
        engine.observer->on_stage(Stage::decoding, path);
    engine.convert_jp2_to_sgy(path, out.string(), *section);
    return engine.last_outcome();
}

BatchResult run_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                      const ConversionSettings& settings, int jobs, EngineObserver& caller_observer,
                      const std::function<FileOutcome(ConversionEngine&, const std::string&)>& convert,
                      const std::atomic<int>* interrupt, bool no_clobber, BatchRecorder* recorder) {
    // Everything this run reports, the repeat notes of unique_inputs included, passes through the
    // lock.
    SerialObserver observer(caller_observer);
    remove_stale_work_folders(output_dir);
    const std::vector<std::string> files = unique_inputs(inputs, observer);
    OutputClaims claims(no_clobber);
    std::atomic<int> converted{0}, skipped{0}, failed{0};
    std::atomic<bool> cancelled{false};
    std::atomic<std::size_t> next{0};
    // Once a local copy is refused, the run's later files are converted where they lie.
    std::atomic<bool> local_copy{settings.make_local_copy};
    const auto interrupted = [interrupt] { return interrupt && interrupt->load() != 0; };
    ConversionServices services;
    services.observer = &observer;
    services.claims = &claims;
    services.interrupt = interrupt;
    services.digest_outputs = recorder != nullptr;
    // next++ is atomic, so each index goes to exactly one worker, and a worker stops once the
    // index passes the last file. An interrupt seen after a file only marks the run cancelled; the
    // check before the next file stops the loop.
    auto worker = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (interrupted()) {
                cancelled = true;
                break;
            }
            // Each file has an engine of its own: its reader, document and working folder, and nothing
            // a file changes reaches the next.
            ConversionSettings file_settings = settings;
            // Read when each file starts, so a refusal reaches only files started later; files
            // already running on other threads keep the setting they began with.
            file_settings.make_local_copy = local_copy.load();
            const ConversionResult result =
                convert_with_engine(files[i], file_settings, services,
                                    [&](ConversionEngine& engine) { return convert(engine, files[i]); });
            if (result.local_copy_refused)
                local_copy = false;
            FileOutcome outcome = result.outcome;
            // A recorder that cannot take note overrides the engine's outcome with failed.
            if (recorder && !recorder->record(result, observer))
                outcome = FileOutcome::failed;
            switch (outcome) {
            case FileOutcome::converted:
                ++converted;
                break;
            case FileOutcome::skipped:
                ++skipped;
                break;
            case FileOutcome::failed:
                ++failed;
                break;
            }
            if (interrupted())
                cancelled = true;
        }
    };
    std::vector<std::thread> pool;
    // At least one worker and no more than there are files: jobs 8 with 3 files gives 3 workers,
    // and jobs 0 gives 1.
    const int workers = std::max(1, std::min<int>(jobs, static_cast<int>(files.size())));
    for (int k = 1; k < workers; ++k)
        pool.emplace_back(worker);
    // The calling thread is a worker too, and every thread is joined before the counters are read.
    worker();
    for (auto& t : pool)
        t.join();
    return {converted.load(), skipped.load(), failed.load(), cancelled.load()};
}

} // namespace kelpie
