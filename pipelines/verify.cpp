/*
 * Checks a JP2 archive from its structure down to its decoded samples. verify_archive first tests
 * the file, its box layout, codestream and metadata document, returning at the first of these that
 * fails. It then checks the recorded codestream, document and source digests. Next it decodes the
 * archive with ConversionEngine into a scoped working folder. When a source is given,
 * compare_segy_files compares the rebuilt SEG-Y with it byte by byte and sample by sample, and
 * judge_samples holds the errors to lossless_bound and to the caller's limits. From the digest
 * checks onward, failures and notes collect in one archive_verification, which passes only when no
 * failure was added.
 */
#include "pipelines/verify.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_info.h"
#include "jp2/document_seal.h"
#include "jp2/sha256.h"
#include "jp2/stream_util.h"
#include "pipelines/ConversionEngine.h"
#include "pipelines/archive_check.h"
#include "pipelines/header_transcription.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <span>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// In big-endian order p[0] is the high byte; otherwise it is the low byte.
std::uint16_t field16(const unsigned char* p, bool big) {
    return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
               : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Binary header bytes (counted from 1) a rebuild may change: traces per ensemble, the sample interval and
// counts a read fills or repairs, fold and sorting code 0 -> 1, and the format code of envelope data.
bool replaceable_binary_byte(std::size_t pos, bool envelope) {
    // pos counts from the start of the file, textual header included, as the caller passes the
    // index within the binary header plus kTextHeaderBytes + 1.
    return (pos >= 3213 && pos <= 3214) || (pos >= 3217 && pos <= 3224) || (pos >= 3227 && pos <= 3230) ||
           (envelope && pos >= 3225 && pos <= 3226);
}

// Trace header bytes (counted from 1): identification code and coordinate units 0 -> 1, and the sample count
// and interval a read repairs.
bool replaceable_trace_byte(std::size_t pos, const unsigned char* source_header, bool big) {
    // Maps either byte of a two-byte field to the field's first byte. For example, both 29 and 30
    // give 29.
    const std::size_t field = pos - ((pos - 1) % 2);
    // These two fields may differ only where the source held 0.
    if (field == 29 || field == 89)
        return field16(source_header + field - 1, big) == 0;
    // The fields at 115 and 117 may differ in any trace.
    return field == 115 || field == 117;
}

// Replaceable differences are only counted. Only the first other difference is recorded as text,
// because the post-increment tests the count from before it.
struct byte_counter {
    segy_comparison& c;
    void differ(bool replaceable, const std::string& where) {
        if (replaceable) {
            ++c.replaced_bytes;
            return;
        }
        if (c.differing_bytes++ == 0)
            c.first_difference = where;
    }
};

// Textual header bytes (the 3200-byte one and any extended ones): a code the EBCDIC tables do not keep and a
// line of zero bytes only (which comes back as "C" and its index) are documented replacements.
void compare_text(std::span<const unsigned char> a, std::span<const unsigned char> b, bool ebcdic,
                  byte_counter& count) {
    constexpr auto kLine = static_cast<std::size_t>(kTextLineBytes);
    // The header is split into lines of kTextLineBytes; the last line may be shorter.
    for (std::size_t line = 0; line * kLine < a.size(); ++line) {
        const std::size_t start = line * kLine, end = std::min(a.size(), start + kLine);
        // Whether a line is all zero is judged from the source bytes only.
        const bool zero_line =
            std::all_of(a.begin() + static_cast<long>(start), a.begin() + static_cast<long>(end),
                        [](unsigned char ch) { return ch == 0; });
        for (std::size_t i = start; i < end; ++i) {
            // A byte missing from the rebuilt text, because it is shorter, counts as a difference.
            if (i < b.size() && b[i] == a[i])
                continue;
            count.differ(zero_line || !text_byte_survives(a[i], ebcdic),
                         "textual header byte " + std::to_string(i + 1));
        }
    }
}

// Returns fewer than n bytes when the file is short, keeping what gcount reports. clear() first
// lets a stream already at EOF seek again. A negative n gives an empty vector.
std::vector<char> read_range(std::ifstream& in, std::int64_t at, std::int64_t n) {
    std::vector<char> out(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    in.clear();
    if (!in.seekg(at) || !in.read(out.data(), static_cast<std::streamsize>(out.size())))
        out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

} // namespace

// Compares in a fixed order: trace count, main textual header, binary header, extended textual
// headers, then each trace's header and samples. Any error returns at once with the counts
// gathered so far.
segy_comparison compare_segy_files(const std::string& source, const std::string& rebuilt, bool ebcdic,
                                   bool envelope) {
    segy_comparison c;
    CSegyFileIn a, b;
    if (!a.Open(source)) {
        c.error = "the source cannot be opened as SEG-Y";
        return c;
    }
    if (!b.Open(rebuilt)) {
        c.error = "the decoded file cannot be opened as SEG-Y";
        return c;
    }
    if (a.m_nTraces != b.m_nTraces) {
        c.error = "the decoded file has " + std::to_string(b.m_nTraces) + " traces, the source " +
                  std::to_string(a.m_nTraces);
        return c;
    }
    std::ifstream fa(source, std::ios::binary), fb(rebuilt, std::ios::binary);
    byte_counter count{c};
    // Textual headers, then the binary header.
    const std::vector<unsigned char> text_a = a.TextHeaderBytes(), text_b = b.TextHeaderBytes();
    const auto main_text = [](const std::vector<unsigned char>& text) {
        return std::span(text).first(std::min<std::size_t>(text.size(), kTextHeaderBytes));
    };
    const auto extended_text = [](const std::vector<unsigned char>& text) {
        return std::span(text).subspan(std::min<std::size_t>(text.size(), kTextHeaderBytes));
    };
    compare_text(main_text(text_a), main_text(text_b), ebcdic, count);
    // The binary header is read from the raw files rather than through the readers, so every
    // stored byte is compared.
    const auto ha = read_range(fa, kTextHeaderBytes, kBinaryHeaderBytes);
    const auto hb = read_range(fb, kTextHeaderBytes, kBinaryHeaderBytes);
    // Walks the source's bytes; each one absent from or unequal in the rebuilt header is counted.
    for (std::size_t i = 0; i < ha.size(); ++i)
        if (i >= hb.size() || ha[i] != hb[i])
            count.differ(replaceable_binary_byte(i + kTextHeaderBytes + 1, envelope),
                         "binary header byte " + std::to_string(i + kTextHeaderBytes + 1));
    // Extended headers of different lengths count as one non-replaceable difference and are not
    // compared byte by byte.
    if (a.ExtendedTextBytes() != b.ExtendedTextBytes())
        count.differ(false, "the extended textual headers (" + std::to_string(a.ExtendedTextBytes()) +
                                " bytes in the source, " + std::to_string(b.ExtendedTextBytes()) +
                                " decoded)");
    else if (a.ExtendedTextBytes() > 0)
        compare_text(extended_text(text_a), extended_text(text_b), ebcdic, count);

    CSegyTrace ta, tb;
    double signal = 0.0, noise = 0.0;
    std::array<char, kTraceHeaderBytes> ra{}, rb{};
    for (std::int32_t t = 0; t < a.m_nTraces; ++t) {
        fa.clear();
        fb.clear();
        // Each file is positioned with its own data start and trace length, so the two layouts may
        // differ.
        fa.seekg(a.GetLayout().data_start + t * a.m_nTraceLength);
        fb.seekg(b.GetLayout().data_start + t * b.m_nTraceLength);
        if (!fa.read(ra.data(), ra.size()) || !fb.read(rb.data(), rb.size())) {
            c.error = "trace " + std::to_string(t) + " header cannot be read";
            return c;
        }
        for (std::size_t i = 0; i < ra.size(); ++i)
            if (ra[i] != rb[i])
                count.differ(replaceable_trace_byte(i + 1, reinterpret_cast<const unsigned char*>(ra.data()),
                                                    a.m_bSwap),
                             "trace " + std::to_string(t) + " header byte " + std::to_string(i + 1));
        a.Read(ta, -1);
        b.Read(tb, -1);
        // A trace missing from either file, or a different sample count, ends the comparison.
        if (a.m_bAtEnd || b.m_bAtEnd || ta.GetSamples() != tb.GetSamples()) {
            c.error = "trace " + std::to_string(t) + " has " + std::to_string(tb.GetSamples()) +
                      " samples decoded, " + std::to_string(ta.GetSamples()) + " in the source";
            return c;
        }
        // Sums the source energy and the error energy for the SNR, and tracks the largest error
        // and the largest source amplitude.
        for (std::uint32_t j = 0; j < ta.GetSamples(); ++j) {
            const double d = ta[j] - tb[j];
            signal += ta[j] * ta[j];
            noise += d * d;
            c.max_error = std::max(c.max_error, std::fabs(d));
            c.max_amplitude = std::max(c.max_amplitude, std::fabs(ta[j]));
        }
        c.samples += ta.GetSamples();
        ++c.traces;
    }
    c.snr_db = snr_db(signal, noise);
    return c;
}

// Walks the top-level boxes from byte 0. Each box must be at least as long as its header (8 bytes,
// or 16 with an extended length) and must end inside the file. Then checks the order: signature
// box, file type box, one header box before one codestream box, and exactly one metadata box
// placed last.
status check_box_structure(const std::string& jp2_path) {
    std::ifstream in(jp2_path, std::ios::binary);
    if (!in)
        return status::failure("cannot be opened");
    const std::int64_t size = io::length(in);
    JPEG2000_Manage walker;
    std::vector<std::string> labels;
    std::int64_t at = 0;
    std::int64_t codestream_end = -1;
    while (at < size) {
        io::seek(in, at);
        const auto label = walker.get_next_box_header(in);
        if (!label)
            return status::failure("the box at byte " + std::to_string(at) + " is unreadable");
        // The next box starts where this one ends, so a wrong length shows up at the next header.
        const std::int64_t end = at + walker.box_length;
        if (walker.box_length < (walker.xl_box ? 16 : 8) || end > size)
            return status::failure("the \"" + *label + "\" box at byte " + std::to_string(at) +
                                   " runs past the end of the file");
        // Only the codestream box may declare no length.
        if (walker.zero_length_box && *label != "jp2c")
            return status::failure("the \"" + *label + "\" box at byte " + std::to_string(at) +
                                   " has no length");
        if (*label == "jp2c")
            codestream_end = end;
        labels.push_back(*label);
        at = end;
    }
    if (labels.empty() || labels[0] != "jP  ")
        return status::failure("does not start with the JP2 signature box");
    if (labels.size() < 2 || labels[1] != "ftyp")
        return status::failure("the JP2 signature box is not followed by the file type box");
    const auto count = [&](const char* l) { return std::count(labels.begin(), labels.end(), l); };
    // For a missing label this gives labels.size(), but the counts tested first catch that case.
    const auto index = [&](const char* l) {
        return std::find(labels.begin(), labels.end(), l) - labels.begin();
    };
    if (count("jp2h") != 1 || count("jp2c") != 1 || index("jp2h") > index("jp2c"))
        return status::failure("does not hold one header box followed by one codestream box");
    if (count("sxml") != 1)
        return status::failure("holds " + std::to_string(count("sxml")) + " metadata boxes, an archive one");
    if (labels.back() != "sxml")
        return status::failure("the metadata box is not the last box");
    // The codestream ends with its end-of-codestream marker: a cut inside the coded data shows here.
    std::array<unsigned char, 2> eoc{};
    // The last two bytes of the codestream box must be FF D9.
    if (!io::seek(in, codestream_end - 2) || !io::read_exact(in, eoc.data(), 2) || eoc[0] != 0xFF ||
        eoc[1] != 0xD9)
        return status::failure("the codestream does not end with its end marker");
    return {};
}

// Returns a bound only for reversible coding at full rate with a positive gain, where the decoded
// samples should differ from the source by rounding alone. Example: for integer data at gain 4 the
// bound is 0.125; at gain 0.5 it is 1 + 0.5 = 1.5. For float data with a largest amplitude of 2^20
// it is 0.5 / gain + 1.
std::optional<double> lossless_bound(const JPEG2000_SEGY& doc, double max_amplitude) {
    if (!doc.FileInfo || !doc.FileInfo->jpeg2000_compression_parameters ||
        !doc.FileInfo->input_file_contents || !doc.FileInfo->input_file_contents->segy_contents ||
        !doc.FileInfo->input_file_contents->segy_contents->binary_file_header)
        return std::nullopt;
    const JPEG2000CompressionParameters& cp = *doc.FileInfo->jpeg2000_compression_parameters;
    const int b = cp.number_of_significant_bits_in_input_stream;
    const double rate = cp.number_of_bits_per_sample_in_encoding;
    // The reversible transform at a rate of the full precision (data of one bit are coded in two).
    const bool full_rate = rate >= b - 1e-3 || (b == 2 && rate >= 1 - 1e-3);
    if (cp.jp2000_wavelet_transform != 1 || !full_rate || !(cp.transform_gain > 0.0))
        return std::nullopt;
    const int format =
        doc.FileInfo->input_file_contents->segy_contents->binary_file_header->data_sample_format_code;
    // Only formats 2, 3 and 8 are treated as integers; every other code takes the float term.
    const bool integers = format == 2 || format == 3 || format == 8;
    // Half a step; the rebuild rounds scaled integers to whole numbers; floats are stored with 24 bits of
    // mantissa, IBM floats with as few as 21.
    double bound = 0.5 / cp.transform_gain;
    if (integers && cp.transform_gain < 1.0)
        bound += 0.5;
    if (!integers)
        bound += std::ldexp(max_amplitude, -20);
    return bound;
}

namespace {

// Holds the decoded samples to what the archive's settings promise, and to the caller's demands.
void judge_samples(archive_verification& v, const JPEG2000_SEGY& doc, bool envelope,
                   const verify_options& o) {
    const segy_comparison& c = *v.comparison;
    // Envelopes are not the source's samples: only the caller's demands apply.
    v.error_bound = envelope ? std::nullopt : lossless_bound(doc, c.max_amplitude);
    // The negated test counts a NaN error as a failure.
    if (v.error_bound && !(c.max_error <= *v.error_bound))
        v.failures.push_back("written at lossless settings, yet the samples come back up to " +
                             format_general(c.max_error) + " from the source, beyond the bound of " +
                             format_general(*v.error_bound));
    // The negated test also fails a NaN SNR.
    if (o.min_snr_db && !(c.snr_db >= *o.min_snr_db))
        v.failures.push_back("SNR " + format_general(c.snr_db) + " dB is below the " +
                             format_general(*o.min_snr_db) + " dB asked for");
    if (o.max_error && !(c.max_error <= *o.max_error))
        v.failures.push_back("the samples come back up to " + format_general(c.max_error) +
                             " from the source, beyond the " + format_general(*o.max_error) + " asked for");
}

} // namespace

archive_verification verify_archive(const std::string& jp2_path, const std::optional<std::string>& source,
                                    const std::string& work_parent, const std::atomic<int>* interrupt,
                                    const verify_options& options) {
    archive_verification v;
    v.path = jp2_path;
    // fail adds the reason and returns a copy of v, so an early return carries every failure
    // gathered so far.
    auto fail = [&v](std::string why) {
        v.failures.push_back(std::move(why));
        return v;
    };
    std::error_code ec;
    // A path that exists but is not a regular file is told apart from one that does not exist.
    if (!fs::is_regular_file(jp2_path, ec))
        return fail(fs::exists(jp2_path, ec) ? "is not a regular file" : "does not exist");
    if (const status boxes = check_box_structure(jp2_path); !boxes)
        return fail(boxes.message());
    const auto image = read_codestream_info(jp2_path);
    if (!image)
        return fail("holds no readable JPEG 2000 codestream");
    const auto doc = extract_xml_header_class(jp2_path);
    if (!doc)
        return fail("holds no readable metadata document");
    // Once the document agrees with the codestream, its file information and bounding box are
    // dereferenced below without further checks.
    if (const status agrees = check_archive_document(*doc, *image); !agrees)
        return fail(agrees.message());
    const JPEG2000_SEGYFileInfo& info = *doc->FileInfo;
    v.traces = info.bounding_box->number_of_traces;

    const std::optional<archive_fixity>& fixity = info.fixity;
    const fixity_finding coded = check_codestream_fixity(jp2_path, fixity ? &*fixity : nullptr, std::nullopt);
    // A failure means mismatch, a note alone means no digest was recorded, and neither means
    // match.
    v.codestream_digest = coded.failure ? digest_state::mismatch
                          : coded.note  ? digest_state::absent
                                        : digest_state::match;
    if (coded.failure)
        v.failures.push_back(*coded.failure);
    else if (coded.note)
        v.notes.push_back("no codestream digest recorded (an archive written before digests)");
    // The document proves itself: a header value changed in it shows even in well-formed text.
    const seal_state seal = check_document_seal(jp2_path).value_or(seal_state::malformed);
    v.document_digest = seal == seal_state::absent  ? digest_state::absent
                        : seal == seal_state::match ? digest_state::match
                                                    : digest_state::mismatch;
    if (const status sealed = seal_failure(seal); !sealed)
        v.failures.push_back(sealed.message());
    else if (seal == seal_state::absent)
        v.notes.push_back(
            "no digest of the metadata document recorded (an archive written before such digests)");
    // A source can be checked only against an archive that records both its codestream and source
    // digests, unless allow_unsigned is set.
    const bool signed_archive = fixity && fixity->codestream_sha256 && fixity->source_sha256;
    if (source && !signed_archive && !options.allow_unsigned)
        v.failures.push_back(
            "records no digests of its codestream and source, so it proves nothing against a "
            "source (--allow-unsigned takes it as it is)");
    if (source) {
        // The source file is hashed only when the archive records a source digest to compare it
        // with.
        if (fixity && fixity->source_sha256) {
            const auto digest = sha256_of_file(*source);
            if (!digest)
                return fail(*source + " cannot be read");
            v.source_digest =
                *digest == *fixity->source_sha256 ? digest_state::match : digest_state::mismatch;
            if (v.source_digest == digest_state::mismatch)
                v.failures.push_back(*source +
                                     " is not the file this archive was made from (its SHA-256 differs)");
        } else {
            v.source_digest = digest_state::absent;
            v.notes.push_back("no source digest recorded (an archive written before digests)");
        }
    }

    // The full decode, as `decode` does it, into a private folder that goes with everything in it.
    const fs::path parent = work_parent.empty() ? fs::temp_directory_path(ec) : fs::path(work_parent);
    // The folder and everything written into it go when work is destroyed, on every return below.
    const ScopedFolder work = make_work_folder(parent.string());
    if (work.empty())
        return fail("cannot create a working folder in " + parent.string());
    // Only the errors are collected; the first one explains a failed decode.
    struct collect : EngineObserver {
        std::vector<std::string> errors;
        void on_error(const std::string&, const std::string& reason) override { errors.push_back(reason); }
    } seen;
    ConversionEngine engine;
    engine.observer = &seen;
    engine.interrupt = interrupt;
    engine.runner = options.runner;
    // The conversion returns 0 on success.
    const bool decoded = engine.Convert_Chosen_JP2_to_SEGY({jp2_path}, work.path()) == 0;
    // The decode names its output after the archive's stem with "_jp2.sgy" in the working folder.
    const std::string rebuilt =
        (fs::path(work.path()) / (fs::path(jp2_path).stem().string() + "_jp2.sgy")).string();
    // A decode that reports success but writes no file also counts as a failure.
    if (!decoded || !fs::exists(rebuilt, ec)) {
        v.failures.push_back("does not decode: " +
                             (seen.errors.empty() ? std::string("no output") : seen.errors.front()));
    } else {
        v.decoded = true;
        if (source) {
            const SegyContents& segy = *info.input_file_contents->segy_contents;
            const bool ebcdic = segy.text_file_header && segy.text_file_header->is_EBCDIC;
            const bool envelope =
                segy.original_trace_converted_to_envelope || segy.original_trace_converted_to_half_wave;
            // Envelope or half-wave archives allow the format code to differ in the binary header
            // comparison.
            v.comparison = compare_segy_files(*source, rebuilt, ebcdic, envelope);
            const segy_comparison& c = *v.comparison;
            if (c.error)
                v.failures.push_back("against " + *source + ": " + *c.error);
            else if (c.differing_bytes > 0)
                v.failures.push_back(std::to_string(c.differing_bytes) +
                                     " header bytes do not come back, the first " + c.first_difference);
            // Samples are judged even when header bytes differ, and skipped only after a
            // comparison error.
            if (!c.error)
                judge_samples(v, *doc, envelope, options);
        }
    }
    // passed holds only when no check added a failure; notes do not count.
    v.passed = v.failures.empty();
    return v;
}

} // namespace kelpie
