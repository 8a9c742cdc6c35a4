// One file's conversion as a function: an immutable request and the services it uses in, a result out.
//
// Every call works on an engine of its own, made from the request's settings and dropped afterwards, so that
// nothing one file's conversion changes (a setting, a document, a figure) reaches the next. The batch, the
// manifest and the command line read what happened from the result, never from an engine left behind.
//
// Error contract: nothing is thrown or printed; what went wrong is the result's outcome and reason, and
// was told to the observer as it happened.
#pragma once

#include "pipelines/ConversionEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

// What a conversion uses and does not own.
struct ConversionServices {
    EngineObserver* observer = nullptr;          // quiet when null
    ProcessRunner* runner = nullptr;             // the real codec programs when null
    OutputClaims* claims = nullptr;              // the run's promised outputs; none outside a run
    const std::atomic<int>* interrupt = nullptr; // set by whoever catches a signal; polled as a cancel
    bool digest_outputs = false;                 // take the digest of the main output as it is written
};

enum class ConversionKind { encode, decode };

struct ConversionRequest {
    ConversionKind kind = ConversionKind::encode;
    std::string input;
    std::string output_dir;
    ConversionSettings settings;
    // Decoding: only these traces, under the partial section's name; the whole file when empty.
    std::optional<TraceSelection> section;
};

struct ConversionResult {
    std::string input;
    FileOutcome outcome = FileOutcome::failed;
    std::string reason;                       // the first error, or the note of a skip
    std::string output;                       // the main output, when converted
    std::vector<std::string> notes;           // everything noted about the file, in order
    int bits = 0;                             // bits per sample of the image (of the archive decoded)
    std::optional<std::string> source_sha256; // taken while encoding
    std::optional<std::string> output_sha256; // of the bytes written, with ConversionServices::digest_outputs
    std::int64_t output_bytes = 0;
    std::optional<double> snr_db; // of the decoded samples, when a rejected-energy file was made
    // A local copy was asked for but could not be made (its name was taken): later files of the run are
    // converted where they lie.
    bool local_copy_refused = false;
};

// Converts one file as asked.
ConversionResult convert_file(const ConversionRequest& request, const ConversionServices& services);

// Runs `work` on an engine of its own, made from `settings` and wired to `services`, and gathers the result.
// For the callers that drive an engine step by step (the window's batches).
ConversionResult convert_with_engine(const std::string& input, const ConversionSettings& settings,
                                     const ConversionServices& services,
                                     const std::function<FileOutcome(ConversionEngine&)>& work);

} // namespace kelpie
