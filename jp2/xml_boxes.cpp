// The metadata document in "sxml" boxes and in plain or gzip-compressed XML files.
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <tuple>

#include "jp2/JPEG2000_Manage.h"
#include "jp2/big_endian.h"
#include "jp2/document_seal.h"
#include "jp2/stream_util.h"
#include "metadata/document_io.h"

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// Only the length of the type is checked, so "sxml" passes and "xml" fails, whatever the
// characters are. Both box writers test it before they build any payload, so a bad type costs no
// compression work.
bool valid_box_type(std::string_view type) {
    return type.size() == 4;
}

// A box's contents must leave room for the 8-byte header inside a 32-bit LBox.
bool fits_short_box(std::size_t contents) {
    // The subtraction sits on the limit side, so the test cannot overflow. The largest contents
    // allowed is 4,294,967,287 bytes, which gives an LBox of exactly 4,294,967,295.
    return contents <= std::numeric_limits<std::uint32_t>::max() - 8;
}

// A view over the same memory, not a copy: it stays valid only while `text` does.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Views the vector's bytes in place, so the vector must outlive every use of the view.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The contents of a box holding the document: its text, or one gzip member of it, compressed as the text
// is made so that a long line's text is never held whole.
std::optional<std::vector<std::uint8_t>> box_payload(const JPEG2000_SEGY& document, bool compress) {
    // A document that records a digest of itself gets it computed here, as its text is made.
    if (compress) {
        // Each piece goes into the deflater as soon as the writer produces it. Any failure the
        // writer reports gives nullopt, so no box is written.
        gzip_deflater deflater;
        if (!write_sealed_document(document,
                                   [&deflater](std::string_view piece) { return deflater.add(piece); }))
            return std::nullopt;
        return deflater.finish();
    }
    // The appending callback always returns true, so on this path only the writer itself can fail.
    std::vector<std::uint8_t> bytes;
    if (!write_sealed_document(document, [&bytes](std::string_view piece) {
            const auto b = bytes_of(piece);
            bytes.insert(bytes.end(), b.begin(), b.end());
            return true;
        }))
        return std::nullopt;
    return bytes;
}

// The whole payload is built and its size checked before the first byte reaches the stream. A
// failed or oversized payload therefore leaves the stream untouched.
bool write_box(const JPEG2000_SEGY& document, std::string_view type, std::ostream& stream, bool compress) {
    if (!valid_box_type(type))
        return false;
    const auto payload = box_payload(document, compress);
    if (!payload || !fits_short_box(payload->size()))
        return false;
    // Header first, then contents. The header call receives the payload, whose size fits_short_box
    // has already accepted.
    JPEG2000_Manage::Write_Box_Header_to_MemoryStream(type, stream, *payload);
    io::write_all(stream, payload->data(), static_cast<std::int64_t>(payload->size()));
    // Stream failure flags are sticky, so this one test also reports a failure of either earlier
    // write.
    return !stream.flush().fail();
}

// The one-box file: placeholder LBox, type, document, then the real length over the placeholder.
bool write_box_file(const JPEG2000_SEGY& document, std::string_view type, const std::string& path,
                    bool compress) {
    if (!valid_box_type(type))
        return false;
    const auto payload = box_payload(document, compress);
    if (!payload || !fits_short_box(payload->size()))
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    // LBox stays zero until the end, a value JPEG 2000 reads as a box that runs to the end of the
    // file.
    const std::array<std::uint8_t, 4> placeholder{};
    io::write_all(file, placeholder.data(), 4);
    io::write_all(file, type.data(), 4);
    io::write_all(file, payload->data(), static_cast<std::int64_t>(payload->size()));
    // After the writes the position is 8 plus the payload size. A 1000-byte payload gives 1008,
    // later stored as 00 00 03 F0.
    const auto total = static_cast<std::int64_t>(file.tellp());
    // total < 8 also catches tellp returning -1 after a stream error.
    if (file.fail() || total < 8 || total > std::numeric_limits<std::uint32_t>::max())
        return false;
    // Going back to offset 0 overwrites only the four placeholder bytes; the type and contents
    // stay as written.
    file.seekp(0);
    const auto lbox = be::u32_bytes(static_cast<std::uint32_t>(total));
    io::write_all(file, lbox.data(), 4);
    // close flushes the buffered bytes, so its failure must be checked, and it is reported by the
    // return.
    file.close();
    return !file.fail();
}

// The whole file, unless it is larger than max_bytes or unreadable.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::int64_t max_bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // A negative length means the size could not be found. Sizes above max_bytes are refused
    // before the buffer is allocated, so memory use stays bounded.
    const std::int64_t size = io::length(file);
    if (size < 0 || size > max_bytes)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!io::read_exact(file, bytes.data(), size))
        return std::nullopt;
    return bytes;
}

} // namespace

bool JPEG2000_Manage::write_object_to_xml_stream(const JPEG2000_SEGY& document, std::ostream& stream) {
    // Unlike box_payload, the whole text is built in one string before anything is written.
    const std::string text = write_document_text(document);
    io::write_all(stream, text.data(), static_cast<std::int64_t>(text.size()));
    return !stream.flush().fail();
}

bool JPEG2000_Manage::write_object_to_xml_gzip_stream(const JPEG2000_SEGY& document, std::ostream& stream) {
    // If compression fails, nothing reaches the stream.
    const auto member = gzip_compress(write_document_text(document));
    if (!member)
        return false;
    io::write_all(stream, member->data(), static_cast<std::int64_t>(member->size()));
    return !stream.flush().fail();
}

bool JPEG2000_Manage::write_compressed_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                               std::ostream& stream) {
    // The stream overload writes a box at the stream's current position. The path overload makes a
    // file holding just this one box.
    return write_box(document, type, stream, true);
}

bool JPEG2000_Manage::write_compressed_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                               const std::string& path) {
    return write_box_file(document, type, path, true);
}

bool JPEG2000_Manage::write_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                    std::ostream& stream) {
    return write_box(document, type, stream, false);
}

bool JPEG2000_Manage::write_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                    const std::string& path) {
    return write_box_file(document, type, path, false);
}

xml_read_result JPEG2000_Manage::read_xml_box(std::string_view box_type, std::istream& stream,
                                              std::int64_t max_bytes, std::int64_t max_trace_headers,
                                              const document_reader::entry_chooser& chosen) {
    // The box's contents are held as they are; a compressed document is read as it inflates.
    const box_contents contents =
        read_contents(box_type, stream, std::min(max_bytes, kMaxDocumentBytes), false);
    // Any failure to read the contents, including contents above the capped limit, gives a
    // default-constructed result.
    if (contents.status != contents_status::ok)
        return {};
    std::string reason;
    if (!contents.compressed) {
        // The reader's holding budget is derived from the plain text's size, and the text is fed
        // in one call.
        document_reader reader(max_trace_headers,
                               held_bytes_for(static_cast<std::int64_t>(contents.bytes.size())));
        reader.keep_entries(chosen);
        reader.feed(text_of(contents.bytes));
        auto document = reader.finish(reason);
        // The seal reader scans the same text on its own, independently of whether the document
        // parsed.
        document_seal_reader seal;
        seal.feed(text_of(contents.bytes));
        // Plain text that does not parse is the caller's error.
        return document ? xml_read_result{xml_read_status::document, std::move(document), seal.finish()}
                        : xml_read_result{xml_read_status::error, std::nullopt, std::nullopt};
    }
    // Filled by each pass of read_holding, so after a retry it holds the last pass's seal.
    std::optional<seal_state> sealed;
    const auto compressed = static_cast<std::int64_t>(contents.bytes.size());
    // One full inflate pass that feeds every piece to both readers. Its checks run in order:
    // inflate status first, then an over-budget hold, reported as too_large so the caller can
    // retry, and only then finishing the parse.
    const auto read_holding =
        [&](std::int64_t hold) -> std::pair<gunzip_status, std::optional<JPEG2000_SEGY>> {
        document_reader holding(max_trace_headers, hold);
        holding.keep_entries(chosen);
        document_seal_reader seal;
        // The inflate limit depends on both the compressed size and the caller's max_bytes.
        const gunzip_status inflated = gzip_decompress(
            contents.bytes, gzip_inflate_limit(compressed, max_bytes),
            [&holding, &seal](std::span<const std::uint8_t> piece) {
                const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
                holding.feed(text);
                seal.feed(text);
            });
        sealed = seal.finish();
        if (inflated != gunzip_status::ok)
            return {inflated, std::nullopt};
        if (holding.held_too_much())
            return {gunzip_status::too_large, std::nullopt};
        return {inflated, holding.finish(reason)};
    };
    // Little is held at first. A document that needs more held at once (text outside its trace headers and
    // its tree) gets it only when all of its text stays within what a held document may inflate to,
    // measured without holding it, and then only a small multiple of that text, so that a forged box costs
    // time but never memory.
    auto [status, document] = read_holding(kHeldDocumentBytes);
    if (status == gunzip_status::too_large) {
        // The measuring pass only counts bytes and keeps nothing. Its limit is kMaxDocumentBytes
        // rather than the caller's max_bytes.
        std::int64_t text_bytes = 0;
        const auto measured =
            gzip_decompress(contents.bytes, gzip_inflate_limit(compressed, kMaxDocumentBytes),
                            [&text_bytes](std::span<const std::uint8_t> piece) {
                                text_bytes += static_cast<std::int64_t>(piece.size());
                            });
        // Data that cannot be fully inflated within that limit is never given a larger holding
        // budget.
        if (measured != gunzip_status::ok)
            return {};
        std::tie(status, document) = read_holding(held_bytes_for(text_bytes));
    }
    // A second too_large from the retry also ends here.
    if (status != gunzip_status::ok || !document)
        return {}; // damaged compressed data is no document
    return {xml_read_status::document, std::move(document), sealed};
}

xml_read_result JPEG2000_Manage::read_xml_box(std::string_view box_type, std::int64_t max_bytes,
                                              std::int64_t max_trace_headers,
                                              const document_reader::entry_chooser& chosen) {
    // Reads from wherever the open input stream currently stands, so the caller must position it
    // at the box.
    if (!input_file_is_open_)
        return {};
    return read_xml_box(box_type, *filestream_, max_bytes, max_trace_headers, chosen);
}

// Passes the box's text to `sink` without parsing it. Plain text arrives in one call, compressed
// text in inflated pieces. On failure, `sink` may already have received part of the text.
bool JPEG2000_Manage::read_xml_box_text(std::string_view box_type,
                                        const std::function<void(std::string_view)>& sink,
                                        std::int64_t max_bytes) {
    if (!input_file_is_open_)
        return false;
    const box_contents contents =
        read_contents(box_type, *filestream_, std::min(max_bytes, kMaxDocumentBytes), false);
    if (contents.status != contents_status::ok)
        return false;
    if (!contents.compressed) {
        sink(text_of(contents.bytes));
        return true;
    }
    const auto compressed = static_cast<std::int64_t>(contents.bytes.size());
    // The contents were read under the capped limit, but inflation is bounded by the uncapped
    // max_bytes and the compressed size.
    return gzip_decompress(contents.bytes, gzip_inflate_limit(compressed, max_bytes),
                           [&sink](std::span<const std::uint8_t> piece) {
                               sink({reinterpret_cast<const char*>(piece.data()), piece.size()});
                           }) == gunzip_status::ok;
}

bool JPEG2000_Manage::has_sxml_content() {
    return find_box("sxml");
}

bool JPEG2000_Manage::has_compressed_sxml_content() {
    if (!input_file_is_open_)
        return false;
    std::iostream& s = *filestream_;
    // Both the get and put positions are restored on every return, so callers find the stream
    // where they left it.
    const std::int64_t remembered = io::position(s);
    auto restore = [&] {
        io::seek(s, remembered);
        s.seekp(static_cast<std::streamoff>(remembered), std::ios::beg);
    };
    for (const jp2_box_data& box : get_box_data()) {
        if (box.box_label != "sxml")
            continue;
        // 16 bytes when an XLBox follows the type, otherwise 8.
        const int header = box.xl_box ? 16 : 8;
        // The contents must hold at least the two magic bytes. A 9-byte box with an 8-byte header
        // has one, so it is skipped.
        if (box.box_length - header < 2)
            continue;
        std::array<std::uint8_t, 2> magic{};
        // A failed seek or read on one box moves on to the next "sxml" box instead of ending the
        // search.
        if (io::seek(s, box.position + header) && io::read_exact(s, magic.data(), 2) &&
            has_gzip_magic(magic)) {
            restore();
            return true;
        }
    }
    restore();
    return false;
}

bool JPEG2000_Manage::compress_existing_sxml_box(const std::string& output_path) {
    if (!input_file_is_open_)
        return false;
    // Writing over the file being read would destroy the source before it is copied.
    if (!from_stream_ && filename) {
        std::error_code ec;
        // The error_code overload does not throw. A missing output makes it return false, so a new
        // output path is allowed.
        if (fs::equivalent(*filename, output_path, ec))
            return false;
    }

    const std::vector<jp2_box_data> boxes = get_box_data();
    std::istream& in = *filestream_;

    // Read every document first, so that a box that does not read leaves the output untouched.
    std::vector<JPEG2000_SEGY> documents;
    for (const jp2_box_data& box : boxes) {
        // One unlabelled box ends the job before the output is touched.
        if (!box.box_label)
            return false;
        if (*box.box_label != "sxml")
            continue;
        io::seek(in, box.position);
        // Calls the stream overload with its remaining arguments left at their defaults.
        xml_read_result read = read_xml_box("sxml", in);
        if (read.status != xml_read_status::document)
            return false;
        documents.push_back(std::move(*read.document));
    }

    {
        // Creates a missing output and empties an existing one, so the result ends with our last box.
        std::ofstream create(output_path, std::ios::binary | std::ios::trunc);
        if (!create)
            return false;
    }
    JPEG2000_Manage output;
    // The output is opened on the empty file just created; a read-only open is refused.
    if (!output.open(output_path) || output.read_only)
        return false;
    std::ostream& out = *output.filestream();

    // The iterator moves only on "sxml" boxes, so the k-th such box receives the k-th document
    // read above.
    auto next_document = documents.begin();
    for (const jp2_box_data& box : boxes) {
        // The input is positioned at every box. copy_box reads from there, while the "sxml" branch
        // writes from the document already held.
        io::seek(in, box.position);
        const bool ok = (*box.box_label == "sxml") ? write_compressed_xml_box(*next_document++, "sxml", out)
                                                   : copy_box(in, out);
        // A failure partway returns with the boxes written so far left in the output.
        if (!ok)
            return false;
    }
    if (out.flush().fail())
        return false;
    const bool fixed = output.fix_zero_length_box();
    output.close();
    // The reads above moved the input stream, so it is sent back to the top before returning.
    go_to_top_of_file();
    return fixed;
}

bool JPEG2000_Manage::write_object_to_xml_text_file(const JPEG2000_SEGY& document, const std::string& path) {
    // Qualified with the namespace because, inside the class, the unqualified name would find this
    // member instead of the free function.
    return kelpie::write_object_to_xml_text_file(document, fs::path(path));
}

std::optional<JPEG2000_SEGY> JPEG2000_Manage::read_object_from_xml_text_file(const std::string& path) {
    return kelpie::read_object_from_xml_text_file(fs::path(path));
}

bool JPEG2000_Manage::write_object_to_xml_gzip_file(const JPEG2000_SEGY& document, const std::string& path) {
    // Truncation replaces any earlier contents. The stream writer flushes, and close reports any
    // remaining failure.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    if (!write_object_to_xml_gzip_stream(document, file))
        return false;
    file.close();
    return !file.fail();
}

std::optional<JPEG2000_SEGY> JPEG2000_Manage::read_object_from_xml_gzip_file(const std::string& path) {
    // The compressed file itself is capped at kMaxDocumentBytes. The inflate limit then depends
    // only on its size, and the inflated text is parsed whole.
    const auto bytes = read_whole_file(path, kMaxDocumentBytes);
    if (!bytes)
        return std::nullopt;
    std::vector<std::uint8_t> text;
    const auto limit = gzip_inflate_limit(static_cast<std::int64_t>(bytes->size()));
    if (gzip_decompress(*bytes, limit, text) != gunzip_status::ok)
        return std::nullopt;
    return read_document_text(text_of(text));
}

} // namespace kelpie
