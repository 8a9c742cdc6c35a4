// The conversion engine: scan reports, SEG-Y to JP2, JP2 to SEG-Y and the rejected-energy file.
//
// It holds what the desktop window shares between its controls and its workers: the SEG-Y reader, the
// current metadata document, the cancel flag and the captured expedition, instrument and data type.
// The window and the command-line tool each set the settings, install an observer and call the
// operations below; long operations report progress to the observer and stop when cancel() is called
// from another thread.
//
// Files: every temporary file ("segy.rawl", "exp.rawl", "compressed.sgy") and every output in the
// making lives in a private working folder inside the output folder. Finished outputs are moved to
// their final names only when complete, so a failure or a cancel never leaves a half-made file there.
#pragma once

#include "analysis/chart_series.h"
#include "codec/options.h"
#include "jp2/document_seal.h"
#include "metadata/JPEG2000_SEGY.h"
#include "pipelines/coding_choice.h"
#include "pipelines/engine_support.h"
#include "pipelines/identify.h"
#include "pipelines/output_claims.h"
#include "pipelines/publish.h"
#include "pipelines/raw_rows.h"
#include "pipelines/reports.h"
#include "pipelines/settings.h"
#include "segy/SegyFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelpie {

class ConversionEngine {
  public:
    ConversionEngine();
    explicit ConversionEngine(ConversionSettings settings);

    ConversionSettings settings;
    EngineObserver* observer = nullptr; // not owned; quiet when null
    ProcessRunner* runner = nullptr;    // not owned; the real runner when null
    OutputClaims* claims = nullptr;     // not owned; the batch operations make one for their run when null
    // Set (to the signal number) by whoever catches an interruption; polled like cancel(). Not owned.
    const std::atomic<int>* interrupt = nullptr;
    // Take the SHA-256 of each main output from the finished file before it is published (for a manifest):
    // last_output_sha256() then holds the digest of the bytes this run wrote, whatever happens to the name.
    bool digest_outputs = false;

    // Shared state of the window.
    CSegyFileIn input_segy;
    std::optional<JPEG2000_SEGY> jp2;
    bool no_time = false;
    std::string captured_expedition_id;
    std::string captured_instrument_type;
    std::string captured_data_type;

    // Cancellation, safe to call from another thread. The flag stays set until reset_cancel().
    void cancel() { m_cancel = true; }
    bool cancel_requested() const { return m_cancel || (interrupt && interrupt->load() != 0); }
    void reset_cancel() { m_cancel = false; }

    // --- Reports ---
    // Full pre-scan of a SEG-Y file, then its report (CR LF lines). Nothing when the file cannot be opened.
    std::optional<std::string> Update_Text_Box_with_Scan_info(const std::string& path);
    // The report of a Kelpie JP2 file from its metadata document; nothing without a readable document.
    std::optional<std::string> display_sxml_content(const std::string& path);
    // The report of any file: the scan report, the JP2 report, or the "is not a valid" message, and
    // whether the file was taken as either kind.
    struct FileReport {
        std::string text;
        bool recognised = false;
    };
    FileReport report(const std::string& path);
    // The cumulative amplitude histogram of the last full scan up to its clip level (x: fraction of the
    // largest amplitude, y: cumulative percentage of the samples), as the histogram window draws it.
    chart_series cumulative_histogram() const;

    // --- SEG-Y to JP2 ---
    // Runs the batch over the list into output_dir. Returns the number of files that failed.
    int process_input_files(const std::vector<std::string>& inputs, const std::string& output_dir);
    // Converts one SEG-Y file; the JP2's path on success. last_outcome() tells a skip from a failure.
    std::optional<std::string> convert_segy_to_jp2(const std::string& path, const std::string& output_dir);
    FileOutcome last_outcome() const { return m_lastOutcome; }
    // Why the last file was skipped, when it was.
    const std::string& last_skip_reason() const { return m_lastSkipReason; }

    // The transcription stage on the open reader: builds `jp2` and writes the raw image. False when the
    // reader is not open, the raw image cannot be written, or the work was cancelled.
    bool transcibe_segy_file(const std::string& source_path, const std::filesystem::path& raw_path);
    void Set_Bounding_Box(JPEG2000_SEGYFileInfo& info);
    void Set_Comment_Box(JPEG2000_SEGYFileInfo& info);
    void Set_JP2000_Box(JPEG2000_SEGYFileInfo& info);
    void Set_File_Box(JPEG2000_SEGYFileInfo& info, const std::string& source_path);
    bool Transcribe_Traces_and_Write_Temps(JPEG2000_SEGYFileInfo& info,
                                           const std::filesystem::path& raw_path);
    // Packs one trace into its raw row (raw_rows.h), aligned on its delay at the file's sample interval.
    static void Transcribe_Trace_from_SEGY_to_Packed_Binary(
        const CSegyTrace& trace, const RawRowFormat& format, std::uint16_t sample_interval,
        const PackOptions& options, std::vector<std::int32_t>& row, std::vector<unsigned char>& bytes);
    // The output name of the current document (automatic or from the source name).
    std::string output_file_name(const std::string& source_path) const;

    // --- JP2 to SEG-Y ---
    // Sets the selection to the whole file (time window when it has times, else all traces).
    bool UpdateDateTime(const std::string& jp2_path);
    // Decodes the JP2 into "exp.rawl" in the working folder. False when decoding failed or was cancelled.
    // With `traces` (first, count) of a file of `total_traces`, only those traces' rows are decoded.
    // With `tiles_done`, the decoder writes the file in place, flushed tile by tile, and each tile it
    // finishes is announced there (tiles done, tiles in all) instead of as progress.
    bool dump_raw_from_jp2(const std::string& jp2_path, const std::filesystem::path& work_dir,
                           std::optional<std::pair<std::int64_t, std::int64_t>> traces = std::nullopt,
                           std::int64_t total_traces = 0,
                           const std::function<void(std::int64_t, std::int64_t)>& tiles_done = {});
    // Converts one JP2 into a SEG-Y file under the window's selection (settings.selection), or under the
    // given one. False on failure or when skipped (last_outcome() tells which).
    bool convert_jp2_to_sgy(const std::string& jp2_path, const std::string& output_path);
    bool convert_jp2_to_sgy(const std::string& jp2_path, const std::string& output_path,
                            const TraceSelection& selection);
    // The batch: every JP2 whole, as NAME_jp2.sgy in output_dir. Returns the number of files that failed.
    int Convert_Chosen_JP2_to_SEGY(const std::vector<std::string>& jp2_paths, const std::string& output_dir);

    // --- Rejected energy ---
    // Writes NAME_noise.sgy (source minus decoded) next to the JP2's output. False on failure.
    bool generate_difference_segy(const std::string& source_path, const std::string& jp2_path,
                                  const std::string& output_dir);

    // Number of bits per sample actually encoded for the last file (after capping).
    int last_bits() const { return m_lastBits; }
    // The SHA-256 of the last file's main output as written (with digest_outputs), and its size.
    const std::optional<std::string>& last_output_sha256() const { return m_lastOutputDigest; }
    std::int64_t last_output_bytes() const { return m_lastOutputBytes; }
    // Signal-to-noise ratio in dB of the last file's decoded samples against its source, when a
    // rejected-energy file was made for it (infinite when they are equal).
    std::optional<double> last_snr_db() const { return m_lastSnrDb; }

  private:
    // The document of a JP2 file, read once for a selection setup and the conversion that follows it.
    const std::optional<JPEG2000_SEGY>& load_document(const std::string& jp2_path);
    EngineObserver& obs();
    ProcessRunner& run();
    // Runs a codec program in the working folder, its output lines going to the observer.
    // Its per-tile progress lines go to `progress` (tiles done, tiles in all) instead of the observer.
    ProcessResult run_codec(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& working_dir,
                            const std::function<void(std::int64_t, std::int64_t)>& progress = {});
    bool prescan_current();
    void note_unusable_samples(const std::string& path);
    // A note suggesting clipping when the largest amplitude stands far above nearly all others.
    void note_spike(const std::string& path);
    // A private working folder inside output_dir for one conversion; empty when it cannot be made.
    ScopedFolder make_work_dir(const std::string& output_dir);
    // Gives the engine claims of its own for one batch when the caller set none.
    struct BatchClaims {
        explicit BatchClaims(ConversionEngine& e) : engine(e), installed(!e.claims) {
            if (installed) {
                engine.m_batchClaims = std::make_unique<OutputClaims>();
                engine.claims = engine.m_batchClaims.get();
            }
        }
        ~BatchClaims() {
            if (installed) {
                engine.claims = nullptr;
                engine.m_batchClaims.reset();
            }
        }
        BatchClaims(const BatchClaims&) = delete;
        BatchClaims& operator=(const BatchClaims&) = delete;
        ConversionEngine& engine;
        bool installed;
    };
    // Claims the outputs of `input` for this run. False when they must not be written: taken by another
    // input (an error) or existing under no-clobber (a note, the outcome `skipped`).
    bool claim_outputs(const std::vector<std::filesystem::path>& outputs, const std::string& input);
    // Stages of one SEG-Y file, in order.
    std::optional<std::string> encode_file(const std::string& path, const std::string& output_dir);
    // The file to read: the source, or its local copy in output_dir when asked for. Nothing on failure.
    std::optional<std::string> local_source(const std::string& source, const std::string& output_dir);
    // Opens and pre-scans the file and reports what the scan found; false when it cannot be encoded.
    bool scan_source(const std::string& path);
    struct EncodeOutputs {
        std::filesystem::path image, noise, thumbnail;
    };
    // The output names, claimed for this run; nothing when they must not be written.
    std::optional<EncodeOutputs> claim_encode_outputs(const std::string& source, const std::string& path,
                                                      const std::string& output_dir);
    // Builds the document and the raw image, and records the source's digest.
    bool transcribe_stage(const std::string& source, const std::string& path,
                          const std::filesystem::path& raw);
    bool encode_image(const std::string& path, const std::string& work_dir);
    bool append_metadata_box(const std::string& path, const std::filesystem::path& image);
    bool make_thumbnail(const std::string& path, const std::string& work_dir);
    // Moves the finished image (and thumbnail and rejected-energy file, when made) to their names, all or
    // none, unless another run published one of those names since this run claimed it.
    bool publish_outputs(const std::string& path, const std::string& work_dir, const EncodeOutputs& outputs,
                         bool thumbnail, bool noise);
    // What `output` held when this run claimed it (what it holds now when it was never claimed).
    std::optional<file_identity> claimed_state(const std::filesystem::path& output) const;
    // Publishes one finished file; false (reported against `file`) when it cannot be.
    bool publish_one(const std::string& file, const std::filesystem::path& from,
                     const std::filesystem::path& to, bool main_output);
    // The rejected-energy file; with `keep`, the finished file is moved there instead of to its name.
    bool difference_segy(const std::string& source_path, const std::string& jp2_path,
                         const std::string& output_dir, const std::filesystem::path* keep);
    // Stages of one JP2 file, in order.
    bool decode_file(const std::string& jp2_path, const std::string& output_path,
                     const TraceSelection& selection);
    // The traces a selection takes. The columns from the first to the last of them are decoded.
    struct ChosenTraces {
        std::int64_t first = 0, count = 0;
        std::vector<char> in_span; // whether trace first + k is taken
        void add(std::int64_t trace);
        bool has(std::int64_t trace) const;
        std::int64_t span() const { return static_cast<std::int64_t>(in_span.size()); }
        std::int64_t last() const { return first + span() - 1; }
    };
    // Reads the document and checks it against the image; false (reported) when it cannot be trusted.
    // A document read already for this file serves; otherwise only the entries of the selection's traces
    // are kept, so that a short section of a long line takes little memory.
    bool load_checked_document(const std::string& jp2_path, const TraceSelection& selection);
    // Whether the document's digest of itself, as read, lets it be trusted; false (reported) when not, a
    // note when it records none.
    bool document_sealed(const std::string& jp2_path);
    // Whether `jp2` holds the whole document of this file as it is now.
    bool document_is_current(const std::string& jp2_path) const;
    // Whether work_dir's file system holds the decoded rows of the span and the SEG-Y file.
    bool room_to_decode(const std::string& jp2_path, const std::string& work_dir, const ChosenTraces& chosen);
    // The rebuilt SEG-Y file, written from the rows of the raw image (the span) as they arrive.
    class RebuiltSegy;
    // Writes source minus decoded, trace by trace, to `temp` (to become `target`); the SNR of the decoded
    // samples, nothing on failure (reported).
    std::optional<double> write_difference(const std::string& source_path, CSegyFileIn& source,
                                           CSegyFileIn& decoded, const std::filesystem::path& temp,
                                           const std::filesystem::path& target);
    // Whether the rebuilt file reads back as the traces written.
    bool reads_back(const std::string& jp2_path, const std::filesystem::path& rebuilt, std::int64_t traces);
    // Which traces of the document a selection takes.
    static ChosenTraces chosen_traces(const JPEG2000_SEGY& doc, const TraceSelection& selection);

    std::atomic<bool> m_cancel{false};
    bool m_abortCodec = false; // stops the running codec program without a cancel of the whole run
    EngineObserver m_quiet;
    SubprocessRunner m_defaultRunner;
    FileOutcome m_lastOutcome = FileOutcome::failed;
    std::string m_lastSkipReason;
    std::unique_ptr<OutputClaims> m_batchClaims;
    int m_lastBits = 0;
    std::optional<std::string> m_lastOutputDigest;
    std::int64_t m_lastOutputBytes = 0;
    // Takes the digest and size of a finished output before it is published; false when it cannot be read.
    bool digest_output(const std::filesystem::path& finished);
    std::map<std::string, std::optional<file_identity>> m_claimed; // by absolute output path
    int m_lastLevels = kCodingLevels;                              // wavelet levels of the last file's coding
    std::optional<double> m_lastSnrDb;
    std::string m_currentFile;
    std::string m_documentPath; // the JP2 file `jp2` was read from; empty when `jp2` came from elsewhere
    std::optional<seal_state> m_documentSeal; // what `jp2`'s digest of itself said when it was read
    std::filesystem::file_time_type m_documentTime{};
};

} // namespace kelpie
