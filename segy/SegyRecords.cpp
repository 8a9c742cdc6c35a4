/*
 * Maps sample format codes to sizes and integer-ness, builds the EBCDIC/ASCII translation tables
 * from single printable codes plus runs of consecutive letters and digits, and decides text code
 * and byte order from raw header bytes. The converters translate in place by indexing a table with
 * each byte, so every byte value maps to something. The two detection functions read the headers
 * as the file holds them, before any byte reversal.
 */
#include "segy/SegyRecords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kelpie {

// Format 4 and every unknown code give 0, which IsIntegerFormat and callers take as unsupported.
int BytesPerSample(std::int32_t format) {
    switch (format) {
    case kFormatIbmFloat:
    case kFormatInt32:
    case kFormatIeeeFloat:
    case kFormatUInt32:
        return 4;
    case kFormatIeeeDouble:
    case kFormatInt64:
    case kFormatUInt64:
        return 8;
    case kFormatInt24:
    case kFormatUInt24:
        return 3;
    case kFormatInt16:
    case kFormatUInt16:
        return 2;
    case kFormatInt8:
    case kFormatUInt8:
        return 1;
    default:
        return 0;
    }
}

// Supported and not one of the three floating formats; format 4 gives false because its size is 0.
bool IsIntegerFormat(std::int32_t format) {
    return BytesPerSample(format) > 0 && format != kFormatIbmFloat && format != kFormatIeeeFloat &&
           format != kFormatIeeeDouble;
}

namespace {

struct Mapping {
    unsigned char ebcdic;
    char ascii;
};

// Printable characters of the system's EBCDIC code page; every other code reads as ".".
constexpr Mapping kPrintable[] = {
    {0x40, ' '}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'}, {0x50, '&'}, {0x5A, '!'}, {0x5B, '$'},
    {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'}, {0x5F, '^'}, {0x60, '-'}, {0x61, '/'}, {0x6A, '|'}, {0x6B, ','},
    {0x6C, '%'}, {0x6D, '_'}, {0x6E, '>'}, {0x6F, '?'}, {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'}, {0x7D, '\''},
    {0x7E, '='}, {0x7F, '"'}, {0xA1, '~'}, {0xAD, '['}, {0xBD, ']'}, {0xC0, '{'}, {0xD0, '}'}, {0xE0, '\\'},
};

struct Range {
    unsigned char ebcdic_first;
    char ascii_first;
    int count;
};

constexpr Range kRuns[] = {
    {0x81, 'a', 9}, {0x91, 'j', 9}, {0xA2, 's', 8},  {0xC1, 'A', 9},
    {0xD1, 'J', 9}, {0xE2, 'S', 8}, {0xF0, '0', 10},
};

// Order matters: everything starts as '.', control codes 0x00-0x2F, 0x32-0x3D and 0x3F pass
// through unchanged, then the printable codes and runs overwrite. For example, 0xC1 becomes 'A'
// and 0xC9 'I', while 0xCA stays '.'.
constexpr std::array<unsigned char, 256> MakeEbcdicToAscii() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = '.';
    for (int i = 0x00; i <= 0x2F; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int i = 0x32; i <= 0x3D; ++i)
        t[i] = static_cast<unsigned char>(i);
    t[0x3F] = 0x3F;
    for (const auto& m : kPrintable)
        t[m.ebcdic] = static_cast<unsigned char>(m.ascii);
    for (const auto& r : kRuns)
        for (int k = 0; k < r.count; ++k)
            t[r.ebcdic_first + k] = static_cast<unsigned char>(r.ascii_first + k);
    return t;
}

// Characters with no listed code become 0x4B, the same code '.' is given below; control characters
// 0x00-0x1F pass through.
constexpr std::array<unsigned char, 256> MakeAsciiToEbcdic() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = 0x4B;
    for (int i = 0x00; i <= 0x1F; ++i)
        t[i] = static_cast<unsigned char>(i);
    // Walk the list backwards so that the first listed code wins where two codes share a character,
    // then fix the two choices the code page makes explicitly.
    for (int i = static_cast<int>(std::size(kPrintable)) - 1; i >= 0; --i)
        t[static_cast<unsigned char>(kPrintable[i].ascii)] = kPrintable[i].ebcdic;
    for (const auto& r : kRuns)
        for (int k = 0; k < r.count; ++k)
            t[static_cast<unsigned char>(r.ascii_first + k)] = static_cast<unsigned char>(r.ebcdic_first + k);
    // '|' is listed at both 0x4F and 0x6A and the backward walk would leave 0x4F, so both 0x4F and
    // 0x6A decode to '|' but '|' encodes only as 0x6A; '`' shares 0x7D with the apostrophe.
    t[static_cast<unsigned char>('|')] = 0x6A;
    t[static_cast<unsigned char>('`')] = 0x7D;
    t[static_cast<unsigned char>('.')] = 0x4B;
    return t;
}

} // namespace

extern const std::array<unsigned char, 256> EBCDIC_translate_ASCII = MakeEbcdicToAscii();
extern const std::array<unsigned char, 256> ASCII_translate_EBCDIC = MakeAsciiToEbcdic();

void EBCDIC_to_ASCII(std::int32_t count, char* text) {
    for (std::int32_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(EBCDIC_translate_ASCII[static_cast<unsigned char>(text[i])]);
}

void ASCII_to_EBCDIC(std::int32_t count, char* text) {
    for (std::int32_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(ASCII_translate_EBCDIC[static_cast<unsigned char>(text[i])]);
}

// A leading 'C' short-circuits to ASCII; otherwise one byte of 0x80 or above anywhere makes it
// EBCDIC. An all-blank EBCDIC header (all 0x40) has no high byte and is taken as ASCII.
bool TextIsEbcdic(const unsigned char* text) {
    if (text[0] == 'C')
        return false;
    return std::any_of(text, text + kTextHeaderBytes, [](unsigned char c) { return c >= 0x80; });
}

// Offset 96 is file bytes 3297-3300. Without the constant, the format code at offset 24 is read
// low byte first: a big-endian 5 (00 05) reads as 1280, outside 1-16, so the file is big-endian; a
// code of 0 also gives big-endian.
bool FileIsBigEndian(const unsigned char* binary) {
    const unsigned char* c = binary + 96;
    if (c[0] == 1 && c[1] == 2 && c[2] == 3 && c[3] == 4)
        return true;
    if (c[0] == 4 && c[1] == 3 && c[2] == 2 && c[3] == 1)
        return false;
    const int lsb_first = binary[24] | (binary[25] << 8);
    return !(lsb_first >= 1 && lsb_first <= 16);
}

} // namespace kelpie
