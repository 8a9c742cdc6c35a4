// SEG-Y to JP2: the metadata document, the raw image, the encoder run and the metadata box.
#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_digests.h"
#include "jp2/codestream_info.h"
#include "jp2/sha256.h"
#include "pipelines/ConversionEngine.h"
#include "pipelines/archive_check.h"
#include "pipelines/header_transcription.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// Both tests are written as negations so that NaN, which fails every comparison, falls into the
// first branch and yields the minimum. Values at or beyond either limit clamp, e.g. 3e9 gives
// 2147483647, and anything in between is truncated toward zero by the cast.
std::int32_t trunc_to_int32(double v) {
    if (!(v > -2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

} // namespace

ConversionEngine::ConversionEngine() = default;

ConversionEngine::ConversionEngine(ConversionSettings s) : settings(std::move(s)) {}

void ConversionEngine::Set_Bounding_Box(JPEG2000_SEGYFileInfo& info) {
    BoundingBox bb;
    // The coded start and end times come from the first and last trace times of the scanned file,
    // so the scan must have run before this is called.
    CodedTimeResult start = convert_coded_time(input_segy.m_dFirstTime);
    no_time = start.no_time;
    bb.starttime = start.time;
    CodedTimeResult end = convert_coded_time(input_segy.m_dLastTime);
    no_time = end.no_time;
    bb.endtime = end.time;
    bb.eastern_longitude = input_segy.getMinLon();
    bb.western_longitude = input_segy.getMaxLon();
    bb.southern_latititude = input_segy.getMinLat();
    bb.northern_latititude = input_segy.getMaxLat();
    // A negative trace count is stored as zero rather than wrapping to a huge unsigned number.
    bb.number_of_traces = static_cast<std::uint32_t>(std::max(input_segy.m_nTraces, 0));
    // The start and end times are scaled by 1000 and truncated before clamping, e.g. 1.2345
    // becomes 1234 and -0.0009 becomes 0.
    bb.minimum_trace_time = trunc_to_int32(std::trunc(input_segy.m_dMinStartTime * 1000.0));
    bb.maximum_trace_time = trunc_to_int32(std::trunc(input_segy.m_dMaxEndTime * 1000.0));
    bb.number_of_samples_per_trace = input_segy.GetSamples();
    // Each row holds one value per sample, so the image has a single channel.
    bb.number_of_channels = 1;
    info.bounding_box = bb;
}

void ConversionEngine::Set_Comment_Box(JPEG2000_SEGYFileInfo& info) {
    // The comments come straight from the settings, while the expedition, instrument and data type
    // use the values copied by scan_source when the scan succeeded.
    info.expedition_comments = settings.expedition_comments;
    info.expedition_id = captured_expedition_id;
    info.instrument_type = captured_instrument_type;
    info.instrument_comments = settings.instrument_comments;
    info.data_type = captured_data_type;
}

void ConversionEngine::Set_JP2000_Box(JPEG2000_SEGYFileInfo& info) {
    JPEG2000CompressionParameters cp;
    // The bit depth and level count are kept in members: encode_image passes the levels to the
    // encoder, and make_thumbnail caps its reduction at them.
    const CodingChoice choice = choose_coding(input_segy, settings);
    const int bits = choice.bits;
    m_lastBits = bits;
    m_lastLevels = choice.levels;
    cp.number_of_significant_bits_in_input_stream = static_cast<std::uint8_t>(bits);
    // The encoding rate is the chosen rate scaled by the compression ratio as a percentage, e.g.
    // 16 bits at a ratio of 10 gives 1.6 bits per sample.
    cp.number_of_bits_per_sample_in_encoding =
        static_cast<float>(choice.rate_bits * settings.compression_ratio / 100.0);
    // The start and end times are scaled by 1e6 here to match the sample interval in microseconds,
    // e.g. 0.5 s at 250 us gives 500000 / 250 = 2000 samples. The 1e-6 lets 1999.9999999 still
    // floor to 2000.
    const double span_us = (input_segy.m_dMaxEndTime - input_segy.m_dMinStartTime) * 1e6;
    const double dt = input_segy.GetSampleInterval();
    // Times are sums of binary fractions: a span of exactly n samples may come out a hair short of n.
    // Without a sample interval there is no time axis to align traces on: rows are the traces as they are.
    const double padded = dt > 0.0 ? (span_us > 0.0 ? std::floor(span_us / dt + 1e-6) : 0.0)
                                   : static_cast<double>(input_segy.GetSamples());
    // A row length of zero or one that would not fit in 32 bits is stored as 0.
    cp.padded_trace_length = padded > 0.0 && padded < 4294967295.0 ? static_cast<std::uint32_t>(padded) : 0u;
    cp.minimum_trace_delaymsec = trunc_to_int32(std::trunc(input_segy.GetMinDelay()));
    cp.transform_gain = choice.gain;
    // Any note that came with the gain choice is reported against the current file.
    if (!choice.scaled.empty())
        obs().on_note(m_currentFile, choice.scaled);
    cp.transform_offset = 0.0;
    cp.transform_function = 0;
    cp.significant_bits_at_top_of_word = false;
    cp.rms_error_specified_in_encoding = 0.0;
    cp.input_trace_bipolar = true;
    // The reversible setting selects wavelet transform 1, otherwise 0.
    cp.jp2000_wavelet_transform = settings.reversible ? 1 : 0;
    info.jpeg2000_compression_parameters = cp;
}

std::string ConversionEngine::output_file_name(const std::string& source_path) const {
    // Automatic names are used only when the start time decoded and the setting asks for them. The
    // name is built from the captured identifiers and the start time's year, day of year, hour,
    // minute and second, and is passed through safe_file_name.
    if (!no_time && settings.auto_file_name) {
        const CodedTimeResult start = convert_coded_time(input_segy.m_dFirstTime);
        const date_time& t = start.time;
        return safe_file_name(captured_expedition_id + "_" + captured_data_type + "_" +
                              captured_instrument_type + "_" + std::to_string(t.year) + "_" +
                              std::to_string(day_of_year(t)) + "_" + std::to_string(t.hour) + "_" +
                              std::to_string(t.minute) + "_" + std::to_string(t.second)) +
               ".jp2";
    }
    // Otherwise the name is the source's stem, with a suffix when envelopes or half waves are
    // stored. Envelope takes precedence when both are set.
    const std::string base = fs::path(source_path).stem().string();
    if (settings.envelope)
        return base + "_envelope.jp2";
    if (settings.half_wave)
        return base + "_halfwave.jp2";
    return base + ".jp2";
}

void ConversionEngine::Set_File_Box(JPEG2000_SEGYFileInfo& info, const std::string& source_path) {
    info.file_name = output_file_name(source_path);
    info.input_byte_order = input_segy.m_bSwap;
    FileContents contents;
    // The segy contents start empty: the file header and trace transcriptions fill them in later.
    contents.file_type = "SEGY Encoded JP2";
    contents.segy_contents = SegyContents{};
    info.input_file_contents = contents;
}

void ConversionEngine::Transcribe_Trace_from_SEGY_to_Packed_Binary(
    const CSegyTrace& trace, const RawRowFormat& format, std::uint16_t sample_interval,
    const PackOptions& options, std::vector<std::int32_t>& row, std::vector<unsigned char>& bytes) {
    // The shift places the trace's samples in the row by its delay at the file's interval. A trace
    // with no data packs zero samples at that shift.
    const std::int64_t shift = format.shift(trace.GetDelay(), sample_interval);
    pack_trace(format, trace.m_pData, trace.m_pData ? trace.GetSamples() : 0, shift, options, row, bytes);
}

bool ConversionEngine::Transcribe_Traces_and_Write_Temps(JPEG2000_SEGYFileInfo& info,
                                                         const fs::path& raw_path) {
    // This needs the compression and file boxes already set: both are dereferenced without a
    // check, as transcibe_segy_file guarantees.
    const JPEG2000CompressionParameters& cp = *info.jpeg2000_compression_parameters;
    SegyContents& sc = *info.input_file_contents->segy_contents;
    // Without a binary file header the interval is 0, and the shift is computed at that interval.
    const std::uint16_t dt =
        sc.binary_file_header ? sc.binary_file_header->sample_interval_in_microseconds : 0;
    RawRowFormat format = RawRowFormat::from(cp);
    // Envelope and half-wave samples are stored as one-sided values; only the plain trace is
    // bipolar.
    format.bipolar = !(settings.envelope || settings.half_wave);
    const PackOptions options{settings.half_wave, settings.exponent};
    // The raw image and the JP2 (at most its rate, or the raw size when lossless) live side by side until
    // the raw image goes; the document takes well under a kilobyte a trace compressed.
    {
        // Worked example: 1000 traces of 2000 samples at 4 bytes give 8e6 raw bytes. The JP2 at
        // 1.6 bits is 4e5 bytes, plus 1024 per trace and 1 MiB of slack, all checked in the raw
        // image's folder.
        const double pixels = static_cast<double>(std::max(input_segy.m_nTraces, 0)) * cp.padded_trace_length;
        const double raw_bytes = pixels * format.bytes_per_sample;
        const double jp2_bytes = std::min(raw_bytes, pixels * cp.number_of_bits_per_sample_in_encoding / 8);
        const double need = raw_bytes + jp2_bytes + 1024.0 * std::max(input_segy.m_nTraces, 0) + (1 << 20);
        if (const status room =
                check_space(raw_path.parent_path().string(), static_cast<std::uintmax_t>(need));
            !room) {
            obs().on_error(m_currentFile, "not converted: it " + room.message());
            return false;
        }
    }
    // Both trace buffers are sized to the file's sample count.
    CSegyTrace current(static_cast<std::int32_t>(input_segy.GetSamples()));
    CSegyTrace reference(static_cast<std::int32_t>(input_segy.GetSamples()));
    // Truncating means a leftover raw image from an earlier run is overwritten, not appended to.
    std::ofstream raw(raw_path, std::ios::binary | std::ios::trunc);
    if (!raw) {
        obs().on_error(raw_path.string(),
                       std::string("cannot create the raw image: ") + std::strerror(errno));
        return false;
    }
    std::vector<std::int32_t> row;
    std::vector<unsigned char> bytes;
    const std::int32_t traces = input_segy.m_nTraces;
    // One header record is allotted per trace before the loop, so each iteration fills slot i.
    sc.binary_trace.assign(static_cast<std::size_t>(std::max(traces, 0)), BinaryTrace{});
    // The prescan read through the file, so reading starts again from the first trace.
    input_segy.Rewind();
    for (std::int32_t i = 0; i < traces; ++i) {
        input_segy.Read(current, -1);
        // Running out of traces before the count from the scan stops the conversion instead of
        // writing a short image.
        if (input_segy.m_bAtEnd) {
            obs().on_error(m_currentFile,
                           "the file ended at trace " + std::to_string(i) + " of " + std::to_string(traces));
            return false;
        }
        Transcribe_Trace_Headers_from_SEGY_to_XML(info, current, reference, sc.binary_trace, i);
        // A trace whose own sample interval differs from the file's can reach past the rows, which are
        // laid out at the file's: its last samples would be lost without a word.
        const std::int64_t shift = format.shift(current.GetDelay(), dt);
        // Only traces carrying data are checked. A negative shift or one whose samples pass the
        // padded row length would lose samples, e.g. a shift of 1990 with 20 samples in a
        // 2000-sample row.
        if (current.m_pData && (shift < 0 || shift + current.GetSamples() > format.padded)) {
            obs().on_error(m_currentFile, "not converted: trace " + std::to_string(i) + " (" +
                                              std::to_string(current.GetSamples()) + " samples from " +
                                              format_general(current.GetDelay()) + " ms) does not fit the " +
                                              std::to_string(format.padded) +
                                              " samples of a row at the file's interval of " +
                                              std::to_string(dt) + " us; its samples would be lost");
            return false;
        }
        Transcribe_Trace_from_SEGY_to_Packed_Binary(current, format, dt, options, row, bytes);
        // Each row's bytes are appended in trace order, so row i of the raw image is trace i.
        raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!raw) {
            obs().on_error(m_currentFile,
                           "cannot write the raw image " + raw_path.string() + ": " + std::strerror(errno));
            return false;
        }
        obs().on_progress(i + 1, traces);
        // Cancellation is checked after each written row; the partial raw image is left for the
        // working folder's cleanup.
        if (cancel_requested())
            return false;
    }
    // The close can fail while flushing buffered bytes, so the stream is checked again after it.
    raw.close();
    if (!raw) {
        obs().on_error(m_currentFile,
                       "cannot write the raw image " + raw_path.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool ConversionEngine::transcibe_segy_file(const std::string& source_path, const fs::path& raw_path) {
    // The source must already be open from scan_source.
    if (!input_segy.bIsOpen())
        return false;
    // The document is built locally and moved into jp2 only when every step succeeds, so a failure
    // leaves the previous document in place.
    JPEG2000_SEGY doc;
    doc.FileInfo = JPEG2000_SEGYFileInfo{};
    JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    // The boxes are filled in this order because the file box's name uses the time state set by
    // the bounding box. Transcribe_Traces_and_Write_Temps then reads the compression and file
    // boxes.
    Set_Bounding_Box(info);
    Set_Comment_Box(info);
    Set_JP2000_Box(info);
    Set_File_Box(info, source_path);
    // The reading options go first: the file header records format code 1 when envelopes are stored.
    if (settings.prefilter)
        input_segy.SetPreFilter(settings.lo_hz, settings.hi_hz, settings.taper_hz);
    input_segy.SetComputeEnvelope(settings.envelope, settings.exponent);
    Transcribe_File_Header_from_SEGY_to_XML(info, input_segy,
                                            [this](const std::string& s) { obs().on_status(s); });
    if (!Transcribe_Traces_and_Write_Temps(info, raw_path))
        return false;
    SegyContents& sc = *info.input_file_contents->segy_contents;
    // The flags record which one-sided form was stored; envelope wins when both are set. The
    // compression box's bipolar flag, set true earlier, is cleared to match.
    if (settings.envelope || settings.half_wave) {
        sc.original_trace_converted_to_envelope = settings.envelope;
        sc.original_trace_converted_to_half_wave = !settings.envelope && settings.half_wave;
        info.jpeg2000_compression_parameters->input_trace_bipolar = false;
    }
    jp2 = std::move(doc);
    // The stored document path is cleared because the new document has not been written anywhere
    // yet.
    m_documentPath.clear();
    return true;
}

namespace {

// Fixed names inside the working folder: the codec programs never see the user's file names.
constexpr const char* kImageName = "image.jp2";
// The thumbnail is a bitmap decoded from the encoded image.
constexpr const char* kThumbnailName = "image.bmp";
// The rejected-energy file is written here first and published under its own name later.
constexpr const char* kNoiseName = "noise.sgy";

} // namespace

bool ConversionEngine::encode_image(const std::string& path, const std::string& work_dir) {
    obs().on_stage(Stage::encoding, path);
    obs().on_progress(0, 1);
    // The options are derived from the finished document, the settings and the level count from
    // Set_JP2000_Box; refused options stop before the encoder runs.
    const auto options = encoder_options(*jp2, settings, kImageName, m_lastLevels);
    if (!options.options) {
        obs().on_error(path, "the encoder would refuse these settings: " + options.error);
        return false;
    }
    const ProcessResult pr =
        run_codec("kdu_compress", codec::to_arguments(*options.options), work_dir,
                  [this](std::int64_t done, std::int64_t total) { obs().on_progress(done, total); });
    // Cancellation is checked both in the process result and in the engine's own flag, which may
    // have been set while the encoder ran.
    if (pr.cancelled || cancel_requested()) {
        obs().on_error(path, "cancelled");
        return false;
    }
    const fs::path made = fs::path(work_dir) / kImageName;
    // Success needs a started process, exit code 0 and the output file. A clean exit without the
    // file gets its own wording.
    if (!pr.started || pr.exit_code != 0 || !fs::exists(made)) {
        std::string why = codec_failure("the encoder", pr);
        if (pr.started && pr.exit_code == 0)
            why += " and wrote no file";
        obs().on_error(path, why);
        return false;
    }
    std::error_code ec;
    // The raw image written by transcribe_stage is no longer needed once the JP2 exists; a failed
    // removal is ignored.
    fs::remove(fs::path(work_dir) / "segy.rawl", ec);
    return true;
}

bool ConversionEngine::append_metadata_box(const std::string& path, const fs::path& image) {
    JPEG2000_Manage box;
    // The metadata goes into the file the encoder just made in the working folder.
    if (!box.open(image.string()) || !box.fix_zero_length_box()) {
        obs().on_error(path, "cannot open the encoded file to add its metadata");
        return false;
    }
    // The box follows the codestream, so the codestream's digests are known when the document is written:
    // the whole codestream's, and its main header's and each tile's, so that a section can be proven too.
    archive_fixity& fixity = *jp2->FileInfo->fixity;
    // When per-tile digests cannot be taken, the codestream is located by reading the file
    // structure and only its byte range is hashed, leaving header and tile digests unset.
    if (const auto digests = digest_codestream(image.string())) {
        fixity.codestream_sha256 = digests->whole;
        fixity.codestream_header_sha256 = digests->header;
        fixity.tile_sha256 = join_digests(digests->tiles);
    } else {
        const auto image_info = read_codestream_info(*box.filestream());
        const auto digest =
            image_info ? sha256_of_file(image.string(), image_info->position, image_info->length).value()
                       : std::nullopt;
        if (!digest) {
            // The file is closed before reporting so it is not left open on this path.
            box.close();
            obs().on_error(path, "the encoded file holds no readable codestream");
            return false;
        }
        fixity.codestream_sha256 = *digest;
    }
    // Asks for the document's digest of itself, computed as its text is written.
    fixity.document_sha256 = std::string();
    box.go_to_end_of_file();
    // errno is cleared so that a value seen afterwards belongs to the write, and it is saved
    // before close can change it.
    errno = 0;
    const bool written = JPEG2000_Manage::write_compressed_xml_box(*jp2, "sxml", *box.filestream());
    // The flush pushes buffered bytes out, so the stream's state reflects the whole write.
    box.filestream()->flush();
    const bool ok = written && box.filestream()->good();
    const int err = errno;
    box.close();
    if (!ok) {
        obs().on_error(path, std::string("cannot write the metadata box") +
                                 (err ? ": " + std::string(std::strerror(err)) : ""));
        return false;
    }
    // Nothing is reported as archived unless it reads back: the document as stored must describe the image.
    if (const status back = check_archive_file(image.string()); !back) {
        obs().on_error(path, "the archive written does not read back: " + back.message());
        return false;
    }
    return true;
}

std::optional<std::string> ConversionEngine::local_source(const std::string& source,
                                                          const std::string& output_dir) {
    // Without a local copy the source is read where it is.
    if (!settings.make_local_copy)
        return source;
    const fs::path target = fs::path(output_dir) / fs::path(source).filename();
    std::error_code ec;
    // An existing file of that name is left alone. The copy setting is turned off on the engine's
    // settings, so later files in the same run are also read from their originals.
    if (fs::exists(target)) {
        obs().on_message("Local file copy already exists : file will be processed from original directory");
        settings.make_local_copy = false;
        return source;
    }
    // copy_options::none fails rather than overwrite; the existence check above handles the usual
    // case first.
    if (fs::copy_file(source, target, fs::copy_options::none, ec))
        return target.string();
    obs().on_error(source, "cannot make a local copy: " + ec.message());
    return std::nullopt;
}

bool ConversionEngine::scan_source(const std::string& path) {
    // The error names the most specific cause: a missing file, then the layout's own error, then a
    // general message.
    if (!input_segy.Open(path)) {
        obs().on_error(
            path,
            !fs::exists(path) ? "does not exist"
            : !input_segy.GetLayout().error.empty()
                ? input_segy.GetLayout().error
                : "cannot be opened as a SEG-Y file (unreadable, too short or an unsupported sample format)");
        return false;
    }
    obs().on_stage(Stage::scanning, path);
    // prescan_current must run before the notes below, which report what it found.
    if (!prescan_current() || cancel_requested()) {
        obs().on_error(path, "cancelled");
        return false;
    }
    note_unusable_samples(path);
    note_spike(path);
    // A sample interval of zero or less leaves Set_JP2000_Box sizing rows from the sample count.
    if (input_segy.GetSampleInterval() <= 0)
        obs().on_note(path, "the sample interval is " + std::to_string(input_segy.GetSampleInterval()) +
                                " microseconds: the samples' times are unknown; the traces are archived as "
                                "they are, and no time window can be cut from the archive");
    for (const std::string& finding : layout_findings(input_segy))
        obs().on_note(path, finding);
    if (input_segy.m_nTraces <= 0) {
        // An empty image is nothing the codec can encode; say what the file holds instead.
        const std::int64_t trace_bytes = input_segy.m_nTraceLength;
        obs().on_error(path, "holds no complete trace: " + std::to_string(input_segy.m_nFileSize) +
                                 " bytes, the traces start at byte " +
                                 std::to_string(input_segy.GetLayout().data_start) + " and end at byte " +
                                 std::to_string(input_segy.GetLayout().data_end) + ", one trace takes " +
                                 std::to_string(trace_bytes) + " bytes");
        return false;
    }
    obs().on_calculated_bits(input_segy.getPrecision());
    // The identifiers are copied only once the scan succeeds, and the naming and comment box use
    // these copies.
    captured_expedition_id = settings.expedition_id;
    captured_instrument_type = settings.instrument_type;
    captured_data_type = settings.data_type;
    return true;
}

std::optional<ConversionEngine::EncodeOutputs>
ConversionEngine::claim_encode_outputs(const std::string& source, const std::string& path,
                                       const std::string& output_dir) {
    // The output name depends on the start time read by the scan, so this must follow scan_source.
    const std::string name = output_file_name(path);
    // The noise file is named from the source's stem, the thumbnail from the output name's stem,
    // e.g. a source a.sgy with output X.jp2 gives a_noise.sgy and X.bmp.
    EncodeOutputs o{fs::path(output_dir) / name,
                    fs::path(output_dir) / (fs::path(source).stem().string() + "_noise.sgy"),
                    fs::path(output_dir) / (fs::path(name).stem().string() + ".bmp")};
    // The image is always claimed; the noise file and thumbnail only when asked for.
    std::vector<fs::path> claimed{o.image};
    if (settings.create_noise_file)
        claimed.push_back(o.noise);
    if (settings.create_thumbnail)
        claimed.push_back(o.thumbnail);
    if (!claim_outputs(claimed, source))
        return std::nullopt;
    return o;
}

bool ConversionEngine::transcribe_stage(const std::string& source, const std::string& path,
                                        const fs::path& raw) {
    obs().on_stage(Stage::transcribing, path);
    if (!transcibe_segy_file(path, raw)) {
        // The stage has said why, unless it was told to stop.
        if (cancel_requested())
            obs().on_error(path, "cancelled");
        return false;
    }
    // The digest is taken of the source as given, not of the local copy. It is stored only after
    // transcibe_segy_file has put the new document in jp2.
    const auto source_digest = sha256_of_file(source);
    if (!source_digest) {
        obs().on_error(path, std::string("cannot be read to take its digest: ") + std::strerror(errno));
        return false;
    }
    // The fixity record is made fresh here and filled further by append_metadata_box.
    jp2->FileInfo->fixity = archive_fixity{};
    jp2->FileInfo->fixity->source_sha256 = *source_digest;
    return true;
}

bool ConversionEngine::make_thumbnail(const std::string& path, const std::string& work_dir) {
    // The reduction is chosen from the image's trace count and row length.
    const auto& cp = *jp2->FileInfo->jpeg2000_compression_parameters;
    // The decoder cannot reduce by more levels than the image was coded with.
    const int n =
        std::min(thumbnail_reduction(jp2->FileInfo->bounding_box->number_of_traces, cp.padded_trace_length),
                 m_lastLevels);
    codec::expand_options thumbnail;
    thumbnail.input_path = kImageName;
    thumbnail.output_path = kThumbnailName;
    thumbnail.reduce = n;
    const ProcessResult t = run_codec("kdu_expand", codec::to_arguments(thumbnail), work_dir);
    // A decoder failure is reported unless it came from cancellation, and the caller goes on
    // without a thumbnail.
    const bool made = t.started && !t.cancelled && t.exit_code == 0;
    if (!made && !cancel_requested())
        obs().on_error(path, "the thumbnail was not made: " + codec_failure("the decoder", t));
    return made;
}

bool ConversionEngine::publish_outputs(const std::string& path, const std::string& work_dir,
                                       const EncodeOutputs& outputs, bool thumbnail, bool noise) {
    const fs::path image = fs::path(work_dir) / kImageName;
    // When digests are wanted, a read failure stops publishing before any file is moved.
    if (digest_outputs) {
        if (!digest_output(image)) {
            obs().on_error(path, "the archive cannot be read back to take its digest");
            return false;
        }
    }
    // Each item carries the state its destination had when claimed.
    std::vector<publish_item> items{{image, outputs.image, claimed_state(outputs.image)}};
    if (thumbnail)
        items.push_back(
            {fs::path(work_dir) / kThumbnailName, outputs.thumbnail, claimed_state(outputs.thumbnail)});
    if (noise)
        items.push_back({fs::path(work_dir) / kNoiseName, outputs.noise, claimed_state(outputs.noise)});
    if (const status published = publish_files(items); !published) {
        obs().on_error(path, published.message());
        // The output digest is dropped on failure so it does not describe files that were not
        // published.
        m_lastOutputDigest.reset();
        return false;
    }
    return true;
}

std::optional<std::string> ConversionEngine::encode_file(const std::string& source,
                                                         const std::string& output_dir) {
    // An empty result means the local copy could not be made, and the error has been reported.
    const std::optional<std::string> opened = local_source(source, output_dir);
    if (!opened)
        return std::nullopt;
    const std::string& path = *opened;
    // Declared first, so it goes last: the reader closes and the copy goes before the working folder.
    const ScopedFolder work = make_work_dir(output_dir);
    // Cleanup closes the reader and removes the local copy on every exit, including the early
    // return when the working folder is missing. Its copy is empty when the original is read in
    // place.
    struct Cleanup {
        std::string copy;
        CSegyFileIn* reader;
        ~Cleanup() {
            reader->Close();
            std::error_code ec;
            if (!copy.empty())
                fs::remove(copy, ec);
        }
    } cleanup{path == source ? std::string() : path, &input_segy};
    if (work.empty()) {
        obs().on_error(output_dir, std::string("cannot create a working folder: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (!scan_source(path))
        return std::nullopt;
    // The names are known once the scan has the start time: claim them before the long work.
    const auto outputs = claim_encode_outputs(source, path, output_dir);
    // The stages run in order and stop at the first failure: claim, transcribe, encode, then add
    // metadata. Each has reported its own error.
    if (!outputs || !transcribe_stage(source, path, fs::path(work.path()) / "segy.rawl") ||
        !encode_image(path, work.path()) || !append_metadata_box(path, fs::path(work.path()) / kImageName))
        return std::nullopt;
    // A missing thumbnail does not fail the file; it is just not published.
    const bool thumbnail = settings.create_thumbnail && make_thumbnail(path, work.path());
    if (cancel_requested()) {
        obs().on_error(path, "cancelled");
        return std::nullopt;
    }
    // The rejected-energy file is made from the archive before either is published, so that both
    // come from this run.
    bool noise = false;
    if (settings.create_noise_file) {
        obs().on_stage(Stage::rejected_energy, path);
        const fs::path kept = fs::path(work.path()) / kNoiseName;
        // The original samples are compared with the archive still in the working folder, and the
        // result is kept under the fixed noise name.
        noise = difference_segy(path, (fs::path(work.path()) / kImageName).string(), output_dir, &kept);
        if (!noise)
            obs().on_error(path, "the rejected-energy file was not written");
    }
    if (cancel_requested()) {
        obs().on_error(path, "cancelled");
        return std::nullopt;
    }
    if (!publish_outputs(path, work.path(), *outputs, thumbnail, noise))
        return std::nullopt;
    // The published image's path is the result.
    return outputs->image.string();
}

std::optional<std::string> ConversionEngine::convert_segy_to_jp2(const std::string& source,
                                                                 const std::string& output_dir) {
    // The per-file results are reset before each conversion, so a failure leaves the outcome as
    // failed with no digest or SNR.
    m_currentFile = source;
    m_lastOutcome = FileOutcome::failed;
    m_lastSkipReason.clear();
    m_lastSnrDb.reset();
    m_lastOutputDigest.reset();
    // encode_file runs through guard_file with the observer and source.
    const auto out = guard_file<std::optional<std::string>>(obs(), source,
                                                            [&] { return encode_file(source, output_dir); });
    if (out) {
        // Only a produced output marks the file converted and reports it done.
        m_lastOutcome = FileOutcome::converted;
        obs().on_file_done(source, *out);
    }
    return out;
}

int ConversionEngine::process_input_files(const std::vector<std::string>& inputs,
                                          const std::string& output_dir) {
    const BatchClaims batch(*this);
    int failed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Cancellation stops the batch before the next file; files already converted stay.
        if (cancel_requested())
            break;
        // Files that are not SEG-Y are noted as skipped and not counted as failures.
        if (std::string why; !isSEGY(inputs[i], &why)) {
            obs().on_note(inputs[i], "skipped: " + why);
            continue;
        }
        // A file counts as failed only if it gave no output and its outcome is still failed.
        if (!convert_segy_to_jp2(inputs[i], output_dir) && m_lastOutcome == FileOutcome::failed)
            ++failed;
    }
    return failed;
}

} // namespace kelpie
