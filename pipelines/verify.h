// Verification of Kelpie archives: what `kelpie-cli verify` checks, for one JP2 file at a time.
//
// An archive passes when its boxes are in order, its metadata document reads and describes the image, the
// codestream's digest matches the one recorded in the document (archives written before digests say so and
// are checked without), and the image decodes in full to a SEG-Y file. Given the source SEG-Y file, its
// digest must match the recorded one, every trace and header byte must come back (apart from the
// documented replacements), and the sample error is measured.
//
// Error contract: nothing is thrown or printed; every finding is in the result.
#pragma once

#include "metadata/JPEG2000_SEGY.h"
#include "pipelines/engine_support.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

// A decoded SEG-Y file against its source.
struct segy_comparison {
    std::int64_t traces = 0;          // compared
    std::int64_t samples = 0;         // compared
    double max_error = 0.0;           // largest absolute sample difference
    double max_amplitude = 0.0;       // largest absolute source sample
    double snr_db = 0.0;              // source power over difference power; infinite when equal
    std::int64_t replaced_bytes = 0;  // header bytes that differ where a documented replacement applies
    std::int64_t differing_bytes = 0; // header bytes that differ anywhere else
    std::string first_difference;     // where the first of those is ("trace 12 header byte 73")
    std::optional<std::string> error; // why the files could not be compared (traces or samples missing)
};

// Compares headers byte for byte and samples as values. `ebcdic`: the source's textual header was EBCDIC
// (codes the EBCDIC tables do not keep are documented replacements); `envelope`: the archive holds
// envelopes or half waves, whose rebuilt format code is a documented replacement.
segy_comparison compare_segy_files(const std::string& source, const std::string& rebuilt, bool ebcdic,
                                   bool envelope);

// Whether a file's boxes are those of a Kelpie archive: the signature box, "ftyp", the header box, one
// contiguous codestream that starts and ends with its markers, one "sxml" box last, and nothing cut short
// or left over. The reason when not.
status check_box_structure(const std::string& jp2_path);

enum class digest_state { not_checked, match, mismatch, absent };

// What a verification against a source demands beyond the archive's own proofs.
struct verify_options {
    // An archive that records no digests is taken against a source only when allowed.
    bool allow_unsigned = false;
    // Lossy archives: a file whose decoded samples fall below this SNR, or stray further than this from
    // the source, fails. Lossless ones always meet the bound of their settings.
    std::optional<double> min_snr_db;
    std::optional<double> max_error;
    // Runs the decoder; the real codec programs when null. Not owned.
    ProcessRunner* runner = nullptr;
};

// The largest error a lossless archive's samples may come back with (half a step of the scaled image,
// half a unit where the rebuild rounds integers, and the rounding of a float format at the largest
// amplitude), or nothing when the document does not describe lossless settings (the reversible transform
// at the full rate).
std::optional<double> lossless_bound(const JPEG2000_SEGY& document, double max_amplitude);

struct archive_verification {
    std::string path;
    bool passed = false;
    std::vector<std::string> failures; // each a sentence; empty exactly when passed
    std::vector<std::string> notes;    // findings that are not failures (no digest recorded)
    digest_state codestream_digest = digest_state::not_checked;
    digest_state source_digest = digest_state::not_checked;
    digest_state document_digest = digest_state::not_checked;
    std::optional<double> error_bound; // the lossless bound the samples were held to
    bool decoded = false;
    std::int64_t traces = 0;                   // in the document
    std::optional<segy_comparison> comparison; // with a source
};

// Verifies one archive. The full decode runs in a private folder under `work_parent` (the system's
// temporary folder when empty), which is removed afterwards. `interrupt` is polled as a cancel request.
archive_verification verify_archive(const std::string& jp2_path,
                                    const std::optional<std::string>& source = std::nullopt,
                                    const std::string& work_parent = {},
                                    const std::atomic<int>* interrupt = nullptr,
                                    const verify_options& options = {});

} // namespace kelpie
