/*
 * Checks that a Kelpie JP2's metadata document agrees with its JPEG 2000 codestream, and that the
 * coded bytes still match the SHA-256 digests the document records. check_frame compares the
 * file-level fields (trace count, padded length, precision, signedness, gain, sample format), and
 * check_trace_entry checks each trace header entry's sample count. read_archive_section streams
 * the document, checking every entry as it passes while the caller's chooser decides which entries
 * are kept. check_archive_file ties these together, and check_codestream_fixity compares the
 * whole-codestream, main-header and per-tile digests, limited to the tiles a column range touches
 * when one is given.
 */
#include "pipelines/archive_check.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_digests.h"
#include "jp2/sha256.h"
#include "pipelines/header_transcription.h"
#include "segy/SegyRecords.h"

#include <algorithm>
#include <cmath>

namespace kelpie {

namespace {

// Builds the mismatch message for a named field, the document's value first and the image's
// second.
std::string field(const char* name, std::int64_t document, std::int64_t image) {
    return "the metadata document's " + std::string(name) + " (" + std::to_string(document) +
           ") does not match the image's (" + std::to_string(image) + ")";
}

// Everything but the trace header entries one by one.
std::optional<std::string> check_frame(const JPEG2000_SEGY& doc, const codestream_info& image) {
    // Each later check dereferences these parts, so a document missing any of them is rejected
    // before anything is compared.
    if (!doc.FileInfo || !doc.FileInfo->jpeg2000_compression_parameters || !doc.FileInfo->bounding_box ||
        !doc.FileInfo->input_file_contents || !doc.FileInfo->input_file_contents->segy_contents ||
        !doc.FileInfo->input_file_contents->segy_contents->binary_file_header)
        return "the metadata document lacks its compression parameters, bounding box or SEG-Y headers";
    const JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    const JPEG2000CompressionParameters& cp = *info.jpeg2000_compression_parameters;
    const SegyContents& segy = *info.input_file_contents->segy_contents;
    const std::int64_t traces = info.bounding_box->number_of_traces;

    if (image.components != 1)
        return "the image has " + std::to_string(image.components) + " components, an archive one";
    if (traces < 1)
        return "the metadata document's number of traces is 0";
    if (traces != image.width)
        return field("number of traces", traces, image.width);
    // A section's document keeps only some entries, so its count is the number of entries read
    // while streaming rather than the size of binary_trace.
    const auto entries =
        segy.section ? segy.section->entries_read : static_cast<std::int64_t>(segy.binary_trace.size());
    if (entries != traces)
        return field("trace header entries", entries, image.width);
    if (cp.padded_trace_length != image.height)
        return field("padded trace length", cp.padded_trace_length, image.height);
    if (cp.number_of_significant_bits_in_input_stream != image.precision)
        return field("bits per sample", cp.number_of_significant_bits_in_input_stream, image.precision);
    if (cp.input_trace_bipolar != image.is_signed)
        return std::string("the metadata document says the samples are ") +
               (cp.input_trace_bipolar ? "bipolar" : "unipolar") + ", the image holds " +
               (image.is_signed ? "signed" : "unsigned") + " samples";
    // The negated comparison also rejects zero and negative gains.
    if (!std::isfinite(cp.transform_gain) || !(cp.transform_gain > 0.0))
        return "the metadata document's transform gain is not a finite positive number";
    const int format = segy.binary_file_header->data_sample_format_code;
    // A zero byte width means no sample size is known for the code, so the rebuilt SEG-Y samples
    // could not be written.
    if (BytesPerSample(format) == 0)
        return "the metadata document's sample format code " + std::to_string(format) + " cannot be written";
    return std::nullopt;
}

} // namespace

status check_trace_entry(std::int64_t trace, const BinaryTrace& first, const BinaryTrace& entry,
                         std::int64_t padded_length) {
    // Trace 0, and any entry that omits its own count, take the first entry's sample count, so the
    // first entry supplies the default length for the rest.
    const std::uint32_t n = trace == 0 || !entry.number_of_samples_in_traceSpecified
                                ? first.number_of_samples_in_trace
                                : entry.number_of_samples_in_trace;
    // A trace of no samples is read back as one of the file header's length (the readers' rule for a
    // zero count), so it would misplace every trace after it; the encoder never records one.
    if (n == 0)
        return status::failure("trace " + std::to_string(trace) + " of the metadata document has no samples");
    if (n > padded_length)
        return status::failure("trace " + std::to_string(trace) + " of the metadata document has " +
                               std::to_string(n) + " samples, more than the padded trace length (" +
                               std::to_string(padded_length) + ")");
    return {};
}

status check_archive_document(const JPEG2000_SEGY& doc, const codestream_info& image) {
    if (auto why = check_frame(doc, image))
        return status::failure(std::move(*why));
    const SegyContents& segy = *doc.FileInfo->input_file_contents->segy_contents;
    const std::vector<BinaryTrace>& entries = segy.binary_trace;
    const std::int64_t padded = doc.FileInfo->jpeg2000_compression_parameters->padded_trace_length;
    // A section's document holds the entries of its traces after entry 0 (read_archive_section checked
    // the dropped ones as they passed).
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Maps entry index to trace number; for a section whose traces list is {40, 41}, entry 0
        // is trace 0, entry 1 is trace 40 and entry 2 is trace 41, while an entry 3 gets -1.
        const std::int64_t trace = !segy.section                         ? static_cast<std::int64_t>(i)
                                   : i == 0                              ? 0
                                   : i - 1 < segy.section->traces.size() ? segy.section->traces[i - 1]
                                                                         : -1;
        if (trace < 0)
            return status::failure(
                "the metadata document's section lists fewer traces than it holds entries");
        // Stops at the first failing entry, so only one trace is named in the message.
        if (status entry = check_trace_entry(trace, entries.front(), entries[i], padded); !entry)
            return entry;
    }
    return {};
}

section_document read_archive_section(const std::string& jp2_path,
                                      const document_reader::entry_chooser& chosen) {
    JPEG2000_Manage jp2;
    // An unopenable file yields an empty result with no reason, which check_archive_file then
    // reports through its own codestream and document checks.
    if (!jp2.open(jp2_path))
        return {};
    const auto image = read_codestream_info(*jp2.filestream());
    if (!image)
        return {std::nullopt, "holds no readable JPEG 2000 codestream", std::nullopt};
    // read_codestream_info moved the stream position, so it is rewound before the document box is
    // searched for.
    jp2.go_to_top_of_file();
    std::optional<std::string> fault;
    const document_reader::entry_chooser check_and_choose = [&](std::int64_t trace, const BinaryTrace& first,
                                                                const BinaryTrace& entry) {
        if (trace == 0)
            fault.reset(); // a reading may start again
        if (!fault)
            if (const status s = check_trace_entry(trace, first, entry, image->height); !s)
                fault = s.message();
        // The check runs on every entry whether or not it is kept, so dropped entries are still
        // validated.
        return chosen(trace, first, entry);
    };
    xml_read_result read =
        jp2.read_xml_box("sxml", kMaxStreamedDocumentBytes, image->width, check_and_choose);
    // A failed or incomplete document read also returns an empty result with no reason.
    if (read.status != xml_read_status::document || !read.document)
        return {};
    if (auto why = check_frame(*read.document, *image))
        return {std::nullopt, std::move(why), read.seal};
    // The entries kept were checked with the others as they passed.
    if (fault)
        return {std::nullopt, std::move(fault), read.seal};
    return {std::move(read.document), std::nullopt, read.seal};
}

// Any state other than mismatch or malformed, including none recorded, passes.
status seal_failure(std::optional<seal_state> seal) {
    if (seal == seal_state::mismatch)
        return status::failure(
            "the metadata document's SHA-256 is not the one it records: the document changed");
    if (seal == seal_state::malformed)
        return status::failure(
            "the metadata document's digest of itself is malformed or not its last element");
    return {};
}

status check_archive_file(const std::string& jp2_path, const JPEG2000_SEGY* document) {
    // Without a document in hand, the file is streamed with a chooser that keeps no entries, so
    // the frame and every entry are checked while memory stays small.
    if (!document) {
        // Every entry is checked as it passes and none is kept: a long line's document costs little memory.
        const section_document read = read_archive_section(
            jp2_path, [](std::int64_t, const BinaryTrace&, const BinaryTrace&) { return false; });
        // A returned document means the frame check and all entry checks passed.
        if (read.document)
            return {};
        if (read.reason)
            return status::failure(*read.reason);
    }
    // Reached when no document was given and the read produced neither a document nor a reason, or
    // when a document was given; the codestream is read first so its absence is reported before
    // the document's.
    const auto image = read_codestream_info(jp2_path);
    if (!image)
        return status::failure("holds no readable JPEG 2000 codestream");
    if (!document)
        return status::failure("holds no readable metadata document");
    return check_archive_document(*document, *image);
}

namespace {

const char* const kChanged = " is not the one recorded: the coded data changed";

// The first recorded tile digest that differs, as a failure naming the tile.
std::optional<std::string> changed_tile(const std::vector<std::string>& recorded,
                                        const codestream_digests& now,
                                        const std::vector<std::uint32_t>* only) {
    // A differing tile count is reported in place of any single tile's digest, even when only some
    // tiles are checked.
    if (recorded.size() != now.tiles.size())
        return "the codestream holds " + std::to_string(now.tiles.size()) +
               " tiles, its metadata document records digests of " + std::to_string(recorded.size());
    for (std::size_t t = 0; t < recorded.size(); ++t) {
        // With `only`, tiles outside the list are skipped, so a section check compares just the
        // tiles it digested.
        if (only && std::find(only->begin(), only->end(), t) == only->end())
            continue;
        if (now.tiles[t] != recorded[t])
            return "tile " + std::to_string(t) + "'s SHA-256" + kChanged;
    }
    return std::nullopt;
}

} // namespace

fixity_finding check_codestream_fixity(const std::string& jp2_path, const archive_fixity* fixity,
                                       std::optional<std::pair<std::int64_t, std::int64_t>> columns) {
    fixity_finding f;
    const bool whole_digest = fixity && fixity->codestream_sha256;
    const bool part_digests = fixity && fixity->tile_sha256 && fixity->codestream_header_sha256;
    // An archive with neither a whole digest nor the complete pair of header and tile digests is
    // noted rather than failed.
    if (!whole_digest && !part_digests) {
        f.note = "no codestream digest recorded (an archive written before digests): the coded data was not "
                 "checked";
        return f;
    }
    const std::vector<std::string> recorded =
        part_digests ? split_digests(*fixity->tile_sha256) : std::vector<std::string>{};
    // A section cannot be checked against the whole codestream's digest alone, since that would
    // need every byte.
    if (columns && !part_digests) {
        f.note = "only the whole codestream's digest is recorded (an archive written before tile digests): "
                 "the section's coded data was not checked";
        return f;
    }
    if (columns) {
        const auto image = read_codestream_info(jp2_path);
        std::vector<std::uint32_t> tiles;
        // The column range is mapped to tile indices by integer division; with first 1000, count
        // 600 and tile_columns 512, tiles 1 through 3 (columns 1000 to 1599) are digested.
        if (image && image->tile_columns > 0) {
            const auto first = static_cast<std::uint32_t>(columns->first / image->tile_columns);
            const auto last =
                static_cast<std::uint32_t>((columns->first + columns->second - 1) / image->tile_columns);
            for (std::uint32_t t = first; t <= last; ++t)
                tiles.push_back(t);
        } else {
            // Without usable tile geometry, every recorded tile is checked instead.
            for (std::uint32_t t = 0; t < recorded.size(); ++t)
                tiles.push_back(t);
        }
        const auto now = digest_codestream_tiles(jp2_path, tiles);
        // The main header is compared before the tiles, so a changed header is reported first.
        if (!now)
            f.failure = "the codestream's tiles cannot be walked to check their digests";
        else if (now->header != *fixity->codestream_header_sha256)
            f.failure = std::string("the codestream's main header's SHA-256") + kChanged;
        else
            f.failure = changed_tile(recorded, *now, &tiles);
        return f;
    }
    // With no column range, the whole codestream is walked once for all its digests.
    const auto now = digest_codestream(jp2_path);
    if (!now) {
        if (part_digests) {
            f.failure = "the codestream's tiles cannot be walked to check their digests";
            return f;
        }
        // Only the whole digest: the bytes are checked as they are, walked or not.
        const auto image = read_codestream_info(jp2_path);
        // When only the whole digest is recorded and the walk fails, the codestream's byte range
        // is hashed directly from the file at the position and length the codestream info gives.
        const auto digest =
            image ? sha256_of_file(jp2_path, image->position, image->length).value() : std::nullopt;
        if (!digest || *digest != *fixity->codestream_sha256)
            f.failure = std::string("the codestream's SHA-256") + kChanged;
        return f;
    }
    // Header and tile digests are compared first, and a failure there returns before the whole
    // digest is looked at.
    if (part_digests) {
        if (now->header != *fixity->codestream_header_sha256)
            f.failure = std::string("the codestream's main header's SHA-256") + kChanged;
        else
            f.failure = changed_tile(recorded, *now, nullptr);
        if (f.failure)
            return f;
    }
    // When both kinds of digest are recorded, the whole digest is compared as well once the parts
    // agree.
    if (whole_digest && now->whole != *fixity->codestream_sha256)
        f.failure = std::string("the codestream's SHA-256") + kChanged;
    return f;
}

} // namespace kelpie
