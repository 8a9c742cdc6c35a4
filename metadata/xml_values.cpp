/*
 * Converts typed values to and from XML Schema text (booleans, integers, floats, date-times and
 * base64 byte arrays), encodes declared names as XML names, and escapes text so it passes through
 * an XML parser unchanged. Each from_text trims or drops XML whitespace, checks the grammar itself
 * and writes its output argument only on success, returning false otherwise. Names and escaped
 * text share the "_xHHHH_" escape pattern: escape_text writes it, and unescape_text is its
 * inverse. Bytes that are not valid UTF-8 are carried as escapes of U+DC80 to U+DCFF and come back
 * as the same raw bytes. No state is shared between calls.
 */
#include "metadata/xml_values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>

namespace kelpie::xml_values {
namespace {

// Only these four characters count as XML whitespace; other control characters and Unicode spaces
// do not.
bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Narrows the view from both ends, so text that is all whitespace becomes an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns 0 to 15 for a hex digit of either case and -1 otherwise; callers test for a negative
// result.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

template <class Int> std::string integer_text(Int value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

// xs:integer lexical form, then the range of Int.
template <class Int> bool integer_from_text(std::string_view text, Int& value) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    // The loop rejects once the magnitude passes 2^40 before taking another digit, so the 64-bit
    // value never exceeds about 1.1e13 and cannot overflow; any value that large is outside every
    // Int range anyway. Leading zeros are accepted: "007" gives 7.
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        if (magnitude > (std::int64_t{1} << 40))
            return false; // far beyond any 32-bit range
        magnitude = magnitude * 10 + (c - '0');
    }
    // The sign is applied after the digits are read, so "-0" is accepted even for unsigned types,
    // while "-1" into uint8_t, or "+300", fails the range check.
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        result > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return false;
    value = static_cast<Int>(result);
    return true;
}

// Shortest round-trip digits from std::to_chars, laid out in fixed notation for moderate exponents and
// in d.dddE+XX otherwise, the way the system prints numbers elsewhere.
template <class Float> std::string floating_text(Float value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    std::array<char, 64> buffer{};
    // Scientific format with no precision gives the shortest digits that round-trip, e.g. 1234.5
    // becomes "1.2345e+03".
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    std::string out;
    // Removing the sign first leaves only digits and one point before the 'e', so the digit string
    // below is the bare mantissa.
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::string_view exponent_text = sci.substr(e_pos + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    // The leading '+' is skipped because from_chars for integers does not accept it.
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const auto count = static_cast<int>(digits.size());
    // Exponents -4 to 14 use fixed notation. For 1234.5, digits "12345" (count 5) and exponent 3
    // give "1234" + "." + "5".
    if (exponent > -5 && exponent < 15) {
        if (exponent >= 0) {
            // All digits fall before the point: 1e3 has digits "1" and exponent 3, giving "1" +
            // "000" = "1000" with no decimal point. Zero ("0e+00") gives "0".
            if (count <= exponent + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            } else {
                out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
                out += '.';
                out += digits.substr(static_cast<std::size_t>(exponent + 1));
            }
        } else {
            // 0.00012 has digits "12" and exponent -4, giving "0." + "000" + "12".
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // Other exponents use d.ddd with an uppercase E and a signed exponent of at least two digits:
    // 1.5e20 becomes "1.5E+20" and 1e-5 becomes "1E-05".
    out += digits.front();
    if (count > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "E-" : "E+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10)
        out += '0';
    out += integer_text(magnitude);
    return out;
}

// xs:double / xs:float lexical form: (+|-)?(digits(.digits?)?|.digits)((e|E)(+|-)?digits)?, INF, NaN.
template <class Float> bool floating_from_text(std::string_view text, Float& value) {
    text = trim(text);
    // Special values are matched exactly and case-sensitively, so "inf" or "+NaN" falls through to
    // the grammar check and fails there.
    if (text == "INF" || text == "+INF") {
        value = std::numeric_limits<Float>::infinity();
        return true;
    }
    if (text == "-INF") {
        value = -std::numeric_limits<Float>::infinity();
        return true;
    }
    if (text == "NaN") {
        value = std::numeric_limits<Float>::quiet_NaN();
        return true;
    }
    bool negative = false;
    // The sign is removed because from_chars rejects a leading '+'; it is put back when the value
    // is stored.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Check the grammar ourselves: from_chars would also take "inf", "nan" and other spellings.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "."
    // alone does not.
    while (i < text.size() && is_digit(text[i]))
        ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exponent_digits;
        // "1e" and "1e+" are rejected: an exponent marker needs at least one digit.
        if (exponent_digits == 0)
            return false;
    }
    // Any trailing character, as in "1.0f", rejects the whole text.
    if (i != text.size())
        return false;

    Float parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (end != text.data() + text.size())
        return false;
    // from_chars reports overflow and underflow with the same code, so the decimal magnitude is
    // estimated from the text to tell them apart.
    if (error == std::errc::result_out_of_range) {
        // Too small rounds to zero, which is a value of the type; too large is out of range.
        const auto e_pos = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, e_pos);
        long long exponent = 0;
        if (e_pos != std::string_view::npos) {
            std::string_view exponent_text = text.substr(e_pos + 1);
            if (!exponent_text.empty() && exponent_text.front() == '+')
                exponent_text.remove_prefix(1);
            auto r =
                std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
            if (r.ec == std::errc::result_out_of_range)
                exponent = exponent_text.front() == '-' ? -(1LL << 40) : (1LL << 40);
        }
        // Decimal order of magnitude of the mantissa: position of its first non-zero digit.
        long long order = 0;
        const auto point = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, point);
        // For a non-zero whole part the order is the count of digits after the first non-zero one:
        // "00123.4" gives first 2 and order 2.
        const auto first = whole.find_first_not_of('0');
        if (first != std::string_view::npos) {
            order = static_cast<long long>(whole.size() - first) - 1;
        } else if (point != std::string_view::npos) {
            const std::string_view fraction = mantissa.substr(point + 1);
            const auto nonzero = fraction.find_first_not_of('0');
            // For a zero whole part the order comes from the first non-zero fraction digit:
            // "0.0045" gives nonzero 2 and order -3. A mantissa of all zeros keeps order 0.
            order = nonzero == std::string_view::npos ? 0 : -static_cast<long long>(nonzero) - 1;
        }
        // order + exponent is the decimal exponent of the value. Above zero the value is at least
        // 10, so the range error must be overflow: "1e400" is rejected, while "1e-400" becomes
        // zero.
        if (order + exponent > 0)
            return false;
        // The sign is applied afterwards, so "-1e-400" yields negative zero.
        parsed = Float{0};
    } else if (error != std::errc{}) {
        return false;
    }
    value = negative ? -parsed : parsed;
    return true;
}

bool is_leap(int year) {
    // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1 to 12, since it indexes the table directly.
    return month == 2 && is_leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Reads exactly `count` digits at `pos`.
std::optional<int> fixed_digits(std::string_view text, std::size_t& pos, std::size_t count) {
    // On failure pos is left where it was; on success it moves past the digits. Counts here are at
    // most 4, so value cannot overflow.
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    // Consumes c only when it is the next character; pos is unchanged otherwise.
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of base64_alphabet; '=' and every other character give -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool is_name_start(unsigned char c) {
    // Bytes 0x80 and above pass, so multi-byte UTF-8 name characters are copied byte by byte. ':'
    // is neither a start nor a name character.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
    return is_name_start(c) || is_digit(static_cast<char>(c)) || c == '-' || c == '.';
}

// "_x" followed by 4 (or 8) hex digits and "_": the escape pattern, in names and in escaped text.
std::size_t escape_pattern_length(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size() || text[pos] != '_' || text[pos + 1] != 'x')
        return 0;
    for (std::size_t digits : {std::size_t{4}, std::size_t{8}}) {
        const std::size_t end = pos + 2 + digits;
        // The closing '_' must lie inside the text. "_x0041_" at pos 0 has end 6 for four digits
        // and returns 7; the eight-digit form is tried only when the four-digit one fails, and
        // returns 11.
        if (end >= text.size() || text[end] != '_')
            continue;
        bool hex = true;
        for (std::size_t i = pos + 2; i < end; ++i)
            hex = hex && hex_value(text[i]) >= 0;
        if (hex)
            return digits + 3;
    }
    return 0;
}

void append_escape(std::string& out, std::uint32_t code) {
    std::array<char, 16> buffer{};
    // Every caller passes a value below 0x10000, so the result is always seven characters. That is
    // the only length unescape_text decodes.
    std::snprintf(buffer.data(), buffer.size(), "_x%04X_", static_cast<unsigned>(code));
    out += buffer.data();
}

void append_utf8(std::string& out, std::uint32_t code) {
    // Encodes a code point in 1 to 4 bytes with no checks; unescape_text passes only non-surrogate
    // values below 0x10000.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at `pos` and its code point, or 0 when the byte there does not
// start one (overlong forms, surrogates and values beyond U+10FFFF are not valid).
std::size_t utf8_sequence(std::string_view text, std::size_t pos, std::uint32_t& code) {
    // Reads are unchecked; pos must be below text.size(), which the callers' loops ensure.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte only. They exclude overlong forms (E0 followed by 80
    // to 9F, F0 followed by 80 to 8F), surrogates (ED followed by A0 to BF) and values beyond
    // U+10FFFF (F4 followed by 90 or more). Lead bytes C0, C1 and F5 to FF are rejected outright.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF)
            return 0;
    // The mask keeps the payload bits of the lead: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. E2 82
    // AC gives 0x2, then 0x82, then 0x20AC.
    code = lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (byte(pos + i) & 0x3Fu);
    return length;
}

// Characters a conforming XML 1.0 parser delivers unchanged in element content. CR is excluded because
// parsers turn it (and CR LF) into LF.
bool survives_in_content(std::uint32_t code) {
    // DEL and the C1 controls survive; every other C0 control except tab and LF does not.
    if (code == 0x9 || code == 0xA)
        return true;
    if (code < 0x20)
        return false;
    if (code >= 0xD800 && code <= 0xDFFF)
        return false;
    return code != 0xFFFE && code != 0xFFFF;
}

} // namespace

std::string to_text(bool value) {
    return value ? "true" : "false";
}
std::string to_text(std::uint8_t value) {
    return integer_text(static_cast<unsigned>(value));
}
std::string to_text(std::int16_t value) {
    return integer_text(value);
}
std::string to_text(std::uint16_t value) {
    return integer_text(value);
}
std::string to_text(std::int32_t value) {
    return integer_text(value);
}
std::string to_text(std::uint32_t value) {
    return integer_text(value);
}
std::string to_text(float value) {
    return floating_text(value);
}
std::string to_text(double value) {
    return floating_text(value);
}

bool is_valid(const date_time& value) {
    // The && chain checks the month range before days_in_month indexes its table. ticks are the
    // seven decimal digits of the fraction of a second.
    return value.year >= 1 && value.year <= 9999 && value.month >= 1 && value.month <= 12 && value.day >= 1 &&
           value.day <= days_in_month(value.year, value.month) && value.hour >= 0 && value.hour <= 23 &&
           value.minute >= 0 && value.minute <= 59 && value.second >= 0 && value.second <= 59 &&
           value.ticks >= 0 && value.ticks <= 9'999'999;
}

std::string to_text(const date_time& value) {
    // An invalid value is replaced by a value-initialised date_time instead of being printed as
    // given. No time zone is written.
    const date_time v = is_valid(value) ? value : date_time{};
    std::array<char, 40> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day,
                  v.hour, v.minute, v.second);
    std::string out = buffer.data();
    // The fraction is printed as seven digits and trailing zeros are removed: ticks 1,500,000
    // gives ".1500000", then ".15". Non-zero ticks always leave a digit, so the loop stops; zero
    // ticks omit the fraction.
    if (v.ticks != 0) {
        std::snprintf(buffer.data(), buffer.size(), ".%07d", static_cast<int>(v.ticks));
        std::string fraction = buffer.data();
        while (fraction.back() == '0')
            fraction.pop_back();
        out += fraction;
    }
    return out;
}

std::string to_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Reserves the exact padded length: 4 symbols for every 3 bytes, rounded up.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of 24 bits yields four 6-bit indices, taken from the top.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += base64_alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two symbols and "==", two give three symbols and "=". The byte 0x4D
    // gives indices 19 and 16, which is "TQ==".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

bool from_text(std::string_view text, bool& value) {
    text = trim(text);
    // "1" and "0" are accepted alongside "true" and "false"; matching is case-sensitive.
    if (text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

bool from_text(std::string_view text, std::uint8_t& value) {
    return integer_from_text(text, value);
}
bool from_text(std::string_view text, std::int16_t& value) {
    return integer_from_text(text, value);
}
bool from_text(std::string_view text, std::uint16_t& value) {
    return integer_from_text(text, value);
}
bool from_text(std::string_view text, std::int32_t& value) {
    return integer_from_text(text, value);
}
bool from_text(std::string_view text, std::uint32_t& value) {
    return integer_from_text(text, value);
}
bool from_text(std::string_view text, float& value) {
    return floating_from_text(text, value);
}
bool from_text(std::string_view text, double& value) {
    return floating_from_text(text, value);
}

bool from_text(std::string_view text, date_time& value) {
    text = trim(text);
    std::size_t pos = 0;
    if (!text.empty() && text.front() == '-')
        return false; // years before 1 are out of range
    // Years of more than four digits are beyond 9999, and four-digit years may not be padded further.
    const auto year = fixed_digits(text, pos, 4);
    if (!year || !expect(text, pos, '-'))
        return false;
    const auto month = fixed_digits(text, pos, 2);
    if (!month || !expect(text, pos, '-'))
        return false;
    const auto day = fixed_digits(text, pos, 2);
    if (!day || !expect(text, pos, 'T'))
        return false;
    const auto hour = fixed_digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':'))
        return false;
    const auto minute = fixed_digits(text, pos, 2);
    if (!minute || !expect(text, pos, ':'))
        return false;
    const auto second = fixed_digits(text, pos, 2);
    if (!second)
        return false;
    // Fraction digits beyond seven are read but dropped, which truncates: ".12345678" gives
    // 1234567. Shorter fractions are scaled up: ".5" gives 5,000,000.
    std::int32_t ticks = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            if (digits < 7)
                ticks = ticks * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        // A point with no digits after it is rejected.
        if (digits == 0)
            return false;
        for (std::size_t d = digits; d < 7; ++d)
            ticks *= 10;
    }
    // The zone, 'Z' or ±hh:mm up to 14:00, is checked and then discarded; the stored value carries
    // no zone and is not shifted. Nothing may follow it.
    if (pos < text.size()) {
        if (text[pos] == 'Z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            ++pos;
            const auto zone_hour = fixed_digits(text, pos, 2);
            if (!zone_hour || !expect(text, pos, ':'))
                return false;
            const auto zone_minute = fixed_digits(text, pos, 2);
            if (!zone_minute || *zone_hour > 14 || *zone_minute > 59 ||
                (*zone_hour == 14 && *zone_minute != 0))
                return false;
        }
        if (pos != text.size())
            return false;
    }
    const date_time parsed{*year, *month, *day, *hour, *minute, *second, ticks};
    // Rejects year 0000, month 13, February 30 in a common year, hour 24 and similar values.
    if (!is_valid(parsed))
        return false;
    value = parsed;
    return true;
}

bool from_text(std::string_view text, byte_array& value) {
    std::string symbols;
    symbols.reserve(text.size());
    // Whitespace is dropped anywhere in the text, not only at the ends.
    for (char c : text)
        if (!is_xml_space(c))
            symbols += c;
    // An empty text passes and yields an empty array.
    if (symbols.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // At most two trailing '=' count as padding; any other '=' fails base64_value below, so "A==="
    // is rejected.
    while (padding < 2 && padding < symbols.size() && symbols[symbols.size() - 1 - padding] == '=')
        ++padding;
    byte_array bytes;
    bytes.reserve(symbols.size() / 4 * 3);
    std::uint32_t group = 0;
    const std::size_t data_symbols = symbols.size() - padding;
    // Every fourth symbol flushes three bytes. After the loop, group holds 18 or 12 leftover bits,
    // depending on the padding.
    for (std::size_t i = 0; i < data_symbols; ++i) {
        const int v = base64_value(symbols[i]);
        if (v < 0)
            return false;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    if (padding == 1) {
        // 3 symbols = 18 bits: 2 bytes, and the last 2 bits must be zero.
        if ((group & 0x3) != 0)
            return false;
        // Rejecting non-zero spare bits means a byte array has only one accepted encoding, apart
        // from whitespace.
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    } else if (padding == 2) {
        // 2 symbols = 12 bits: 1 byte, and the last 4 bits must be zero.
        if ((group & 0xF) != 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    }
    value = std::move(bytes);
    return true;
}

std::string encode_name(std::string_view declared_name) {
    // Each disallowed byte becomes a four-digit escape: "1a" becomes "_x0031_a" and a space
    // becomes "_x0020_". A '_' that starts a valid escape pattern is escaped as well, so "_x0041_"
    // becomes "_x005F_x0041_". An empty name returns an empty string.
    std::string out;
    for (std::size_t i = 0; i < declared_name.size(); ++i) {
        const auto c = static_cast<unsigned char>(declared_name[i]);
        const bool allowed = i == 0 ? is_name_start(c) : is_name_char(c);
        if (!allowed || escape_pattern_length(declared_name, i) != 0)
            append_escape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

escaped_text escape_text(std::string_view raw) {
    // A first pass decides whether any character needs an escape; if none does, the text is copied
    // and the flag is false.
    bool needed = false;
    for (std::size_t i = 0; i < raw.size() && !needed;) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(raw, i, code);
        needed = length == 0 || !survives_in_content(code);
        i += length;
    }
    if (!needed)
        return {std::string(raw), false};

    std::string out;
    out.reserve(raw.size() + raw.size() / 4);
    for (std::size_t i = 0; i < raw.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(raw, i, code);
        if (length == 0) {
            // Only bytes 0x80 and above can fail here, since an ASCII byte always forms a
            // sequence, so the escapes fall in U+DC80 to U+DCFF: the byte 0xFF becomes "_xDCFF_".
            // unescape_text maps this range back to the raw byte.
            append_escape(out, 0xDC00u + static_cast<unsigned char>(raw[i]));
            ++i;
            continue;
        }
        if (!survives_in_content(code)) {
            // A CR, for example, becomes "_x000D_".
            append_escape(out, code);
        } else if (code == '_' && i + 1 < raw.size() && raw[i + 1] == 'x') {
            // The reader decodes escape patterns, so no literal "_x" may remain to start one.
            append_escape(out, code);
        } else {
            // Copies the original bytes of the whole sequence.
            out.append(raw.substr(i, length));
        }
        i += length;
    }
    return {std::move(out), true};
}

std::string unescape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = escape_pattern_length(text, i);
        // Only four-digit patterns are decoded; eight-digit and partial patterns are copied as
        // they are, one byte at a time.
        if (length == 7) {
            std::uint32_t code = 0;
            for (std::size_t k = i + 2; k < i + 6; ++k)
                code = code * 16 + static_cast<std::uint32_t>(hex_value(text[k]));
            if (code >= 0xDC80 && code <= 0xDCFF) {
                out += static_cast<char>(static_cast<unsigned char>(code - 0xDC00));
                i += length;
                continue;
            }
            // Surrogate codes outside U+DC80 to U+DCFF fall through and stay as literal text.
            if (code < 0xD800 || code > 0xDFFF) {
                append_utf8(out, code);
                i += length;
                continue;
            }
        }
        // A character that is not part of a decoded escape is copied, and scanning resumes at the
        // next byte.
        out += text[i];
        ++i;
    }
    return out;
}

} // namespace kelpie::xml_values
