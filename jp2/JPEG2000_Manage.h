// Box-level access to one JP2 file (ISO/IEC 15444-1, Annex I) and the "sxml" metadata box.
//
// A JP2 file is a sequence of boxes: LBox (4 bytes, big-endian total length; 0 = to the end of the
// file, 1 = an 8-byte XLBox follows), TBox (4 type bytes), then the contents. JPEG2000_Manage walks,
// lists, copies and extends those boxes without interpreting the image boxes, and stores the
// metadata document gzip-compressed in a box of type "sxml" after everything the encoder wrote.
//
// Error contract: nothing is thrown. Operations report failure through their results: false, an
// empty optional (a null box label, no contents, no document), or for read_xml_box a status that
// tells "no document" from "a plain-text box that does not parse". The only text the object ever
// produces is the system's error text when `open` cannot open an existing file; it goes to the
// message sink the caller installs, as "<path>: <reason>".
//
// Damaged files: positions and lengths are 64-bit. A header whose length cannot describe a box
// (shorter than its own header, or an XLBox above 2^63 - 1) or that is cut off by the end of the
// file reads as null, and every walk stops there at the end of the file. Box contents are read
// into memory only when the file really holds them, and never more than kMaxDocumentBytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jp2/document_seal.h"
#include "jp2/gzip_codec.h"
#include "metadata/JPEG2000_SEGY.h"
#include "metadata/document_io.h"

namespace kelpie {

// One box of a file's inventory, in file order.
struct jp2_box_data {
    std::int64_t position = 0;   // offset of the box's first byte (its LBox)
    std::int64_t box_length = 0; // total length, header included; for LBox 0 the bytes to the end of the file
    std::optional<std::string> box_label; // the type; empty optional when the header could not be read
    bool xl_box = false;                  // extended (16-byte) header
    bool zero_length_box = false;         // LBox is 0 on disk
};

// How read_xml_box ended. `nothing` covers: no such box, a box cut off by the end of the file, contents
// or an inflated document beyond the size limit, and a compressed box that is damaged or does not
// parse. `error` is only a box whose contents are plain text (no gzip magic) and do not parse.
enum class xml_read_status { document, nothing, error };

struct xml_read_result {
    xml_read_status status = xml_read_status::nothing;
    std::optional<JPEG2000_SEGY> document; // set exactly when status is `document`
    std::optional<seal_state> seal;        // the document's digest of itself, checked as it was read
};

class JPEG2000_Manage {
  public:
    using message_sink = std::function<void(const std::string&)>;

    // Box copies go through one buffer of at most this many bytes.
    static constexpr std::int64_t copy_buffer_size = 5'000'000;

    // Path of the file; empty until set, "Stream input" after adopting a stream.
    std::optional<std::string> filename;
    // Total length (header included) of the box whose header was read last.
    std::int64_t box_length = 0xFFFFFFFF;
    // The last header read used the 16-byte form (LBox = 1).
    bool xl_box = false;
    // The last header read had LBox = 0.
    bool zero_length_box = false;
    // The file was opened for reading only; writing operations fail on it.
    bool read_only = false;

    JPEG2000_Manage() = default;
    explicit JPEG2000_Manage(message_sink sink) : sink_(std::move(sink)) {}
    JPEG2000_Manage(const JPEG2000_Manage&) = delete;
    JPEG2000_Manage& operator=(const JPEG2000_Manage&) = delete;
    JPEG2000_Manage(JPEG2000_Manage&&) noexcept;
    JPEG2000_Manage& operator=(JPEG2000_Manage&&) noexcept;
    ~JPEG2000_Manage();

    // Sets `filename` and opens it as `open()` does.
    bool open(const std::string& path);
    // Opens the file named by `filename`: read-write when possible, else read-only (and `read_only`
    // set). False without a message when there is no name or no such file; false with the system's
    // error text when the file exists but cannot be opened at all.
    bool open();
    // Adopts an open seekable stream (for example a std::fstream or std::stringstream), which is then
    // treated as writable. False, leaving the object closed, for a null or failed stream.
    bool open(std::unique_ptr<std::iostream> stream);
    // Closes the stream if there is one. Always true.
    bool close();
    bool is_open() const { return input_file_is_open_; }
    // The open file, or null while closed. Reads and writes share the one position of a file stream.
    std::iostream* filestream() const { return input_file_is_open_ ? filestream_.get() : nullptr; }

    // Move to the first or just past the last byte of the file; nothing happens while closed.
    void go_to_top_of_file();
    void go_to_end_of_file();

    // True if the file's first box is the "jP  " signature box; leaves the file at its top.
    bool is_valid_jp2();

    // Reads the box header at the stream's position, records `box_length`, `xl_box` and
    // `zero_length_box`, and returns the type cut at its first zero byte. An XLBox of 0 runs to the end
    // of the file like an LBox of 0. Null at or past the end, for a header cut short, and for a length
    // that cannot describe a box.
    std::optional<std::string> get_next_box_header();
    std::optional<std::string> get_next_box_header(std::istream& stream);

    // Moves past the box whose header was read last. False, at the end of the stream, when the box
    // reaches or passes the end.
    bool skip_box_contents();
    bool skip_box_contents(std::istream& stream);

    // True if a box of exactly this type exists. The file is left at its top.
    bool find_box(std::string_view type);

    // Every box from the top in file order. An unreadable header ends the list with one entry whose
    // label is empty and whose length runs to the end of the file. The file is left at its end.
    std::vector<jp2_box_data> get_box_data();

    // Writes the real length over the LBox of a last box whose LBox is 0. True when nothing needed
    // fixing (also for a file without boxes) or the length was written; false when the object is
    // closed or read-only, the last header is unreadable, the length does not fit in LBox, or the
    // write fails. Leaves the file just after the LBox written, else at the last box's start.
    bool fix_zero_length_box();

    // Copies the next box of `input`, header unchanged, to `output` through one buffer of
    // min(buffer_size, box length) bytes. False, writing nothing and leaving `input` at the box's
    // start, when no readable box follows, the box runs past the end of the input, or buffer_size < 1;
    // false also when a read or write fails on the way.
    bool copy_box(std::istream& input, std::ostream& output, std::int64_t buffer_size = copy_buffer_size);

    // Finds the next box of this type from the stream's position and returns its contents, inflated
    // when they start with the gzip magic. Null when no such box follows, when the box is cut off by
    // the end of the stream, when its contents or their inflated form exceed max_bytes (inflation is
    // further held to gzip_inflate_limit), or when the gzip data is damaged.
    std::optional<std::vector<std::uint8_t>> read_box_contents(std::string_view type, std::istream& stream,
                                                               std::int64_t max_bytes = kMaxDocumentBytes);

    // Writes a short-form header (LBox = contents size + 8, then the 4 type bytes) for buffered
    // contents. Writes nothing and sets failbit on the writer when the type is not 4 characters or the
    // box would not fit in a 32-bit LBox.
    static void Write_Box_Header_to_MemoryStream(std::string_view type, std::ostream& writer,
                                                 std::span<const std::uint8_t> contents);

    // --- The metadata document in "sxml" boxes ---

    // The document's text, as is, at the stream's position; flushed. False when the stream fails.
    static bool write_object_to_xml_stream(const JPEG2000_SEGY& document, std::ostream& stream);
    // The document as one gzip member at the stream's position. False when the stream fails.
    static bool write_object_to_xml_gzip_stream(const JPEG2000_SEGY& document, std::ostream& stream);

    // One box of this type holding the gzip-compressed document, at the stream's position. False
    // when the type is not 4 characters, the box would reach 4 GiB, or the stream fails.
    static bool write_compressed_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                         std::ostream& stream);
    // Creates or truncates the file and writes that one box into it. False when the file cannot be
    // written.
    static bool write_compressed_xml_box(const JPEG2000_SEGY& document, std::string_view type,
                                         const std::string& path);
    // As write_compressed_xml_box, the document text stored uncompressed.
    static bool write_xml_box(const JPEG2000_SEGY& document, std::string_view type, std::ostream& stream);
    static bool write_xml_box(const JPEG2000_SEGY& document, std::string_view type, const std::string& path);

    // Walks forward from the stream's position to the first box of this type and parses its contents,
    // gzip-compressed or plain. See xml_read_status for the outcomes. The contents are held (at most
    // kMaxDocumentBytes and max_bytes); a compressed document is read as it inflates, up to max_bytes of
    // text, so its text is never held whole. A document with more than max_trace_headers trace header
    // entries (when not negative) does not read: an archive has one per image column. With `chosen`, only
    // the entries it picks are kept (document_reader::keep_entries).
    xml_read_result read_xml_box(std::string_view box_type, std::istream& stream,
                                 std::int64_t max_bytes = kMaxStreamedDocumentBytes,
                                 std::int64_t max_trace_headers = -1,
                                 const document_reader::entry_chooser& chosen = {});
    // The same on this object's file, from its current position; nothing while closed.
    xml_read_result read_xml_box(std::string_view box_type,
                                 std::int64_t max_bytes = kMaxStreamedDocumentBytes,
                                 std::int64_t max_trace_headers = -1,
                                 const document_reader::entry_chooser& chosen = {});

    // The text of the first box of this type on this object's file, from its current position, handed to
    // `sink` in pieces as it inflates (whole when stored plain); never held whole when compressed. False
    // when no such box follows, it is cut short or too large, or its gzip data is damaged.
    bool read_xml_box_text(std::string_view box_type, const std::function<void(std::string_view)>& sink,
                           std::int64_t max_bytes = kMaxStreamedDocumentBytes);

    // find_box("sxml"): the file is left at its top.
    bool has_sxml_content();
    // True if the contents of any "sxml" box start with the gzip magic. The position is restored.
    bool has_compressed_sxml_content();

    // Writes this file box by box into output_path, each "sxml" box rewritten compressed, every other
    // box copied unchanged, then makes a last LBox-0 box explicit. The output is created when missing
    // and ends with the last box written. Every "sxml" document is read before the output is touched,
    // so a box that does not read fails the call with the output left as it was. False also while
    // closed, when this file has an unreadable header, when the output is this file, or on any write
    // failure.
    bool compress_existing_sxml_box(const std::string& output_path);

    // Plain UTF-8 XML file of the document (the metadata library's own text-file form). False when the
    // file cannot be written; nothing when it cannot be read or does not parse.
    static bool write_object_to_xml_text_file(const JPEG2000_SEGY& document, const std::string& path);
    static std::optional<JPEG2000_SEGY> read_object_from_xml_text_file(const std::string& path);
    // gzip-compressed XML file of the document. False, without a message, when it cannot be created.
    static bool write_object_to_xml_gzip_file(const JPEG2000_SEGY& document, const std::string& path);
    // Nothing when the file cannot be read, is damaged, inflates beyond the limit, or does not parse.
    static std::optional<JPEG2000_SEGY> read_object_from_xml_gzip_file(const std::string& path);

  private:
    // How the contents of a found box turned out; read_box_contents and read_xml_box share it.
    enum class contents_status { ok, no_box, cut_off, too_large, damaged };
    struct box_contents {
        contents_status status = contents_status::no_box;
        bool compressed = false;
        std::vector<std::uint8_t> bytes;
    };
    // With `inflate` false, compressed contents are returned as they are (`compressed` set).
    box_contents read_contents(std::string_view type, std::istream& stream, std::int64_t max_bytes,
                               bool inflate = true);
    int header_size() const { return xl_box ? 16 : 8; }
    void message(const std::string& text) const;

    std::unique_ptr<std::iostream> filestream_;
    bool input_file_is_open_ = false;
    bool from_stream_ = false;
    std::array<std::uint8_t, 4> box_type_{};
    std::array<std::uint8_t, 8> box_XL_{};
    message_sink sink_;
};

} // namespace kelpie
