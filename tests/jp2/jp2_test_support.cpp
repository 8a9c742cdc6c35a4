/*
 * Builds JP2 test inputs in memory: joins byte strings, reads and writes big-endian integers, and
 * forms boxes in the plain, explicit-LBox and XLBox layouts. The boxes are turned into seekable
 * binary streams for the code under test. A fixed pixel pattern from pgm_pixels is written as a
 * PGM and encoded once with opj_compress; the resulting file, or its absence, is cached by opj_jp2
 * for the rest of the process. sample_document fills every section of a JPEG2000_SEGY with values
 * used for round-trip comparisons.
 */
#include "jp2_test_support.h"

#include <sstream>

namespace kelpie::test {

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes text_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

// at() throws on an offset within three bytes of the end instead of reading past it.
std::uint32_t be32_at(const bytes& data, std::int64_t offset) {
    const auto i = static_cast<std::size_t>(offset);
    return (std::uint32_t{data.at(i)} << 24) | (std::uint32_t{data.at(i + 1)} << 16) |
           (std::uint32_t{data.at(i + 2)} << 8) | std::uint32_t{data.at(i + 3)};
}

namespace {
// Writes the low width bytes of value, most significant first: 0x1234 with width 4 gives 00 00 12
// 34.
void put_be(bytes& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
} // namespace

// The LBox is written exactly as given, so callers can state 0 for a box that runs to the end of
// the file, or a length that does not match the contents.
bytes box_with_lbox(std::uint32_t lbox, std::string_view type, const bytes& contents) {
    bytes out;
    put_be(out, lbox, 4);
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

bytes box(std::string_view type, const bytes& contents) {
    // The 8 counts the four LBox bytes and the four type bytes.
    return box_with_lbox(static_cast<std::uint32_t>(contents.size() + 8), type, contents);
}

bytes xl_box(std::string_view type, const bytes& contents, std::optional<std::uint64_t> xl_length) {
    bytes out;
    // An LBox of 1 tells readers that an 8-byte XLBox follows the type.
    put_be(out, 1, 4);
    out.insert(out.end(), type.begin(), type.end());
    // By default the XLBox counts the contents plus the 16 header bytes; callers pass another
    // value to claim more than is present.
    put_be(out, xl_length.value_or(contents.size() + 16), 8);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

bytes signature_box() {
    // The type has two trailing spaces; with four content bytes the box is 12 bytes long.
    return box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
}

std::unique_ptr<std::iostream> memory_file(const bytes& data) {
    // Opened for reading, writing and binary, so that no newlines are translated. Writing moves
    // only the put position, so both positions are reset to the start.
    auto s = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    s->write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    s->seekg(0);
    s->seekp(0);
    return s;
}

bytes memory_contents(std::iostream& stream) {
    // The cast relies on the stream having been made by memory_file.
    const std::string text = static_cast<std::stringstream&>(stream).str();
    return text_bytes(text);
}

std::vector<std::uint8_t> pgm_pixels() {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kPgmHeight; ++y)
        for (int x = 0; x < kPgmWidth; ++x)
            pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + x * y) % 256));
    return pixels;
}

int run(const std::string& command) {
    // Output is discarded; only the shell's exit status is returned.
    return run_shell(command + " >/dev/null");
}

const std::optional<bytes>& opj_jp2() {
    // A function-local static is initialised once, even across threads. A nullopt is cached too,
    // so a missing or failing encoder is not run again.
    static const std::optional<bytes> made = []() -> std::optional<bytes> {
        const std::string compress = installed_program("opj_compress");
        if (compress.empty())
            return std::nullopt;
        temp_dir dir;
        const std::string pgm = dir.file("image.pgm");
        const std::string jp2 = dir.file("image.jp2");
        const std::string header =
            "P5\n" + std::to_string(kPgmWidth) + " " + std::to_string(kPgmHeight) + "\n255\n";
        write_file(pgm, concat({text_bytes(header), pgm_pixels()}));
        // Three resolution levels: the default five do not fit an image this small.
        if (run(quoted(compress) + " -i " + quoted(pgm) + " -o " + quoted(jp2) + " -n 3") != 0)
            return std::nullopt;
        // An empty output file counts as a failed encoding.
        bytes data = read_file(jp2);
        if (data.empty())
            return std::nullopt;
        return data;
    }();
    return made;
}

JPEG2000_SEGY sample_document(std::string_view file_name) {
    JPEG2000_SEGY doc;
    auto& info = doc.FileInfo.emplace();
    info.file_name = std::string(file_name);
    info.instrument_type = "Chirp";
    // The comment holds &, < and >, which must survive XML escaping.
    info.instrument_comments = "2-8 kHz sweep & towed <3 m> deep";
    info.expedition_id = "MSM-42";
    info.input_byte_order = true;

    auto& box = info.bounding_box.emplace();
    box.starttime = {2021, 6, 3, 14, 5, 9, 2'500'000};
    box.endtime = {2021, 6, 3, 15, 0, 0, 0};
    box.southern_latititude = 54.125;
    box.northern_latititude = 54.3;
    box.western_longitude = 10.9;
    box.eastern_longitude = 10.75;
    box.number_of_channels = 1;
    box.number_of_traces = 40;
    box.number_of_samples_per_trace = 1500;

    auto& parameters = info.jpeg2000_compression_parameters.emplace();
    parameters.transform_gain = 32767.0 / 1.5e4;
    parameters.number_of_significant_bits_in_input_stream = 16;
    parameters.number_of_bits_per_sample_in_encoding = 2.5F;
    parameters.input_trace_bipolar = true;
    parameters.padded_trace_length = 1536;

    auto& segy = info.input_file_contents.emplace().segy_contents.emplace();
    info.input_file_contents->file_type = "SEGY Encoded JP2";
    auto& text = segy.text_file_header.emplace();
    for (int line = 1; line <= 40; ++line)
        text.text.push_back({"C" + std::to_string(line) + " LINE 0001 CHIRP PROFILE", 0, false});
    auto& binary = segy.binary_file_header.emplace();
    binary.sample_interval_in_microseconds = 40;
    binary.number_of_samples_per_data_trace = 1500;
    binary.data_sample_format_code = 5;
    for (std::uint32_t trace = 0; trace < 40; ++trace) {
        BinaryTrace& header = segy.binary_trace.emplace_back();
        // Only the first of the 40 trace headers is marked as the reference header.
        header.is_reference_header = trace == 0;
        header.trace_in_line = trace + 1;
        header.trace_in_lineSpecified = true;
    }
    return doc;
}

} // namespace kelpie::test
