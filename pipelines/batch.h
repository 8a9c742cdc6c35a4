// What one run of conversions shares between its files and workers: the output names it has promised,
// the list of inputs without repeats, and the pool of workers that converts several files at once.
#pragma once

#include "pipelines/ConversionEngine.h"
#include "pipelines/conversion.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelpie {

// The inputs with repeats dropped (the same file under any of its names), first occurrence kept. Each
// repeat is reported as a note.
std::vector<std::string> unique_inputs(const std::vector<std::string>& inputs, EngineObserver& observer);

// Takes note of how each input of a run ended: the fixity manifest. Called by the worker that handled the
// input, so from several threads at once. False when the note could not be taken; the input then counts as
// failed, as the run cannot show what it did.
class BatchRecorder {
  public:
    virtual ~BatchRecorder() = default;
    virtual bool record(const ConversionResult& result, EngineObserver& observer) = 0;
};

// Appends one manifest line per input (pipelines/manifest.h). `command` is "encode" or "decode";
// `settings` the options that shaped the outputs.
class ManifestRecorder : public BatchRecorder {
  public:
    ManifestRecorder(std::string path, std::string command, std::string settings)
        : m_path(std::move(path)), m_command(std::move(command)), m_settings(std::move(settings)) {}
    bool record(const ConversionResult& result, EngineObserver& observer) override;

  private:
    std::string m_path, m_command, m_settings;
};

// The settings that shape an encode's (or a decode's) outputs, written as kelpie-cli options. `whole`: a
// decode of every trace, without selection.
std::string settings_as_options(const ConversionSettings& settings, bool encode, bool whole = true);

// One SEG-Y file of a batch into output_dir. An input that is not SEG-Y is refused with the reason:
// missing files, folders and JP2 files as such, anything else by the SEG-Y check it failed.
FileOutcome encode_input(ConversionEngine& engine, const std::string& path, const std::string& output_dir);
// One JP2 file of a batch into output_dir: whole as NAME_jp2.sgy, or, given a section, only its traces
// under the section's name.
FileOutcome decode_input(ConversionEngine& engine, const std::string& path, const std::string& output_dir,
                         const std::optional<TraceSelection>& section = std::nullopt);

struct BatchResult {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    bool cancelled = false;
};

// Converts every input with up to `jobs` workers at once, each file on an engine of its own made with
// `settings` and reporting to `observer` (called from the workers' threads, one call at a time). `convert`
// runs one file on its engine; what happened is read from the engine as the file's ConversionResult.
// Stale working folders of dead processes are removed from output_dir first; `interrupt`, when given, is
// polled as a cancel request by every engine. `recorder`, when given, takes note of every input.
BatchResult run_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                      const ConversionSettings& settings, int jobs, EngineObserver& observer,
                      const std::function<FileOutcome(ConversionEngine&, const std::string&)>& convert,
                      const std::atomic<int>* interrupt = nullptr, bool no_clobber = false,
                      BatchRecorder* recorder = nullptr);

} // namespace kelpie
