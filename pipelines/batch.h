// What one run of conversions shares between its files and workers: the output names it has promised,
// the list of inputs without repeats, and the pool of workers that converts several files at once.
#pragma once

#include "pipelines/ConversionEngine.h"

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

struct BatchResult {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    bool cancelled = false;
};

// Converts every input with up to `jobs` engines at once, each made with `settings` and reporting to
// `observer` (which must then take calls from several threads). `convert` runs one file on one engine.
// Stale working folders of dead processes are removed from output_dir first; `interrupt`, when given, is
// polled as a cancel request by every engine.
BatchResult run_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                      const ConversionSettings& settings, int jobs, EngineObserver& observer,
                      const std::function<FileOutcome(ConversionEngine&, const std::string&)>& convert,
                      const std::atomic<int>* interrupt = nullptr, bool no_clobber = false);

} // namespace kelpie
