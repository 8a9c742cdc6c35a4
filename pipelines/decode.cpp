// JP2 to SEG-Y: decoding, the selection and the rebuilt SEG-Y file; the rejected-energy file.
#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_info.h"
#include "pipelines/ConversionEngine.h"
#include "pipelines/archive_check.h"
#include "pipelines/header_transcription.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// Minutes since 1970 of a calendar time, seconds dropped.
std::int64_t minutes_of(const date_time& t) {
    using namespace std::chrono;
    const sys_days d = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                      day{static_cast<unsigned>(t.day)}};
    return static_cast<std::int64_t>(d.time_since_epoch().count()) * 1440 + t.hour * 60 + t.minute;
}

// Minutes since 1970 of a trace's recording time (year, day of year, hour, minute).
std::int64_t trace_minutes(const SegyHeaderType& h) {
    using namespace std::chrono;
    const sys_days jan1 = year_month_day{year{h.year}, January, day{1}};
    return (static_cast<std::int64_t>(jan1.time_since_epoch().count()) + h.day - 1) * 1440 + h.hour * 60 +
           h.minute;
}

// Writes inside the working folder and moves the result to its name only when complete, so a failure,
// a signal or a kill never leaves a half-made file under the final name.
struct PendingFile {
    fs::path target;
    fs::path temp;
    PendingFile(const fs::path& t, const std::string& work_dir)
        : target(t), temp(fs::path(work_dir) / "result.part") {}
    ~PendingFile() {
        std::error_code ec;
        fs::remove(temp, ec);
    }
};

// What to say of a file whose document cannot be read: the reason the file cannot be read at all, or
// that it holds no readable document.
std::string no_document(const std::string& jp2_path, const std::optional<std::string>& reason = {}) {
    if (reason)
        return *reason;
    const unrecognised_file why = classify_unrecognised(jp2_path);
    return why.is_neither() ? "holds no readable metadata document" : why.reason;
}

} // namespace

bool ConversionEngine::document_is_current(const std::string& jp2_path) const {
    std::error_code ec;
    const auto time = fs::last_write_time(jp2_path, ec);
    return jp2 && !ec && !m_documentPath.empty() && m_documentPath == jp2_path && m_documentTime == time;
}

const std::optional<JPEG2000_SEGY>& ConversionEngine::load_document(const std::string& jp2_path) {
    // A long line's document takes a while to parse; the same unchanged file is not parsed twice.
    if (document_is_current(jp2_path))
        return jp2;
    std::error_code ec;
    const auto time = fs::last_write_time(jp2_path, ec);
    jp2 = extract_xml_header_class(jp2_path, m_documentSeal);
    m_documentPath = jp2 ? jp2_path : std::string();
    m_documentTime = time;
    return jp2;
}

namespace {

// Whether the archived file's samples have times (a positive sample interval).
bool has_sample_times(const JPEG2000_SEGYFileInfo& info) {
    if (!info.input_file_contents || !info.input_file_contents->segy_contents)
        return false;
    const auto& header = info.input_file_contents->segy_contents->binary_file_header;
    return header && has_time_axis(header->sample_interval_in_microseconds);
}

} // namespace

bool ConversionEngine::UpdateDateTime(const std::string& jp2_path) {
    load_document(jp2_path);
    if (!jp2 || !jp2->FileInfo || !jp2->FileInfo->bounding_box)
        return false;
    const BoundingBox& bb = *jp2->FileInfo->bounding_box;
    TraceSelection& s = settings.selection;
    if (!(bb.starttime == bb.endtime) && has_sample_times(*jp2->FileInfo)) {
        s.time_window_mode = true;
        s.start_time = bb.starttime;
        s.end_time = bb.endtime;
    } else {
        s = whole_file_selection(bb.number_of_traces);
    }
    return true;
}

bool ConversionEngine::dump_raw_from_jp2(const std::string& jp2_path, const fs::path& work_dir,
                                         std::optional<std::pair<std::int64_t, std::int64_t>> traces,
                                         std::int64_t total_traces,
                                         const std::function<void(std::int64_t, std::int64_t)>& tiles_done) {
    obs().on_status("Dumping raw data from  " + jp2_path);
    // The decoder reads the file through a fixed name: quotes, blanks or a leading dash in the user's
    // name never reach its command line.
    std::error_code ec;
    fs::create_symlink(fs::absolute(jp2_path), work_dir / "input.jp2", ec);
    if (ec) {
        obs().on_error(jp2_path, "cannot link the file into the working folder: " + ec.message());
        return false;
    }
    codec::expand_options decoding;
    decoding.input_path = "input.jp2";
    decoding.output_path = "exp.rawl";
    decoding.rotate_degrees = 90;
    decoding.precise = true;
    if (traces && total_traces > 0) {
        // Traces are the image's columns. The region is given in fractions, written exactly, so that the
        // decoder rounds them back to exactly these columns.
        decoding.region = std::array<double, 4>{
            0.0, static_cast<double>(traces->first) / static_cast<double>(total_traces), 1.0,
            static_cast<double>(traces->second) / static_cast<double>(total_traces)};
    }
    decoding.flush_tiles = static_cast<bool>(tiles_done);
    const std::vector<std::string> arguments = codec::to_arguments(decoding);
    // The decoder's tiles fill the first half of the stage's progress, the SEG-Y traces the second.
    obs().on_progress(0, 2);
    const ProcessResult pr = run_codec(
        "kdu_expand", arguments, work_dir.string(),
        tiles_done ? tiles_done
                   : [this](std::int64_t done, std::int64_t total) { obs().on_progress(done, 2 * total); });
    if (pr.cancelled)
        return false;
    if (!pr.started) {
        obs().on_error(jp2_path, pr.error);
        return false;
    }
    if (pr.exit_code != 0 || !fs::exists(work_dir / "exp.rawl")) {
        obs().on_message("Couldn't find the decompressed image file");
        obs().on_status("Couldn't find the decompressed image file");
        obs().on_error(jp2_path, codec_failure("the decoder", pr));
        return false;
    }
    obs().on_status("Decompressed image file");
    return true;
}

void ConversionEngine::ChosenTraces::add(std::int64_t trace) {
    if (count++ == 0)
        first = trace;
    in_span.resize(static_cast<std::size_t>(trace - first + 1), 0);
    in_span.back() = 1;
}

bool ConversionEngine::ChosenTraces::has(std::int64_t trace) const {
    return trace >= first && trace <= last() && in_span[static_cast<std::size_t>(trace - first)];
}

namespace {

// Whether a selection takes a trace, from its number and its header entry (with entry 0 under it).
document_reader::entry_chooser chooser(const TraceSelection& s) {
    if (!s.time_window_mode)
        return [first = s.start_trace, last = s.end_trace](std::int64_t trace, const BinaryTrace&,
                                                           const BinaryTrace&) {
            return first <= trace && trace <= last;
        };
    auto header = std::make_shared<CSegyTrace>(0);
    return [header, tmin = minutes_of(s.start_time), tmax = minutes_of(s.end_time)](
               std::int64_t trace, const BinaryTrace& first, const BinaryTrace& entry) {
        Transcribe_Trace_Entry(*header, first, trace == 0 ? nullptr : &entry);
        const std::int64_t t = trace_minutes(*header->m_pHeader);
        return tmin <= t && t <= tmax;
    };
}

} // namespace

ConversionEngine::ChosenTraces ConversionEngine::chosen_traces(const JPEG2000_SEGY& doc,
                                                               const TraceSelection& s) {
    const JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    const std::int64_t traces = info.bounding_box->number_of_traces;
    ChosenTraces chosen;
    if (s.time_window_mode && info.bounding_box->starttime == info.bounding_box->endtime)
        return chosen; // no times: no trace lies in any window
    const SegyContents& segy = *info.input_file_contents->segy_contents;
    if (segy.section) {
        // Read for this selection: the document kept just the traces it takes.
        for (const std::int64_t trace : segy.section->traces)
            if (trace < traces)
                chosen.add(trace);
        return chosen;
    }
    const auto takes = chooser(s);
    for (std::int64_t i = 0; i < traces; ++i)
        if (takes(i, segy.binary_trace.front(), segy.binary_trace[static_cast<std::size_t>(i)]))
            chosen.add(i);
    return chosen;
}

bool ConversionEngine::convert_jp2_to_sgy(const std::string& jp2_path, const std::string& output_path) {
    return convert_jp2_to_sgy(jp2_path, output_path, settings.selection);
}

bool ConversionEngine::convert_jp2_to_sgy(const std::string& jp2_path, const std::string& output_path,
                                          const TraceSelection& selection) {
    m_currentFile = jp2_path;
    m_lastOutcome = FileOutcome::failed;
    m_lastSkipReason.clear();
    const bool ok =
        guard_file<bool>(obs(), jp2_path, [&] { return decode_file(jp2_path, output_path, selection); });
    if (ok) {
        m_lastOutcome = FileOutcome::converted;
        obs().on_file_done(jp2_path, output_path);
    }
    return ok;
}

bool ConversionEngine::load_checked_document(const std::string& jp2_path, const TraceSelection& s) {
    if (!document_is_current(jp2_path)) {
        section_document read = read_archive_section(jp2_path, chooser(s));
        if (!read.document) {
            obs().on_error(jp2_path, no_document(jp2_path, read.reason));
            return false;
        }
        // It lacks entries: kept for this conversion and what reports on it, never taken for the whole.
        jp2 = std::move(read.document);
        m_documentSeal = read.seal;
        m_documentPath.clear();
        return document_sealed(jp2_path);
    }
    if (!jp2) {
        obs().on_error(jp2_path, no_document(jp2_path));
        return false;
    }
    // The document is trusted only where it agrees with the image that is really there.
    if (const status trusted = check_archive_file(jp2_path, &*jp2); !trusted) {
        obs().on_error(jp2_path, trusted.message());
        return false;
    }
    return document_sealed(jp2_path);
}

bool ConversionEngine::document_sealed(const std::string& jp2_path) {
    // A header value changed in the document would be written into the rebuilt file as if archived.
    if (const status sealed = seal_failure(m_documentSeal); !sealed) {
        obs().on_error(jp2_path, sealed.message());
        return false;
    }
    if (m_documentSeal == seal_state::absent)
        obs().on_note(jp2_path, "no digest of the metadata document recorded (an archive written before such "
                                "digests): the headers were not checked");
    return true;
}

bool ConversionEngine::room_to_decode(const std::string& jp2_path, const std::string& work_dir,
                                      const ChosenTraces& chosen) {
    // The decoded rows and the SEG-Y file (at most four bytes a sample) side by side.
    const RawRowFormat format = RawRowFormat::from(*jp2->FileInfo->jpeg2000_compression_parameters);
    const auto row_bytes = static_cast<double>(format.row_bytes());
    const double trace_bytes = 240.0 + 4.0 * static_cast<double>(format.padded);
    const double need = static_cast<double>(chosen.span()) * row_bytes +
                        static_cast<double>(chosen.count) * trace_bytes + (1 << 20);
    if (const status room = check_space(work_dir, static_cast<std::uintmax_t>(need)); !room) {
        obs().on_error(jp2_path, "not converted: it " + room.message());
        return false;
    }
    return true;
}

class ConversionEngine::RebuiltSegy {
  public:
    RebuiltSegy(ConversionEngine& engine, const std::string& jp2_path, const std::string& output_path,
                const ChosenTraces& chosen)
        : m_engine(engine), m_jp2Path(jp2_path), m_outputPath(output_path), m_chosen(chosen),
          m_info(*engine.jp2->FileInfo),
          m_format(RawRowFormat::from(*m_info.jpeg2000_compression_parameters)),
          m_trace(static_cast<std::int32_t>(
              m_info.input_file_contents->segy_contents->binary_trace.front().number_of_samples_in_trace)) {}
    ~RebuiltSegy() {
        if (m_raw >= 0)
            ::close(m_raw);
    }
    RebuiltSegy(const RebuiltSegy&) = delete;
    RebuiltSegy& operator=(const RebuiltSegy&) = delete;

    // Opens the decoded rows and creates the file with its file header.
    bool open(const fs::path& raw_path, const fs::path& target) {
        m_raw = ::open(raw_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_raw < 0) {
            m_engine.obs().on_error(m_jp2Path,
                                    "the decoded image cannot be read: " + std::string(std::strerror(errno)));
            return false;
        }
        m_out.m_bSwap = m_info.input_byte_order;
        if (!m_out.Open(target.string())) {
            m_engine.obs().on_error(m_outputPath, std::string("cannot be created: ") + std::strerror(errno));
            return false;
        }
        Transcribe_File_Header(m_out, *m_engine.jp2,
                               [this](const std::string& m) { m_engine.obs().on_status(m); });
        m_out.WriteHeader();
        return true;
    }

    // Writes the chosen traces among the span's rows up to `rows`, calling `progress` after each block.
    // Every row must be there whole: a decoder that announced rows it had not written, or ended with
    // its image cut short, is an error, never zeros. Each block's checksum is kept, so that rows taken
    // while the decoder was still at work can be checked against what it left in the end. False on a
    // read error (reported) or a cancel.
    bool take_rows(std::int64_t rows, bool final, const std::function<void()>& progress) {
        const auto row_bytes = static_cast<std::int64_t>(m_format.row_bytes());
        // Rows are aligned at the file's sample interval, as the padded length counts it, whatever a
        // trace header says.
        const std::int64_t dt =
            m_info.input_file_contents->segy_contents->binary_file_header->sample_interval_in_microseconds;
        rows = std::min(rows, m_chosen.span());
        while (m_next < rows) {
            // Several rows a read: few calls for short traces.
            const std::int64_t n = std::clamp<std::int64_t>(
                (std::int64_t{4} << 20) / std::max<std::int64_t>(row_bytes, 1), 1, rows - m_next);
            m_block.resize(static_cast<std::size_t>(n * row_bytes));
            const std::int64_t got = read_at(m_next * row_bytes);
            if (got < 0) {
                m_engine.obs().on_error(m_jp2Path, "the decoded image cannot be read: " +
                                                       std::string(std::strerror(errno)));
                return false;
            }
            if (got < n * row_bytes) {
                m_engine.obs().on_error(m_jp2Path, final ? "the decoder's image is cut short"
                                                         : "the decoder announced rows it had not written");
                return false;
            }
            m_blocks.push_back({m_next, n, block_checksum(m_block)});
            for (std::int64_t k = 0; k < n; ++k, ++m_next) {
                const std::int64_t i = m_chosen.first + m_next;
                if (!m_chosen.has(i))
                    continue;
                const std::int64_t at = k * row_bytes;
                Transcribe_Trace_Header_from_XML_to_SEGY(m_trace, static_cast<std::int32_t>(i),
                                                         *m_engine.jp2);
                SegyHeaderType& h = *m_trace.m_pHeader;
                m_out.SetSamples(static_cast<std::int16_t>(h.samples));
                if (h.samples != m_trace.GetSamples())
                    m_trace.ReAllocate();
                unpack_trace(m_format, m_block.data() + at, row_bytes, m_format.shift(h.delay, dt),
                             m_engine.settings.reverse_amplitudes, m_trace.m_pData, m_trace.GetSamples());
                m_out.Write(m_trace);
            }
            progress();
            if (m_engine.cancel_requested())
                return false;
        }
        return true;
    }

    std::int64_t rows_taken() const { return m_next; }
    std::size_t row_bytes() const { return m_format.row_bytes(); }

    // Whether the rows taken so far are still what the raw file holds: a decoder that announced a tile
    // before its rows were really written would have let stale bytes (zeros) be taken.
    bool rows_unchanged() {
        const auto row_bytes = static_cast<std::int64_t>(m_format.row_bytes());
        for (const block& b : m_blocks) {
            m_block.resize(static_cast<std::size_t>(b.rows * row_bytes));
            if (read_at(b.first_row * row_bytes) != b.rows * row_bytes || block_checksum(m_block) != b.sum)
                return false;
        }
        return true;
    }

    // Whether the rows read are those of the file now at `raw_path` (a decoder that put another file in
    // its place would have left them unread).
    bool reads(const fs::path& raw_path) const {
        struct stat open_file {
        }, named{};
        return ::fstat(m_raw, &open_file) == 0 && ::stat(raw_path.c_str(), &named) == 0 &&
               open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
    }

    // Completes the file; the number of traces written, nothing on failure (reported).
    std::optional<std::int64_t> finish() {
        // A section holds fewer traces than its source: a header that counts them says so.
        if (std::int64_t{m_out.m_nTraces} != std::int64_t{m_info.bounding_box->number_of_traces})
            m_out.UpdateDeclaredTraceCount();
        errno = 0;
        m_out.WriteTrailer();
        m_out.Close();
        if (m_out.m_file.Fail()) {
            const int err = errno;
            m_engine.obs().on_error(m_outputPath, std::string("cannot be written") +
                                                      (err ? ": " + std::string(std::strerror(err)) : ""));
            return std::nullopt;
        }
        return m_out.m_nTraces;
    }

  private:
    // Fills m_block from `offset` as far as the file goes; the bytes read, -1 on error.
    std::int64_t read_at(std::int64_t offset) {
        std::size_t done = 0;
        while (done < m_block.size()) {
            const ssize_t r = ::pread(m_raw, m_block.data() + done, m_block.size() - done,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return -1;
            if (r == 0)
                break;
            done += static_cast<std::size_t>(r);
        }
        return static_cast<std::int64_t>(done);
    }

    ConversionEngine& m_engine;
    const std::string& m_jp2Path;
    const std::string& m_outputPath;
    const ChosenTraces& m_chosen;
    const JPEG2000_SEGYFileInfo& m_info;
    const RawRowFormat m_format;
    CSegyTrace m_trace;
    CSegyFileOut m_out;
    // A 64-bit checksum of a block of rows; only a change between two reads of one file has to show.
    static std::uint64_t block_checksum(const std::vector<unsigned char>& bytes) {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            h = (h ^ w) * 0x100000001B3ULL;
            h ^= h >> 29;
        }
        for (; i < bytes.size(); ++i)
            h = (h ^ bytes[i]) * 0x100000001B3ULL;
        return h;
    }
    struct block {
        std::int64_t first_row, rows;
        std::uint64_t sum;
    };

    int m_raw = -1;
    std::vector<unsigned char> m_block;
    std::vector<block> m_blocks; // every block taken, in order
    std::int64_t m_next = 0;     // rows of the span taken so far
};

bool ConversionEngine::reads_back(const std::string& jp2_path, const fs::path& rebuilt, std::int64_t traces) {
    // What is reported as rebuilt must read back: a forged file header can describe a layout
    // (extended headers, a first-trace offset, trailers) that the traces written do not have.
    CSegyFileIn back;
    CSegyTrace read_back;
    bool readable = back.Open(rebuilt.string());
    if (readable) {
        back.Read(read_back, 0);
        readable = !back.m_bAtEnd && (!back.m_bConstantLength || back.m_nTraces == traces);
    }
    if (!readable)
        obs().on_error(jp2_path, "the rebuilt SEG-Y file does not read back as the " +
                                     std::to_string(traces) +
                                     " traces written: its metadata document describes another file layout");
    return readable;
}

bool ConversionEngine::decode_file(const std::string& jp2_path, const std::string& output_path,
                                   const TraceSelection& s) {
    if (s.time_window_mode && !(minutes_of(s.start_time) < minutes_of(s.end_time))) {
        obs().on_message(" Check Time Windows");
        return false;
    }
    if (!load_checked_document(jp2_path, s))
        return false;
    if (s.time_window_mode && !has_sample_times(*jp2->FileInfo)) {
        obs().on_error(jp2_path,
                       "no time window can be cut: the sample interval of its source is not positive, "
                       "so its times are unknown; choose its traces by number");
        return false;
    }
    const ChosenTraces chosen = chosen_traces(*jp2, s);
    if (chosen.count == 0) {
        const BoundingBox& bb = *jp2->FileInfo->bounding_box;
        std::string holds =
            "the file holds traces 0 to " + std::to_string(std::int64_t{bb.number_of_traces} - 1);
        holds += bb.starttime == bb.endtime ? " without recording times"
                                            : ", recorded from " + format_report_time(bb.starttime) + " to " +
                                                  format_report_time(bb.endtime);
        obs().on_error(jp2_path, "the selection holds no traces: " + holds);
        return false;
    }
    // The coded data is trusted only where its recorded digests prove it: all of it for a whole decode,
    // the main header and the tiles a section lies in otherwise.
    const std::int64_t all_traces = jp2->FileInfo->bounding_box->number_of_traces;
    const auto& fixity = jp2->FileInfo->fixity;
    const fixity_finding proof = check_codestream_fixity(
        jp2_path, fixity ? &*fixity : nullptr,
        chosen.span() == all_traces ? std::nullopt : std::optional(std::pair(chosen.first, chosen.span())));
    if (proof.failure) {
        obs().on_error(jp2_path, *proof.failure);
        return false;
    }
    if (proof.note)
        obs().on_note(jp2_path, *proof.note);
    if (!claim_outputs({fs::path(output_path)}, jp2_path))
        return false;

    const fs::path out_dir = fs::absolute(output_path).parent_path();
    const ScopedFolder work = make_work_dir(out_dir.string());
    if (work.empty()) {
        obs().on_error(output_path, std::string("cannot create a working folder: ") + std::strerror(errno));
        return false;
    }
    // Only the columns from the first to the last chosen trace are decoded.
    const std::int64_t image_traces = jp2->FileInfo->bounding_box->number_of_traces;
    if (!room_to_decode(jp2_path, work.path(), chosen))
        return false;
    PendingFile pending(output_path, work.path());
    const fs::path raw = fs::path(work.path()) / "exp.rawl";
    std::optional<RebuiltSegy> rebuilt;
    rebuilt.emplace(*this, jp2_path, output_path, chosen);
    const bool whole = chosen.span() == image_traces;
    // A whole image coded in tiles of whole traces arrives tile by tile: the traces of each tile are
    // written while the decoder works on the next.
    const auto image = whole ? read_codestream_info(jp2_path) : std::nullopt;
    const std::int64_t tile_columns = image ? image->tile_columns : 0;
    const bool following = tile_columns > 0 && tile_columns < image_traces;
    bool failed = false;
    std::int64_t tiles = 0, tiles_total = 1;
    const auto report = [&] {
        obs().on_progress(tiles * chosen.span() / tiles_total + rebuilt->rows_taken(), 2 * chosen.span());
    };
    const auto on_tile = [&](std::int64_t done, std::int64_t total) {
        tiles = done;
        tiles_total = std::max<std::int64_t>(total, 1);
        if (!failed && !rebuilt->take_rows(std::min(done * tile_columns, image_traces), false, report)) {
            failed = true;
            m_abortCodec = true; // nothing more is wanted from the decoder
        }
        report();
    };
    // The file the decoder fills in place is there before it announces its first tile.
    if (following && (std::ofstream(raw, std::ios::binary).fail() || !rebuilt->open(raw, pending.temp)))
        return false;
    const bool decoded = dump_raw_from_jp2(
        jp2_path, work.path(), whole ? std::nullopt : std::optional(std::pair(chosen.first, chosen.span())),
        image_traces, following ? std::function<void(std::int64_t, std::int64_t)>(on_tile) : nullptr);
    m_abortCodec = false;
    if (!decoded || failed) {
        if (failed && cancel_requested())
            obs().on_error(jp2_path, "cancelled");
        return false;
    }
    // The decoder's image must be whole before anything of it is trusted.
    const std::int64_t expected = chosen.span() * static_cast<std::int64_t>(rebuilt->row_bytes());
    std::error_code ec;
    const std::int64_t got = static_cast<std::int64_t>(fs::file_size(raw, ec));
    if (ec || got < expected) {
        obs().on_error(jp2_path, "the decoder's image is cut short: " + std::to_string(ec ? 0 : got) +
                                     " bytes of " + std::to_string(expected));
        return false;
    }
    if (!following && !rebuilt->open(raw, pending.temp))
        return false;
    if (following && !rebuilt->reads(raw)) {
        obs().on_error(jp2_path, "the decoder did not write its image in place");
        return false;
    }
    if (following && !rebuilt->rows_unchanged()) {
        // Rows were taken before the decoder had really written them: the traces are written again
        // from its finished image.
        obs().on_note(jp2_path, "the decoder announced tiles before writing them; the traces were "
                                "written again from its finished image");
        rebuilt.reset();
        rebuilt.emplace(*this, jp2_path, output_path, chosen);
        if (!rebuilt->open(raw, pending.temp))
            return false;
    }
    tiles = tiles_total;
    if (!rebuilt->take_rows(chosen.span(), true, report)) {
        if (cancel_requested())
            obs().on_error(jp2_path, "cancelled");
        return false;
    }
    report();
    const auto written = rebuilt->finish();
    if (!written || !reads_back(jp2_path, pending.temp, *written))
        return false;
    return publish_one(output_path, pending.temp, pending.target, true);
}

int ConversionEngine::Convert_Chosen_JP2_to_SEGY(const std::vector<std::string>& jp2_paths,
                                                 const std::string& output_dir) {
    const BatchClaims batch(*this);
    int failed = 0;
    for (const std::string& path : jp2_paths) {
        if (cancel_requested())
            break;
        m_lastOutcome = FileOutcome::failed;
        m_lastSkipReason.clear();
        if (!UpdateDateTime(path)) {
            obs().on_error(path, no_document(path));
            ++failed;
            continue;
        }
        const fs::path out = fs::path(output_dir) / (fs::path(path).stem().string() + "_jp2.sgy");
        obs().on_stage(Stage::decoding, path);
        // A batch converts every trace, whatever the time stamps say.
        const TraceSelection whole = whole_file_selection(jp2->FileInfo->bounding_box->number_of_traces);
        if (!convert_jp2_to_sgy(path, out.string(), whole) && m_lastOutcome == FileOutcome::failed)
            ++failed;
    }
    return failed;
}

bool ConversionEngine::generate_difference_segy(const std::string& source_path, const std::string& jp2_path,
                                                const std::string& output_dir) {
    return difference_segy(source_path, jp2_path, output_dir, nullptr);
}

bool ConversionEngine::difference_segy(const std::string& source_path, const std::string& jp2_path,
                                       const std::string& output_dir, const fs::path* keep) {
    // The whole new file is decoded, whatever the window's selection.
    if (!load_document(jp2_path) || !jp2->FileInfo || !jp2->FileInfo->bounding_box)
        return false;
    const TraceSelection whole = whole_file_selection(jp2->FileInfo->bounding_box->number_of_traces);
    const ScopedFolder work = make_work_dir(output_dir);
    const fs::path compressed = fs::path(work.path()) / "compressed.sgy";
    // The decoded file is a temporary: no digest of it is wanted.
    struct no_digest {
        bool& flag;
        bool saved = std::exchange(flag, false);
        ~no_digest() { flag = saved; }
    } quiet{digest_outputs};
    if (work.empty() || !decode_file(jp2_path, compressed.string(), whole))
        return false;

    CSegyFileIn a;
    if (settings.envelope)
        a.SetComputeEnvelope(true, settings.exponent);
    if (settings.prefilter)
        a.SetPreFilter(settings.spectra_lo_hz, settings.spectra_hi_hz, settings.spectra_taper_hz);
    CSegyFileIn b;
    if (!a.Open(source_path) || !b.Open(compressed.string())) {
        obs().on_error(source_path, "cannot reopen the source or the decoded file");
        return false;
    }
    a.PreScan(settings.prefilter, 1.0);
    a.Rewind();
    b.PreScan();
    b.Rewind();
    if (a.GetSamples() != b.GetSamples()) {
        obs().on_error(source_path, "the decoded file has " + std::to_string(b.GetSamples()) +
                                        " samples per trace, the source " + std::to_string(a.GetSamples()));
        return false;
    }
    const fs::path target = fs::path(output_dir) / (fs::path(source_path).stem().string() + "_noise.sgy");
    PendingFile pending(target, work.path());
    const auto snr = write_difference(source_path, a, b, pending.temp, target);
    if (!snr)
        return false;
    if (keep) {
        std::error_code ec;
        fs::rename(pending.temp, *keep, ec);
        if (ec) {
            obs().on_error(target.string(), "cannot be written: " + ec.message());
            return false;
        }
    } else if (!publish_one(target.string(), pending.temp, target, false)) {
        return false;
    }
    m_lastSnrDb = *snr;
    return true;
}

std::optional<double> ConversionEngine::write_difference(const std::string& source_path, CSegyFileIn& a,
                                                         CSegyFileIn& b, const fs::path& temp,
                                                         const fs::path& target) {
    // A new writer: big-endian with ASCII text, whatever the source's order and code. The file header is
    // the source reader's record, whose text is ASCII already.
    CSegyFileOut out;
    // Revision 2 files keep their own order: their wider fields, additional trace headers and trailer
    // travel as the file's bytes, which only the source's order reads right.
    if (a.GetLayout().revision >= 2)
        out.m_bSwap = a.m_bSwap;
    if (!out.Open(temp.string())) {
        obs().on_error(target.string(), "cannot be created");
        return std::nullopt;
    }
    std::memcpy(out.m_pTapeHeader.get(), a.m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    // Extended textual headers go along (in ASCII too), so the traces stay where the header says they are.
    if (a.ExtendedTextBytes() > 0) {
        const std::vector<unsigned char> text = a.TextHeaderBytes();
        if (std::ssize(text) != kTextHeaderBytes + a.ExtendedTextBytes()) {
            obs().on_error(source_path, "its extended textual headers cannot be read again");
            return std::nullopt;
        }
        out.m_extendedText.assign(text.begin() + kTextHeaderBytes, text.end());
        if (a.m_bEBCDIC)
            EBCDIC_to_ASCII(static_cast<std::int32_t>(out.m_extendedText.size()), out.m_extendedText.data());
    }
    out.SetSamples(static_cast<std::int16_t>(a.GetSamples()));
    out.SetSampleInterval(a.GetSampleInterval());
    out.WriteHeader();
    CSegyTrace ta, tb;
    double signal = 0.0, noise = 0.0;
    for (std::int32_t i = 0; i < a.m_nTraces; ++i) {
        a.Read(ta, -1);
        b.Read(tb, -1);
        if (a.m_bAtEnd || b.m_bAtEnd) {
            obs().on_error(source_path, "the decoded file ended at trace " + std::to_string(i));
            return std::nullopt;
        }
        const std::uint32_t n = std::min(ta.GetSamples(), tb.GetSamples());
        for (std::uint32_t j = 0; j < n; ++j) {
            signal += ta[j] * ta[j];
            ta[j] -= tb[j];
            noise += ta[j] * ta[j];
        }
        out.Write(ta);
    }
    // Trailer stanzas go along unchanged, like the extended textual headers.
    out.m_trailer = a.TrailerBytes();
    if (a.GetLayout().data_end > 0 &&
        std::ssize(out.m_trailer) != std::max<std::int64_t>(a.m_nFileSize - a.GetLayout().data_end, 0)) {
        obs().on_error(source_path, "its trailer stanzas cannot be read again");
        return std::nullopt;
    }
    errno = 0;
    out.WriteTrailer();
    out.Close();
    if (out.m_file.Fail()) {
        const int err = errno;
        obs().on_error(target.string(),
                       std::string("cannot be written: ") + (err ? std::strerror(err) : "write error"));
        return std::nullopt;
    }
    return snr_db(signal, noise);
}

} // namespace kelpie
