/*
 * Checks the conversions between typed values and XML text: from_text/to_text for integers,
 * booleans, floating-point numbers, date_time and base64 byte arrays, encode_name for element
 * names, and escape_text/unescape_text for text content. Table-driven cases go through the parse
 * helper, which wraps from_text and also confirms that a rejected text leaves its output
 * untouched. Two randomized loops check round trips: randomly drawn non-NaN float and double bit
 * patterns must read back bit for bit, and random byte strings must survive escaping and
 * unescaping.
 */
#include "metadata/xml_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelpie::xml_values {
namespace {

// Parses `text` as T; nullopt when rejected. The output is pre-set to a marker to check that a rejected
// text leaves it alone.
template <class T> std::optional<T> parse(std::string_view text, T marker) {
    // Starting from the marker lets the check below see a partial write by a from_text call that
    // then fails; callers pick markers that differ from any expected result, such as 42 for
    // integers.
    T value = marker;
    if (from_text(text, value))
        return value;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros may only be used in functions
    // returning void, and this one returns an optional.
    EXPECT_EQ(value, marker) << "rejected text changed the output: " << text;
    return std::nullopt;
}

// Expected values are held as int64, which is wide enough for every tested type up to uint32's
// 4294967295.
struct integer_case {
    const char* text;
    std::optional<std::int64_t> value; // nullopt: rejected
};

// Parses each text as T with marker 42 and widens any accepted value to int64, so a single table
// serves signed and unsigned types alike.
template <class T> void check_integers(const std::vector<integer_case>& cases) {
    for (const auto& c : cases) {
        const auto got = parse<T>(c.text, T{42});
        if (c.value) {
            // In this void helper a failing ASSERT returns from check_integers, so the dereference
            // below never touches an empty optional; the remaining cases of that table are
            // skipped.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(static_cast<std::int64_t>(*got), *c.value) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

// The common table covers surrounding whitespace, a leading plus sign and leading zeros, then
// rejects decimals, exponents, hex, inner spaces and a lone sign; the 23-digit text overflows even
// int64, so every type rejects it. The per-type tables probe each end of each range: the limit is
// accepted and the next value out is rejected.
TEST(IntegerText, ReadsTheLexicalFormWithinTheRange) {
    // Forms shared by every integer type.
    const std::vector<integer_case> common = {{"0", 0},
                                              {"17", 17},
                                              {"+7", 7},
                                              {"007", 7},
                                              {" 12\n", 12},
                                              {"\t3 ", 3},
                                              {"", std::nullopt},
                                              {" ", std::nullopt},
                                              {"1.0", std::nullopt},
                                              {"1e3", std::nullopt},
                                              {"0x10", std::nullopt},
                                              {"12a", std::nullopt},
                                              {"1 2", std::nullopt},
                                              {"+", std::nullopt},
                                              {"--1", std::nullopt},
                                              {"99999999999999999999999", std::nullopt}};
    check_integers<std::uint8_t>(common);
    check_integers<std::int16_t>(common);
    check_integers<std::uint16_t>(common);
    check_integers<std::int32_t>(common);
    check_integers<std::uint32_t>(common);

    // "-0" reads as 0 in an unsigned type while "-1" is refused, so a minus sign alone does not
    // disqualify a text; the range check decides.
    check_integers<std::uint8_t>({{"255", 255}, {"256", std::nullopt}, {"-1", std::nullopt}, {"-0", 0}});
    check_integers<std::int16_t>(
        {{"-32768", -32768}, {"32767", 32767}, {"32768", std::nullopt}, {"-32769", std::nullopt}});
    check_integers<std::uint16_t>(
        {{"65535", 65535}, {"70000", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt}});
    // The LL suffix is needed because the literal 2147483648 does not fit in an int before it is
    // negated.
    check_integers<std::int32_t>(
        {{"-2147483648", -2147483648LL}, {"2147483647", 2147483647}, {"2147483648", std::nullopt}});
    check_integers<std::uint32_t>(
        {{"4294967295", 4294967295LL}, {"4294967296", std::nullopt}, {"-5", std::nullopt}});
}

TEST(IntegerText, WritesPlainDecimal) {
    EXPECT_EQ(to_text(std::uint8_t{200}), "200"); // a number, not a character
    EXPECT_EQ(to_text(std::int16_t{-32768}), "-32768");
    EXPECT_EQ(to_text(std::uint16_t{65535}), "65535");
    // Written as -2147483647 - 1 because the literal 2147483648 is not an int, so negating it
    // would not give an int32 constant.
    EXPECT_EQ(to_text(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(to_text(std::uint32_t{4294967295U}), "4294967295");
    EXPECT_EQ(to_text(std::int32_t{0}), "0");
}

// Only the lowercase words and the digits 1 and 0 are accepted, with surrounding whitespace
// trimmed; any other case or spelling is refused, and writing always yields the words.
TEST(BooleanText, ReadsBothLexicalForms) {
    EXPECT_EQ(parse<bool>("true", false), true);
    EXPECT_EQ(parse<bool>("1", false), true);
    EXPECT_EQ(parse<bool>(" false\n", true), false);
    EXPECT_EQ(parse<bool>("0", true), false);
    for (const char* bad : {"True", "FALSE", "yes", "", "2", "t"})
        EXPECT_FALSE(parse<bool>(bad, false)) << bad;
    EXPECT_EQ(to_text(true), "true");
    EXPECT_EQ(to_text(false), "false");
}

// The table pins the output form: integral values below 1e15 are written plain (1e14 gives 15
// digits), and from 1e15 on an exponent appears with an uppercase E, a sign and at least two
// digits (1E+15). Small values stay plain down to 0.0001, while 0.00001 becomes 1E-05. Infinities
// are written INF and -INF, NaN as NaN, and negative zero keeps its sign as -0.
TEST(FloatingText, WritesTheShortestFormThatReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {250.0, "250"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {-6.25, "-6.25"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {1.5e300, "1.5E+300"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.52587890625e-05, "1.52587890625E-05"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {std::numeric_limits<double>::denorm_min(), "5E-324"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_text(c.value), c.text) << c.text;

    // Widened to double, 0.1F is 0.100000001490116119384765625, so the short result shows that
    // float values are formatted at float precision.
    EXPECT_EQ(to_text(0.1F), "0.1"); // float digits, not those of the widened double
    EXPECT_EQ(to_text(0.5F), "0.5");
    EXPECT_EQ(to_text(16777216.0F), "16777216");
    // The shortest float form needs 8 significant digits here, against 17 for double's maximum in
    // the table above.
    EXPECT_EQ(to_text(std::numeric_limits<float>::max()), "3.4028235E+38");
    EXPECT_EQ(to_text(-std::numeric_limits<float>::infinity()), "-INF");
}

// The fixed seed makes the same 20000 draws on every run. Raw bit patterns reach subnormals,
// infinities and signed zeros that hand-picked values would miss. NaNs are skipped because they
// are written as plain NaN, which carries no payload bits to compare.
TEST(FloatingText, EveryValueReadsBackBitForBit) {
    std::mt19937_64 random(20260101);
    for (int i = 0; i < 20000; ++i) {
        const auto bits = random();
        const double d = std::bit_cast<double>(bits);
        // The float is taken from the low 32 bits of the same draw.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isnan(d)) {
            const auto back = parse<double>(to_text(d), 0.0);
            ASSERT_TRUE(back) << to_text(d);
            // Comparing bit patterns instead of values keeps -0 distinct from 0.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << to_text(d);
        }
        if (!std::isnan(f)) {
            const auto back = parse<float>(to_text(f), 0.0F);
            ASSERT_TRUE(back) << to_text(f);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << to_text(f);
        }
    }
}

// The accepted form allows an optional sign, a leading or trailing dot and an exponent in either
// case; INF is accepted only in uppercase. A value too small to represent rounds to zero, while
// one too large is refused rather than becoming infinity. Hex floats, commas, a lone dot and a
// fractional exponent are refused.
TEST(FloatingText, ReadsTheLexicalForm) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1.0},
        {"-1.5e3", -1500.0},
        {"+2", 2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {" 2.5\n", 2.5},
        {"1E-05", 1e-05},
        {"1e+15", 1e15},
        {"INF", HUGE_VAL},
        {"+INF", HUGE_VAL},
        {"-INF", -HUGE_VAL},
        {"1e-400", 0.0}, // rounds to zero
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"inf", std::nullopt},
        {"Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1.5.2", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1,5", std::nullopt},
        {"- 1", std::nullopt},
        {"1e5.5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse<double>(c.text, 42.0);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
    // NaN is checked on its own because it never compares equal to itself, so the table's
    // EXPECT_EQ could not hold it.
    const auto nan = parse<double>("NaN", 0.0);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    const auto negative_tiny = parse<double>("-1e-400", 1.0);
    ASSERT_TRUE(negative_tiny);
    // -0.0 == 0.0 is true, so signbit is what shows the underflow kept the minus sign.
    EXPECT_TRUE(*negative_tiny == 0.0 && std::signbit(*negative_tiny));

    // 3.5e38 is above float's maximum of about 3.4028235E+38, so the range is judged against the
    // target type, not against double.
    EXPECT_FALSE(parse<float>("3.5e38", 0.0F)); // beyond float, though a double
    EXPECT_EQ(parse<float>("1e-50", 1.0F), 0.0F);
    EXPECT_EQ(parse<float>("0.1", 0.0F), 0.1F);
}

// The date_time fields run year, month, day, hour, minute, second, then a fraction in units of
// 10^-7 s: 2'500'000 gives .25 and 1 gives .0000001. Trailing zero digits are dropped, and a zero
// fraction is left out entirely. A value that names no real moment (month 13, Feb 29 in 1900, hour
// 24, a fraction of 10'000'000, year 0) is written as the zero value.
TEST(DateTimeText, WritesWithoutZoneAndWithoutTrailingZeros) {
    const struct {
        date_time value;
        const char* text;
    } cases[] = {
        {{2009, 3, 5, 14, 7, 9, 2'500'000}, "2009-03-05T14:07:09.25"},
        {{2009, 3, 5, 14, 7, 9, 0}, "2009-03-05T14:07:09"},
        {{2009, 3, 5, 14, 7, 9, 1}, "2009-03-05T14:07:09.0000001"},
        {{2009, 3, 5, 14, 7, 9, 9'999'999}, "2009-03-05T14:07:09.9999999"},
        {{2000, 2, 29, 23, 59, 59, 0}, "2000-02-29T23:59:59"},
        {{}, "0001-01-01T00:00:00"},
        {{9999, 12, 31, 0, 0, 0, 0}, "9999-12-31T00:00:00"},
        // No such moment: the zero value keeps the document readable.
        {{2009, 13, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00"},
        {{1900, 2, 29, 0, 0, 0, 0}, "0001-01-01T00:00:00"},
        {{2009, 1, 1, 24, 0, 0, 0}, "0001-01-01T00:00:00"},
        {{2009, 1, 1, 0, 0, 0, 10'000'000}, "0001-01-01T00:00:00"},
        {{0, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_text(c.value), c.text) << c.text;
}

// Reading requires a four-digit year from 0001, two-digit fields, a 'T' separator and seconds.
// Fraction digits beyond seven are cut off: .123456789 gives 1'234'567. A Z or ±hh:mm offset up to
// 14:00 is accepted but ignored, so the clock time is kept as written. Leap days are checked (2000
// is a leap year, 2009 is not), and hour 24, minute 60 and second 60 are refused.
TEST(DateTimeText, ReadsTheLexicalFormWithinTheCalendar) {
    // Every field of the marker is nonzero, so a partial write by a rejected text cannot pass as
    // untouched.
    const date_time marker{1999, 9, 9, 9, 9, 9, 9};
    const struct {
        const char* text;
        std::optional<date_time> value;
    } cases[] = {
        {"2009-03-05T14:07:09.25", date_time{2009, 3, 5, 14, 7, 9, 2'500'000}},
        {"2009-03-05T14:07:09", date_time{2009, 3, 5, 14, 7, 9, 0}},
        {" 2009-03-05T14:07:09\n", date_time{2009, 3, 5, 14, 7, 9, 0}},
        {"2009-03-05T14:07:09.123456789", date_time{2009, 3, 5, 14, 7, 9, 1'234'567}},
        {"2009-03-05T14:07:09Z", date_time{2009, 3, 5, 14, 7, 9, 0}},
        {"2009-03-05T14:07:09.5+01:00", date_time{2009, 3, 5, 14, 7, 9, 5'000'000}},
        {"2009-03-05T14:07:09-14:00", date_time{2009, 3, 5, 14, 7, 9, 0}},
        {"2000-02-29T00:00:00", date_time{2000, 2, 29, 0, 0, 0, 0}},
        {"0001-01-01T00:00:00", date_time{}},
        {"2009-02-29T00:00:00", std::nullopt},
        {"2009-13-01T00:00:00", std::nullopt},
        {"2009-00-01T00:00:00", std::nullopt},
        {"2009-04-31T00:00:00", std::nullopt},
        {"0000-01-01T00:00:00", std::nullopt},
        {"-2009-03-05T14:07:09", std::nullopt},
        {"12009-03-05T14:07:09", std::nullopt},
        {"09-03-05T14:07:09", std::nullopt},
        {"2009-3-5T14:07:09", std::nullopt},
        {"2009-03-05 14:07:09", std::nullopt},
        {"2009-03-05", std::nullopt},
        {"2009-03-05T24:00:00", std::nullopt},
        {"2009-03-05T14:60:00", std::nullopt},
        {"2009-03-05T14:07:60", std::nullopt},
        {"2009-03-05T14:07", std::nullopt},
        {"2009-03-05T14:07:09.", std::nullopt},
        {"2009-03-05T14:07:09+15:00", std::nullopt},
        {"2009-03-05T14:07:09+0100", std::nullopt},
        {"2009-03-05T14:07:09 x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse<date_time>(c.text, marker);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

// The RFC 4648 vectors are checked in both directions. The 256-byte text must use only the base64
// alphabet and padding. Inner whitespace is accepted. Refused inputs include lengths that are not
// a multiple of four, padding in the wrong place or in excess, characters outside the alphabet,
// and final characters whose unused bits are not zero ("Zh==", "Zm9=").
TEST(Base64Text, FollowsRfc4648) {
    const struct {
        const char* bytes;
        const char* text;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const std::string bytes = v.bytes;
        const byte_array data(bytes.begin(), bytes.end());
        EXPECT_EQ(to_text(std::span(data)), v.text);
        // The one-byte marker {9} keeps a rejection distinguishable even for the empty vector,
        // whose correct result is an empty array.
        EXPECT_EQ(parse<byte_array>(v.text, {9}), data) << v.text;
    }
    // 256 bytes form 85 full groups of three plus one leftover byte, so the text is 344 characters
    // long and ends in "==".
    byte_array every_byte(256);
    for (std::size_t i = 0; i < every_byte.size(); ++i)
        every_byte[i] = static_cast<std::uint8_t>(i);
    const std::string text = to_text(std::span(every_byte));
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(parse<byte_array>(text, {}), every_byte);

    EXPECT_EQ(parse<byte_array>(" Zm9v\nYmFy\t", {}), (byte_array{'f', 'o', 'o', 'b', 'a', 'r'}));
    for (const char* bad :
         {"Zm9", "Zg=", "Z===", "Zh==", "Zm9=", "Zm9v!A==", "=Zm9", "Zm=v", "Zm9v====", "Zm-v"})
        EXPECT_FALSE(parse<byte_array>(bad, {9})) << bad;
}

// Each character an XML name cannot hold becomes _xHHHH_ with its four-hex-digit code point, e.g.
// a space becomes _x0020_. Hyphens and digits are kept inside a name but escaped at its start. An
// underscore that already begins a full _xHHHH_ pattern is escaped as _x005F_ so the name reads
// back unambiguously, whereas "tx_x" stays as it is because no hex digits and closing underscore
// follow.
TEST(ElementNames, EscapeWhatXmlNamesCannotHold) {
    const struct {
        const char* declared;
        const char* written;
    } cases[] = {
        {"sample_interval_(usec)", "sample_interval__x0028_usec_x0029_"},
        {"start time", "start_x0020_time"},
        {"maximum_trace_time ", "maximum_trace_time_x0020_"},
        {"URI _to_digital_file", "URI_x0020__to_digital_file"},
        {"minimum_trace_delay (msec)", "minimum_trace_delay_x0020__x0028_msec_x0029_"},
        {"to be defined", "to_x0020_be_x0020_defined"},
        {"scalar_multiplier_69-70", "scalar_multiplier_69-70"},
        {"low-cut_freq", "low-cut_freq"},
        {"tx_x", "tx_x"},
        {"rx_elevation_", "rx_elevation_"},
        {"a_x0041_b", "a_x005F_x0041_b"},
        {"9lives", "_x0039_lives"},
        {"-x", "_x002D_x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_name(c.declared), c.written) << c.declared;
}

// When every character can appear in XML text, the result is unescaped and unchanged: tab,
// newline, valid multi-byte UTF-8, DEL and markup characters all pass through. A literal _x0041_
// stays literal, because a reader only unescapes when the escaped flag is set.
TEST(TextEscaping, LeavesTextXmlCanCarryAlone) {
    for (const std::string& plain : {std::string(""), std::string("C 1 CLIENT"), std::string(80, ' '),
                                     std::string("tab\tand\nline"), std::string("_x0041_ stays literal"),
                                     std::string("\xC3\x86r\xC3\xB8 \xE2\x82\xAC \xF0\x9F\x8C\x8A"),
                                     std::string("a & b < c > d ]]>"), std::string("\x7F")}) {
        const escaped_text written = escape_text(plain);
        EXPECT_FALSE(written.escaped) << plain;
        EXPECT_EQ(written.text, plain);
    }
}

// One unwritable character causes the whole text to be escaped. Controls other than tab and
// newline are escaped, and so is CR, while newline stays as it is. Each byte that is not part of
// valid UTF-8 becomes _xDCHH_, with the byte in the last two digits, and U+FFFE and U+FFFF get
// their own codes. In escaped text, every underscore followed by 'x' becomes _x005F_, even without
// four hex digits after it, as "tx_x" and "__x" show; this differs from encode_name.
TEST(TextEscaping, EscapesWhatXmlCannotCarryAndReadsItBack) {
    const struct {
        std::string raw;
        const char* written;
    } cases[] = {
        {std::string("C 1\0\0", 5), "C 1_x0000__x0000_"},
        {"a\x01\x08\x0B\x0C\x0E\x1F"
         "b",
         "a_x0001__x0008__x000B__x000C__x000E__x001F_b"},
        {"line\r\n", "line_x000D_\n"},
        {"\x85\xC1\xFF", "_xDC85__xDCC1__xDCFF_"},
        {"\xC3", "_xDCC3_"},                                  // truncated sequence
        {"\xC0\xAF", "_xDCC0__xDCAF_"},                       // overlong slash
        {"\xED\xA0\x80", "_xDCED__xDCA0__xDC80_"},            // encoded surrogate
        {"\xF4\x90\x80\x80", "_xDCF4__xDC90__xDC80__xDC80_"}, // beyond U+10FFFF
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
        {std::string("_x0041_\0", 8), "_x005F_x0041__x0000_"},
        {"_x004\x01", "_x005F_x004_x0001_"},
        {"tx_x\x85", "tx_x005F_x_xDC85_"},
        {"__x\x01", "__x005F_x_x0001_"},
        {"\xC3\x86\x01", "\xC3\x86_x0001_"},
    };
    for (const auto& c : cases) {
        const escaped_text written = escape_text(c.raw);
        EXPECT_TRUE(written.escaped) << c.written;
        EXPECT_EQ(written.text, c.written);
        // Unescaping must restore the exact raw bytes, including the invalid UTF-8 sequences.
        EXPECT_EQ(unescape_text(written.text), c.raw) << c.written;
    }
}

// Draws 5000 strings of up to 24 bytes, built mostly from bytes that interact with escaping.
// Whichever way escape_text decides, a reader that unescapes only when the flag is set must get
// the original bytes back.
TEST(TextEscaping, AnyByteStringSurvives) {
    std::mt19937 random(7);
    // Bytes drawn mostly from the awkward ones: controls, '_', 'x', hex digits, high bytes.
    const std::string alphabet =
        std::string("\0\x01\r\n\t _x0DF5CAa", 15) + "\x80\xBF\xC3\xDC\xED\xEF\xF4\xFF";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    for (int i = 0; i < 5000; ++i) {
        std::string raw;
        for (std::size_t n = length(random); n > 0; --n)
            raw += alphabet[pick(random)];
        const escaped_text written = escape_text(raw);
        const std::string back = written.escaped ? unescape_text(written.text) : written.text;
        ASSERT_EQ(back, raw) << written.text;
    }
}

} // namespace
} // namespace kelpie::xml_values
