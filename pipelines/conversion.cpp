/*
 * Runs one file's conversion on an engine made for the call and gathers what happened into a
 * ConversionResult. convert_with_engine wraps the caller's observer in a ResultWatcher, which
 * forwards every event and writes the reason, notes and main output into the result as they
 * arrive. It then wires the services into a new engine, runs the given work and reads the
 * remaining figures from the engine and its loaded document. convert_file supplies encode or
 * decode as that work. The watcher holds a reference to the local result, so it must not outlive
 * the call.
 */
#include "pipelines/conversion.h"

#include "pipelines/batch.h"

namespace kelpie {

namespace {

// Passes everything on and keeps what the result needs in hand.
class ResultWatcher : public EngineObserver {
  public:
    ResultWatcher(EngineObserver* inner, ConversionResult& result) : m_inner(inner), m_result(result) {}

    void on_stage(Stage stage, const std::string& file) override {
        if (m_inner)
            m_inner->on_stage(stage, file);
    }
    void on_progress(std::int64_t done, std::int64_t total) override {
        if (m_inner)
            m_inner->on_progress(done, total);
    }
    void on_status(const std::string& text) override {
        if (m_inner)
            m_inner->on_status(text);
    }
    void on_calculated_bits(int bits) override {
        if (m_inner)
            m_inner->on_calculated_bits(bits);
    }
    // A message becomes the reason only while none is set; a later error still replaces it,
    // because on_error writes the reason once without looking.
    void on_message(const std::string& text) override {
        keep(text);
        if (m_inner)
            m_inner->on_message(text);
    }
    void on_error(const std::string& file, const std::string& reason) override {
        // The first error is the reason, whatever messages came before it.
        if (!m_haveError)
            m_result.reason = reason;
        m_haveError = true;
        if (m_inner)
            m_inner->on_error(file, reason);
    }
    void on_note(const std::string& file, const std::string& text) override {
        // Notes pile up in arrival order and are never cleared, even when the outcome is a
        // failure.
        m_result.notes.push_back(text);
        if (m_inner)
            m_inner->on_note(file, text);
    }
    void on_file_done(const std::string& input, const std::string& output) override {
        // Each finished file overwrites the output, so the last one reported wins; it is cleared
        // below unless the outcome is converted.
        m_result.output = output;
        if (m_inner)
            m_inner->on_file_done(input, output);
    }
    void on_tool_output(const std::string& file, const std::string& line) override {
        if (m_inner)
            m_inner->on_tool_output(file, line);
    }

  private:
    // Example: messages "A" then "B" leave "A" as the reason.
    void keep(const std::string& text) {
        if (m_result.reason.empty())
            m_result.reason = text;
    }
    EngineObserver* m_inner;
    ConversionResult& m_result;
    // Set by the first error, so later errors leave its reason in place.
    bool m_haveError = false;
};

} // namespace

ConversionResult convert_with_engine(const std::string& input, const ConversionSettings& settings,
                                     const ConversionServices& services,
                                     const std::function<FileOutcome(ConversionEngine&)>& work) {
    ConversionResult result;
    result.input = input;
    // Declared before the engine, so it is destroyed after it and stays valid for as long as the
    // engine holds its address.
    ResultWatcher watcher(services.observer, result);
    ConversionEngine engine(settings);
    engine.observer = &watcher;
    engine.runner = services.runner;
    engine.claims = services.claims;
    engine.interrupt = services.interrupt;
    engine.digest_outputs = services.digest_outputs;
    result.outcome = work(engine);
    // The engine unticks the local copy when its name is taken; the run's later files follow.
    result.local_copy_refused = settings.make_local_copy && !engine.settings.make_local_copy;
    // A skip's reason comes from the engine and replaces any message or error kept so far.
    if (result.outcome == FileOutcome::skipped)
        result.reason = engine.last_skip_reason();
    // A failed or skipped file keeps no output path, even if a file-done event named one.
    if (result.outcome != FileOutcome::converted) {
        result.output.clear();
        return result;
    }
    result.output_sha256 = engine.last_output_sha256();
    result.output_bytes = engine.last_output_bytes();
    result.snr_db = engine.last_snr_db();
    result.bits = engine.last_bits();
    // When the loaded document records them, its bit count replaces the engine's figure, and the
    // source digest is taken from its fixity record.
    if (engine.jp2 && engine.jp2->FileInfo) {
        const JPEG2000_SEGYFileInfo& info = *engine.jp2->FileInfo;
        if (info.fixity && info.fixity->source_sha256)
            result.source_sha256 = info.fixity->source_sha256;
        if (info.jpeg2000_compression_parameters)
            result.bits = info.jpeg2000_compression_parameters->number_of_significant_bits_in_input_stream;
    }
    return result;
}

ConversionResult convert_file(const ConversionRequest& request, const ConversionServices& services) {
    return convert_with_engine(
        request.input, request.settings, services, [&request](ConversionEngine& engine) {
            // The section only matters for decoding; encoding ignores it.
            return request.kind == ConversionKind::encode
                       ? encode_input(engine, request.input, request.output_dir)
                       : decode_input(engine, request.input, request.output_dir, request.section);
        });
}

} // namespace kelpie
