// Text forms of the metadata document's values (XML Schema datatypes), its element-name escaping, and the
// escaping of text that XML 1.0 cannot carry. Used by document_io.cpp; public so that each form can be
// checked on its own.
//
// Reading functions return false when the text is outside the lexical form of the type or its value lies
// outside the type's range; the output is then left unchanged. Leading and trailing XML white space is
// allowed around every non-string value, as the XML Schema types collapse white space.
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelpie::xml_values {

// Writing: integers in plain decimal; booleans "true"/"false"; floating point in the shortest form that
// reads back to the same value (fixed notation for decimal exponents -5 < e < 15, otherwise d.dddE+XX),
// "INF", "-INF", "NaN"; date-times yyyy-MM-ddTHH:mm:ss[.fffffff] without zone; bytes as base64.
std::string to_text(bool value);
std::string to_text(std::uint8_t value);
std::string to_text(std::int16_t value);
std::string to_text(std::uint16_t value);
std::string to_text(std::int32_t value);
std::string to_text(std::uint32_t value);
std::string to_text(float value);
std::string to_text(double value);
// A date-time with a field out of range (no such date) is written as 0001-01-01T00:00:00, the zero value,
// so that the document stays readable.
std::string to_text(const date_time& value);
std::string to_text(std::span<const std::uint8_t> bytes);

// Reading: booleans "true", "false", "1", "0"; integers with optional sign and leading zeros; floating
// point in decimal or exponent form, "INF", "+INF", "-INF", "NaN" (a finite literal beyond the type's range
// is out of range); date-times with up to any number of fraction digits (kept to 100 ns, the rest
// dropped) and an optional zone suffix that is accepted and ignored (the clock time is kept as written);
// base64 with "=" padding, white space anywhere ignored.
bool from_text(std::string_view text, bool& value);
bool from_text(std::string_view text, std::uint8_t& value);
bool from_text(std::string_view text, std::int16_t& value);
bool from_text(std::string_view text, std::uint16_t& value);
bool from_text(std::string_view text, std::int32_t& value);
bool from_text(std::string_view text, std::uint32_t& value);
bool from_text(std::string_view text, float& value);
bool from_text(std::string_view text, double& value);
bool from_text(std::string_view text, date_time& value);
bool from_text(std::string_view text, byte_array& value);

// True when every field of the date-time is in range (year 1-9999, an existing day, time of day).
bool is_valid(const date_time& value);

// Element name as written: each character that XML names do not allow becomes _xHHHH_ (a blank
// _x0020_, "(" _x0028_); an underscore that would start such a sequence becomes _x005F_.
std::string encode_name(std::string_view declared_name);

// Text in the document. A string holds bytes, normally UTF-8. Characters that XML 1.0 cannot carry, or
// that a parser would change (control characters including CR, U+FFFE, U+FFFF), become _xHHHH_ with the
// code point in upper-case hex; a byte B that is not part of valid UTF-8 (always B >= 0x80) becomes
// _xDCBB_, the lone surrogate U+DC00 + B, which no valid text can hold; an underscore followed by "x"
// becomes _x005F_, so that no literal text can pass for an escape. Only text that needs any of this is
// escaped (and then wholly); the writer marks its element escaped="true". Other text is written as is.
struct escaped_text {
    std::string text;
    bool escaped = false;
};
escaped_text escape_text(std::string_view raw);
// The inverse of escape_text for text marked escaped="true".
std::string unescape_text(std::string_view text);

} // namespace kelpie::xml_values
