// Writing and reading the metadata document as XML text.
//
// Written form: UTF-8 with byte-order mark, `<?xml version="1.0" encoding="utf-8"?>`, the root
// `JPEG2000_SEGY` declaring the xsi and xsd prefixes, no white space between elements. For each element its
// attributes come first, then its children, each group in the reverse of the member order of its class.
// Absent strings, objects and byte arrays are not written, flagged members only while their flag is set,
// and members with a default only when they differ from it.
//
// Text survives exactly, in two ways beyond plain XML:
// - a string of white space only (a blank header line) is marked xml:space="preserve", so that readers
//   which drop white-space-only text by default are told to keep it (this reader always keeps it);
// - a string holding what XML 1.0 cannot carry (NUL and other control bytes, CR, bytes that are not valid
//   UTF-8, as textual headers often hold) is written with _xHHHH_ escapes and marked escaped="true"
//   (see xml_values::escape_text). A reader that ignores the mark still gets a well-formed document
//   showing the escapes as text.
//
// Reading: children and attributes match by name in any order; unknown ones are skipped, except that an
// unknown element inside `bounding_box` is kept as its `Any` member (the last one wins). Only the first
// occurrence of a non-repeated member counts; each occurrence of a repeated member appends an entry. A
// missing member keeps its constructor value. The document is unreadable (nullopt) when it is not
// well-formed XML, its root is not `JPEG2000_SEGY`, or a value that counts is outside the lexical form or
// range of its type (an element of a simple type that holds child elements included).
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

// The whole document as the bytes of a file, byte-order mark first. Always readable by read_document_text,
// which gives back an equal tree.
std::string write_document_text(const JPEG2000_SEGY& doc);
// The same bytes handed to `sink` in pieces, one trace header's tree at a time, so that a long line's
// text is never held whole. Stops and returns false as soon as the sink does. A section's document (one
// that lacks entries) is never written: false, and nothing is handed over; write_document_text gives "".
bool write_document(const JPEG2000_SEGY& doc, const std::function<bool(std::string_view)>& sink);

// Reads a document handed over in pieces (as it is inflated), with the same result as read_document_text
// of the whole text. Trace headers are read one at a time as they arrive, so a long line's text is never
// held whole.
class document_reader {
  public:
    // A document with more than max_trace_headers trace header entries (when not negative) is unreadable,
    // whatever its declaration, so that a forged document cannot make millions of entries out of little
    // text. What is held at once (the text outside the trace headers, the trace header being read, and the
    // trees they make, every node counted at a fixed cost) is at most max_held_bytes; past it the document
    // is unreadable and held_too_much() says so. Memory therefore stays within a small multiple of that
    // limit, however densely a forged document packs its elements.
    explicit document_reader(std::int64_t max_trace_headers = -1,
                             std::int64_t max_held_bytes = std::int64_t{1} << 30);
    ~document_reader();
    document_reader(const document_reader&) = delete;
    document_reader& operator=(const document_reader&) = delete;
    // Keeps only the trace header entries `chosen` picks (see SegyContents::section): it is called for
    // every entry in order, from entry 0, with entry 0 (`first`) and the entry itself, and may check them;
    // entries not chosen are read like the others and then dropped, so a short section of a long line is
    // read in little memory. Set before the first piece.
    using entry_chooser =
        std::function<bool(std::int64_t trace, const BinaryTrace& first, const BinaryTrace& entry)>;
    void keep_entries(entry_chooser chosen);
    void feed(std::string_view piece);
    bool held_too_much() const;
    // Bytes looked at while taking the text apart so far: about the length of the text, however it is
    // cut into pieces (a long tag or comment is not scanned again as each piece arrives).
    std::int64_t bytes_scanned() const;
    // The document, or nullopt with `reason` saying where and why.
    std::optional<JPEG2000_SEGY> finish(std::string& reason);

  private:
    struct state;
    std::unique_ptr<state> m_state;
};

// The limit of what a reader may hold for a document whose whole text is text_bytes long: four times
// the text plus 16 MiB, never more than 1 GiB.
std::int64_t held_bytes_for(std::int64_t text_bytes);

// The tree of a document, with or without byte-order mark; nullopt when it is unreadable. What it holds
// besides the text is limited by held_bytes_for(text.size()).
std::optional<JPEG2000_SEGY> read_document_text(std::string_view text);
// As above; on failure `reason` says where and why (for messages and tests).
std::optional<JPEG2000_SEGY> read_document_text(std::string_view text, std::string& reason);

// Plain XML text files holding one document. Writing creates or truncates the file; false when it cannot
// be written. Reading gives nullopt when the file cannot be read or the document is unreadable.
bool write_object_to_xml_text_file(const JPEG2000_SEGY& doc, const std::filesystem::path& path);
std::optional<JPEG2000_SEGY> read_object_from_xml_text_file(const std::filesystem::path& path);

} // namespace kelpie
