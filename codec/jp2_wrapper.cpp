/*
 * Writes the JP2 boxes around a greyscale codestream in three steps. begin_jp2 writes every box up
 * to the codestream box header at the start of the file and returns the offset where the
 * codestream begins. After the codestream is written, end_jp2 seeks back to fill in that box's
 * length, and set_codestream_precision patches the precision in the SIZ marker. put32 and put16
 * write every multi-byte field big-endian.
 */
#include "codec/jp2_wrapper.h"

#include <array>
#include <vector>

namespace kelpie::codec {
namespace {

// Writes the most significant byte first: 0x0D0A870A becomes 0D 0A 87 0A.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
// Copies the four characters of a box type, without the string's terminating zero.
void put_type(std::vector<unsigned char>& out, const char (&type)[5]) {
    out.insert(out.end(), type, type + 4);
}

// The bit depth byte shared by the image header and Ssiz holds precision minus one in the low
// seven bits and the sign in the top bit: 16-bit unsigned gives 0x0F, 12-bit signed gives 0x8B.
unsigned char depth_byte(int precision, bool is_signed) {
    return static_cast<unsigned char>((precision - 1) | (is_signed ? 0x80 : 0));
}

// Leaves the file position just after the written bytes.
bool write_at(std::FILE* file, std::int64_t offset, const unsigned char* data, std::size_t n) {
    return fseeko(file, offset, SEEK_SET) == 0 && std::fwrite(data, 1, n, file) == n;
}

} // namespace

status begin_jp2(std::FILE* file, const jp2_image_info& info, bool extended_length,
                 std::int64_t& codestream_offset) {
    std::vector<unsigned char> b;
    // Signature box.
    put32(b, 12);
    put_type(b, "jP  ");
    put32(b, 0x0D0A870A);
    // File type: brand 'jp2 ', minor version 0, compatible with 'jp2 '.
    put32(b, 20);
    put_type(b, "ftyp");
    put_type(b, "jp2 ");
    put32(b, 0);
    put_type(b, "jp2 ");
    // Header superbox: image header (22 bytes) and colour specification (15 bytes).
    put32(b, 8 + 22 + 15);
    put_type(b, "jp2h");
    put32(b, 22);
    put_type(b, "ihdr");
    put32(b, info.height);
    put32(b, info.width);
    put16(b, 1); // components
    b.push_back(depth_byte(info.precision, info.is_signed));
    b.push_back(7); // compression: JPEG 2000
    b.push_back(0); // colour space known
    b.push_back(0); // no intellectual property box
    put32(b, 15);
    put_type(b, "colr");
    b.push_back(1); // enumerated colour space
    b.push_back(0);
    b.push_back(0);
    put32(b, 17); // greyscale
    // Codestream box header; the length follows in end_jp2.
    put32(b, extended_length ? 1 : 0);
    put_type(b, "jp2c");
    if (extended_length)
        put32(b, 0), put32(b, 0);

    if (std::fwrite(b.data(), 1, b.size(), file) != b.size())
        return status::failure("cannot write the JP2 header");
    // The prefix was written at the start of the file, so its size is the codestream's offset.
    codestream_offset = static_cast<std::int64_t>(b.size());
    return {};
}

status end_jp2(std::FILE* file, std::int64_t codestream_offset, std::int64_t codestream_length,
               bool extended_length) {
    std::vector<unsigned char> b;
    if (extended_length) {
        // The extended length counts the box's 16-byte header, and its 8-byte field sits just
        // before the codestream.
        const auto total = static_cast<std::uint64_t>(codestream_length) + 16;
        put32(b, static_cast<std::uint32_t>(total >> 32));
        put32(b, static_cast<std::uint32_t>(total));
        if (!write_at(file, codestream_offset - 8, b.data(), b.size()))
            return status::failure("cannot write the codestream box length");
        return {};
    }
    // The plain box header is 8 bytes; a codestream too long for 32 bits needs the extended form.
    const std::int64_t total = codestream_length + 8;
    if (total > UINT32_MAX)
        return status::failure("codestream too long for its box header");
    put32(b, static_cast<std::uint32_t>(total));
    // Overwrites the 4-byte length field at codestream_offset - 8, replacing the 0 placed by
    // begin_jp2.
    if (!write_at(file, codestream_offset - 8, b.data(), b.size()))
        return status::failure("cannot write the codestream box length");
    return {};
}

status set_codestream_precision(std::FILE* file, std::int64_t codestream_offset, int precision,
                                bool is_signed) {
    // SOC, SIZ marker, Lsiz, Rsiz, 8 x 32-bit sizes and offsets, Csiz, then Ssiz of component 0.
    constexpr std::int64_t ssiz_offset = 42;
    std::array<unsigned char, ssiz_offset + 1> head{};
    if (fseeko(file, codestream_offset, SEEK_SET) != 0 ||
        std::fread(head.data(), 1, head.size(), file) != head.size())
        return status::failure("cannot read back the codestream header");
    // Checks the SOC and SIZ markers and that Csiz is 1, so that byte 42 is the Ssiz of the only
    // component.
    if (head[0] != 0xFF || head[1] != 0x4F || head[2] != 0xFF || head[3] != 0x51 || head[40] != 0 ||
        head[41] != 1)
        return status::failure("unexpected codestream header");
    const unsigned char depth = depth_byte(precision, is_signed);
    if (!write_at(file, codestream_offset + ssiz_offset, &depth, 1))
        return status::failure("cannot rewrite the codestream precision");
    return {};
}

} // namespace kelpie::codec
