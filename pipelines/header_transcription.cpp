#include "pipelines/header_transcription.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_info.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kelpie {

namespace {

// Sizes as counts of bytes in memory.
constexpr auto kTextBytes = static_cast<std::size_t>(kTextHeaderBytes);
constexpr auto kLineBytes = static_cast<std::size_t>(kTextLineBytes);
constexpr auto kLines = static_cast<std::size_t>(kTextLines);
constexpr auto kTraceBytes = static_cast<std::size_t>(kTraceHeaderBytes);
constexpr auto kFileBytes = static_cast<std::size_t>(kFileHeaderBytes);

using header_rows::file_fields;
using header_rows::file_runs;
using header_rows::trace_fields;

constexpr const header_byte_run<BinaryTrace>& trace_byte_run = header_rows::trace_runs[0];

template <class Member> constexpr std::size_t width_of(const Member& member) {
    return std::visit([]<class Record, class T>(T Record::*) { return sizeof(T); }, member);
}

// Every byte of [first, last] is covered by exactly one row or run, and nothing outside it.
template <class Fields, class Runs>
constexpr bool covers_exactly(const Fields& fields, const Runs& runs, std::size_t first, std::size_t last,
                              std::size_t first2 = 1, std::size_t last2 = 0) {
    auto inside = [&](std::size_t b) { return (b >= first && b <= last) || (b >= first2 && b <= last2); };
    std::array<int, kFileBytes + 1> hits{};
    for (const auto& f : fields)
        for (std::size_t b = f.first_byte; b < f.first_byte + width_of(f.member); ++b) {
            if (b > kFileBytes)
                return false;
            ++hits[b];
        }
    for (const auto& r : runs)
        for (std::size_t b = r.first_byte; b < r.first_byte + r.length; ++b) {
            if (b > kFileBytes)
                return false;
            ++hits[b];
        }
    for (std::size_t b = 1; b <= kFileBytes; ++b)
        if (hits[b] != (inside(b) ? 1 : 0))
            return false;
    return true;
}

// A layout slip in the tables fails the build.
static_assert(covers_exactly(trace_fields, std::array{trace_byte_run}, 1, kTraceBytes));
static_assert(covers_exactly(file_fields, file_runs, kTextHeaderBytes + 1, kFileBytes));

// The rows and the reader's records agree on the fields both name.
template <class Rows> constexpr std::size_t row_offset(const Rows& rows, std::string_view element) {
    for (const auto& row : rows)
        if (row.element == element)
            return row.first_byte - 1;
    return kFileBytes;
}
static_assert(row_offset(trace_fields, "trace_id_code") == offsetof(SegyHeaderType, trace_id));
static_assert(row_offset(trace_fields, "scalar_multiplier_71-72") ==
              offsetof(SegyHeaderType, coordinate_scalar));
static_assert(row_offset(trace_fields, "tx_x") == offsetof(SegyHeaderType, source_x));
static_assert(row_offset(trace_fields, "coordinate_units") == offsetof(SegyHeaderType, coordinate_units));
static_assert(row_offset(trace_fields, "delay_record_time") == offsetof(SegyHeaderType, delay));
static_assert(row_offset(trace_fields, "number_of_samples_in_trace") == offsetof(SegyHeaderType, samples));
static_assert(row_offset(trace_fields, "sample_interval_(usec)") ==
              offsetof(SegyHeaderType, sample_interval));
static_assert(row_offset(trace_fields, "year_data_recorded") == offsetof(SegyHeaderType, year));
static_assert(row_offset(trace_fields, "over_travel") == offsetof(SegyHeaderType, overtravel));
static_assert(trace_byte_run.first_byte - 1 == offsetof(SegyHeaderType, unassigned));
static_assert(row_offset(file_fields, "sample_interval_in_microseconds") ==
              offsetof(SegyTapeHeaderType, sample_interval));
static_assert(row_offset(file_fields, "number_of_samples_per_data_trace") ==
              offsetof(SegyTapeHeaderType, samples_per_trace));
static_assert(row_offset(file_fields, "data_sample_format_code") == offsetof(SegyTapeHeaderType, format));
static_assert(row_offset(file_fields, "SEG_Y_Format_Revision_Number") ==
              offsetof(SegyTapeHeaderType, format_revision));
static_assert(row_offset(file_fields, "number_of_extended_Textual_files") ==
              offsetof(SegyTapeHeaderType, extended_text_headers));
static_assert(row_offset(file_runs, "unassigned_3261_3500") ==
              offsetof(SegyTapeHeaderType, unassigned_3261_3500));
static_assert(row_offset(file_runs, "reservered") == offsetof(SegyTapeHeaderType, unassigned_3507_3600));

template <class Record, class Member>
void load_field(Record& record, const Member& member, const unsigned char* at) {
    std::visit([&]<class T>(T Record::*m) { std::memcpy(&(record.*m), at, sizeof(T)); }, member);
}

template <class Record, class Member>
void store_field(const Record& record, const Member& member, unsigned char* at) {
    std::visit([&]<class T>(T Record::*m) { std::memcpy(at, &(record.*m), sizeof(T)); }, member);
}

bool all_zero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// Host-order record bytes of a run <-> its file-order bytes.
byte_array run_to_file_order(const unsigned char* at, std::size_t length, bool reverse_words) {
    byte_array bytes(at, at + length);
    if (reverse_words)
        for (std::size_t i = 0; i + 1 < length; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// A run from the document into the record: its bytes up to the run's length, zeros after them; nothing
// present writes zeros.
void run_to_record(const std::optional<byte_array>& bytes, unsigned char* at, std::size_t length,
                   bool reverse_words) {
    std::memset(at, 0, length);
    if (bytes)
        std::memcpy(at, bytes->data(), std::min(bytes->size(), length));
    if (reverse_words)
        for (std::size_t i = 0; i + 1 < length; i += 2)
            std::swap(at[i], at[i + 1]);
}

unsigned char* bytes_of(SegyHeaderType& h) {
    return reinterpret_cast<unsigned char*>(&h);
}
const unsigned char* bytes_of(const SegyHeaderType& h) {
    return reinterpret_cast<const unsigned char*>(&h);
}

// ---------------------------------------------------------------- text

// Document text as single bytes through ISO-8859-1 (Latin-1), for at most `limit` characters (documents
// written before the lines became printable ASCII hold any byte as U+0000-U+00FF): a character above U+00FF
// has no byte and becomes "?"; a byte that is not part of valid UTF-8 is taken as it stands (documents from
// other writers may hold such).
std::vector<unsigned char> utf8_to_latin1(std::string_view text, std::size_t limit) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < text.size() && out.size() < limit;) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            length = 1;
            code = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (i + need <= text.size()) {
                code = c & (need == 2 ? 0x1Fu : need == 3 ? 0x0Fu : 0x07u);
                length = need;
                for (std::size_t k = 1; k < need; ++k) {
                    const auto t = static_cast<unsigned char>(text[i + k]);
                    if ((t & 0xC0) != 0x80) {
                        length = 0;
                        break;
                    }
                    code = (code << 6) | (t & 0x3Fu);
                }
                const std::uint32_t smallest = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (length != 0 && (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
                    length = 0;
            }
        }
        if (length == 0) {
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(code <= 0xFF ? static_cast<unsigned char>(code) : static_cast<unsigned char>('?'));
        i += length;
    }
    return out;
}

// One line (80 bytes of ASCII) as the document's text: what the reader's cleaned copy gives back, so that
// any reader of the document gets printable text. Control and high bytes are blanks, the line ends at its
// first zero byte and at column 79; an empty line is "C" and its index counted from 0 (line 5: "C4").
// Every original byte travels in `original_bytes` besides.
std::string line_to_text(const unsigned char* line, std::size_t index) {
    std::string text;
    for (std::size_t i = 0; i + 1 < kLineBytes && line[i] != 0; ++i)
        text += line[i] < 0x20 || line[i] > 0x7E ? ' ' : static_cast<char>(line[i]);
    if (text.empty())
        return "C" + std::to_string(index);
    return text;
}

// Stored textual header bytes a rebuild can use: whole 3200-byte blocks, the main header first.
bool usable_text_bytes(const std::optional<byte_array>& bytes) {
    return bytes && !bytes->empty() && bytes->size() % kTextBytes == 0;
}

SegyContents& segy_contents_of(JPEG2000_SEGYFileInfo& info) {
    if (!info.input_file_contents)
        info.input_file_contents.emplace();
    FileContents& contents = *info.input_file_contents;
    if (!contents.segy_contents)
        contents.segy_contents.emplace();
    return *contents.segy_contents;
}

const SegyContents* segy_contents_of(const JPEG2000_SEGY& document) {
    if (!document.FileInfo || !document.FileInfo->input_file_contents ||
        !document.FileInfo->input_file_contents->segy_contents)
        return nullptr;
    return &*document.FileInfo->input_file_contents->segy_contents;
}

void report(const MessageFn& status) {
    if (status)
        status(std::string(kExtendedHeadersMessage));
}

// Writes the present members of one entry; `base` marks entry 0, whose missing bytes 189-240 are zeros.
void apply_entry(const BinaryTrace& entry, unsigned char* header, bool base) {
    for (const trace_header_field& f : trace_fields)
        if (entry.*f.present)
            store_field(entry, f.member, header + f.first_byte - 1);
    const header_byte_run<BinaryTrace>& run = trace_byte_run;
    if (base || entry.*run.member)
        run_to_record(entry.*run.member, header + run.first_byte - 1, run.length, run.word_swapped);
}

// The reference trace takes the current one whole; CSegyTrace's assignment copies only between traces of
// equal length, so a reference of another length is resized first.
void load_reference(CSegyTrace& reference, const CSegyTrace& current) {
    if (&reference == &current)
        return;
    if (!reference.m_pHeader || reference.GetSamples() != current.GetSamples())
        reference.ResetSamples(static_cast<std::int32_t>(current.GetSamples()));
    reference = current;
}

} // namespace

std::size_t field_width(const trace_member& member) {
    return width_of(member);
}
std::size_t field_width(const file_member& member) {
    return width_of(member);
}

bool text_byte_survives(unsigned char byte, bool ebcdic) {
    return !ebcdic || ASCII_translate_EBCDIC[EBCDIC_translate_ASCII[byte]] == byte;
}

// ---------------------------------------------------------------- SEG-Y -> document

void Transcribe_File_Header_from_SEGY_to_XML(JPEG2000_SEGYFileInfo& info, CSegyFileIn& reader,
                                             MessageFn status) {
    if (!reader.m_pTapeHeader)
        return;
    SegyContents& segy = segy_contents_of(info);
    const auto* record = reinterpret_cast<const unsigned char*>(reader.m_pTapeHeader.get());

    BinaryFileHeader& binary = segy.binary_file_header.emplace();
    for (const file_header_field& f : file_fields)
        load_field(binary, f.member, record + f.first_byte - 1);
    for (const header_byte_run<BinaryFileHeader>& run : file_runs) {
        const unsigned char* at = record + run.first_byte - 1;
        if (!all_zero(at, run.length))
            binary.*run.member = run_to_file_order(at, run.length, run.word_swapped && reader.m_bSwap);
    }
    if (reader.m_bEnvelope)
        binary.data_sample_format_code = kFormatIbmFloat;
    // Extended textual headers the reader found are carried as further lines; only those it could not
    // place (a count the file's layout does not bear out) go unrecorded, as the status says.
    if (binary.number_of_extended_Textual_files > 0 && reader.ExtendedTextBytes() == 0)
        report(status);

    byte_array trailer = reader.TrailerBytes();
    segy.trailer_stanzas = trailer.empty() ? std::nullopt : std::optional<byte_array>(std::move(trailer));

    TextualFileHeader& text_header = segy.text_file_header.emplace();
    text_header.is_EBCDIC = reader.m_bEBCDIC;
    std::vector<unsigned char> text = reader.TextHeaderBytes();
    if (!text.empty())
        text_header.original_bytes = byte_array(text.begin(), text.end());
    // The lines are ASCII, translated by the reader's decision (which keeps ASCII headers that begin with
    // "C" and hold high bytes as ASCII); without the file's bytes, the reader's own copy.
    if (text.empty())
        text.assign(reader.m_pTapeHeader->text, reader.m_pTapeHeader->text + kTextBytes);
    else if (reader.m_bEBCDIC)
        EBCDIC_to_ASCII(static_cast<std::int32_t>(text.size()), reinterpret_cast<char*>(text.data()));
    const std::size_t lines = text.size() / kLineBytes;
    text_header.text.resize(lines);
    for (std::size_t k = 0; k < lines; ++k) {
        TextualFileHeaderText& line = text_header.text[k];
        line.ascii_string = line_to_text(text.data() + k * kLineBytes, k);
        line.line_number = static_cast<std::uint16_t>(k);
        line.line_numberSpecified = false;
    }
    // The reader's record stays in host order: its later reads fill zero sample counts from it.
}

void Transcribe_Trace_Headers_from_SEGY_to_XML(JPEG2000_SEGYFileInfo& info, const CSegyTrace& current,
                                               CSegyTrace& reference, std::vector<BinaryTrace>& entries,
                                               std::int32_t n) {
    if (n < 0 || !current.m_pHeader)
        return;
    const auto index = static_cast<std::size_t>(n);
    if (entries.size() <= index)
        entries.resize(index + 1);
    BinaryTrace& entry = entries[index];
    if (n == 0) {
        load_reference(reference, current);
        entry.is_reference_header = true;
        SegyContents& segy = segy_contents_of(info);
        if (segy.binary_file_header && segy.binary_file_header->sample_interval_in_microseconds == 0)
            segy.binary_file_header->sample_interval_in_microseconds =
                static_cast<std::uint16_t>(current.m_pHeader->sample_interval);
    }
    entry.trc_num = n;
    entry.trc_numSpecified = true;

    const unsigned char* t = bytes_of(std::as_const(*current.m_pHeader));
    // Without a reference (no entry 0 transcribed) every member counts as different.
    const unsigned char* r =
        n != 0 && reference.m_pHeader ? bytes_of(std::as_const(*reference.m_pHeader)) : nullptr;
    for (const trace_header_field& f : trace_fields) {
        const std::size_t at = f.first_byte - 1;
        if (!r || std::memcmp(t + at, r + at, field_width(f.member)) != 0) {
            load_field(entry, f.member, t + at);
            entry.*f.present = true;
        }
    }
    const header_byte_run<BinaryTrace>& run = trace_byte_run;
    const std::size_t at = run.first_byte - 1;
    const bool keep = r ? std::memcmp(t + at, r + at, run.length) != 0 : !all_zero(t + at, run.length);
    if (keep)
        entry.*run.member = run_to_file_order(t + at, run.length, run.word_swapped);
    const std::vector<unsigned char>& extra = current.m_extraHeaders;
    if (r ? extra != reference.m_extraHeaders : !extra.empty())
        entry.additional_trace_headers = byte_array(extra.begin(), extra.end());
}

// ---------------------------------------------------------------- document -> SEG-Y

bool Transcribe_File_Header(CSegyFileOut& writer, const JPEG2000_SEGY& document, MessageFn status) {
    const SegyContents* segy = segy_contents_of(document);
    if (!segy || !writer.m_pTapeHeader)
        return false;
    writer.m_bSwap = document.FileInfo->input_byte_order;
    auto* record = reinterpret_cast<unsigned char*>(writer.m_pTapeHeader.get());

    BinaryFileHeader binary = segy->binary_file_header.value_or(BinaryFileHeader{});
    if (binary.number_of_samples_per_data_trace == 0 && !segy->binary_trace.empty())
        binary.number_of_samples_per_data_trace = segy->binary_trace.front().number_of_samples_in_trace;
    if (binary.number_of_data_traces_per_ensemble == 0)
        binary.number_of_data_traces_per_ensemble = 1;
    if (binary.trace_sorting_code == 0)
        binary.trace_sorting_code = 1;
    if (binary.ensemble_fold == 0)
        binary.ensemble_fold = 1;
    for (const file_header_field& f : file_fields)
        store_field(binary, f.member, record + f.first_byte - 1);
    for (const header_byte_run<BinaryFileHeader>& run : file_runs)
        run_to_record(binary.*run.member, record + run.first_byte - 1, run.length,
                      run.word_swapped && writer.m_bSwap);
    const TextualFileHeader* text = segy->text_file_header ? &*segy->text_file_header : nullptr;
    const std::size_t lines = text ? text->text.size() : 0;
    const bool exact = text && usable_text_bytes(text->original_bytes);
    if (binary.number_of_extended_Textual_files > 0 && lines <= kLines &&
        !(exact && text->original_bytes->size() > kTextBytes))
        report(status);

    writer.m_bEBCDIC = text && text->is_EBCDIC;
    writer.m_trailer = segy->trailer_stanzas.value_or(byte_array{});
    if (exact) {
        // The file's own bytes, in its own text code: every textual header byte comes back.
        const byte_array& bytes = *text->original_bytes;
        std::memcpy(writer.m_pTapeHeader->text, bytes.data(), kTextBytes);
        writer.m_extendedText.assign(bytes.begin() + kTextBytes, bytes.end());
        return true;
    }
    std::memset(writer.m_pTapeHeader->text, 0, kTextBytes);
    // Lines beyond the 40th are the extended textual headers, written after the binary header.
    const std::size_t extended_blocks = lines > kLines ? (lines - kLines + kLines - 1) / kLines : 0;
    writer.m_extendedText.assign(extended_blocks * kTextBytes, 0);
    for (std::size_t k = 0; k < lines; ++k) {
        const std::optional<std::string>& line = text->text[k].ascii_string;
        if (!line)
            continue;
        std::vector<unsigned char> bytes = utf8_to_latin1(*line, kLineBytes);
        if (writer.m_bEBCDIC)
            ASCII_to_EBCDIC(static_cast<std::int32_t>(bytes.size()), reinterpret_cast<char*>(bytes.data()));
        // Every character is kept, zero bytes inside the line included.
        char* at = k < kLines ? writer.m_pTapeHeader->text + k * kLineBytes
                              : writer.m_extendedText.data() + (k - kLines) * kLineBytes;
        std::memcpy(at, bytes.data(), bytes.size());
    }
    return true;
}

void Transcribe_Trace_Entry(CSegyTrace& trace, const BinaryTrace& first, const BinaryTrace* entry) {
    if (!trace.m_pHeader)
        trace.ReAllocate();
    unsigned char* header = bytes_of(*trace.m_pHeader);
    apply_entry(first, header, true);
    if (entry)
        apply_entry(*entry, header, false);
    // A trace's own additional headers, else entry 0's; only whole 240-byte headers are written.
    const std::optional<byte_array>& own =
        entry ? entry->additional_trace_headers : first.additional_trace_headers;
    const std::optional<byte_array>& extra = own ? own : first.additional_trace_headers;
    if (extra && extra->size() % kTraceBytes == 0)
        trace.m_extraHeaders.assign(extra->begin(), extra->end());
    else
        trace.m_extraHeaders.clear();
    if (trace.m_pHeader->trace_id == 0)
        trace.m_pHeader->trace_id = 1;
}

bool Transcribe_Trace_Header_from_XML_to_SEGY(CSegyTrace& trace, std::int32_t n,
                                              const JPEG2000_SEGY& document) {
    const SegyContents* segy = segy_contents_of(document);
    if (!segy || n < 0)
        return false;
    // A section's document holds entry 0 and the chosen traces' entries after it.
    std::size_t at = static_cast<std::size_t>(n);
    if (segy->section) {
        const std::vector<std::int64_t>& chosen = segy->section->traces;
        const auto found = std::lower_bound(chosen.begin(), chosen.end(), std::int64_t{n});
        if (found == chosen.end() || *found != n)
            return false;
        at = static_cast<std::size_t>(found - chosen.begin()) + 1;
    }
    if (at >= segy->binary_trace.size())
        return false;
    Transcribe_Trace_Entry(trace, segy->binary_trace.front(), n == 0 ? nullptr : &segy->binary_trace[at]);
    return true;
}

// ---------------------------------------------------------------- JP2

std::optional<JPEG2000_SEGY> extract_xml_header_class(const std::string& jp2_path) {
    std::optional<seal_state> seal;
    return extract_xml_header_class(jp2_path, seal);
}

std::optional<JPEG2000_SEGY> extract_xml_header_class(const std::string& jp2_path,
                                                      std::optional<seal_state>& seal) {
    seal.reset();
    JPEG2000_Manage jp2;
    if (!jp2.open(jp2_path))
        return std::nullopt;
    // An archive has one trace header entry per image column: no forged document makes more.
    jp2.go_to_top_of_file();
    const auto image = read_codestream_info(*jp2.filestream());
    jp2.go_to_top_of_file();
    xml_read_result result = jp2.read_xml_box("sxml", kMaxStreamedDocumentBytes, image ? image->width : -1);
    jp2.close();
    if (result.status != xml_read_status::document)
        return std::nullopt;
    seal = result.seal;
    return std::move(result.document);
}

} // namespace kelpie
