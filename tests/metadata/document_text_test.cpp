// Text in the document survives exactly, and whatever a header line holds leaves a document that any
// XML 1.0 reader accepts.
#include "metadata/document_io.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <random>
#include <string>
#include <vector>

namespace kelpie {
namespace {

JPEG2000_SEGY document_with_line(const std::string& line) {
    JPEG2000_SEGY doc;
    // Each emplace creates an empty optional level and returns a reference to it, so the chain
    // builds the whole path from FileInfo down to segy_contents in one statement.
    SegyContents& segy = doc.FileInfo.emplace().input_file_contents.emplace().segy_contents.emplace();
    // The document holds exactly one header line, stored as the first text entry; line_of reads it
    // back from the same place.
    segy.text_file_header.emplace().text.emplace_back().ascii_string = line;
    return doc;
}

const std::string& line_of(const JPEG2000_SEGY& doc) {
    // Dereferences every optional level without checking, and at(0) throws if no text entry came
    // back, so a read that drops the structure fails loudly rather than comparing garbage.
    return *doc.FileInfo->input_file_contents->segy_contents->text_file_header->text.at(0).ascii_string;
}

// Well-formedness beyond what pugixml checks: the bytes are UTF-8 and every character is an XML 1.0 Char
// (no C0 controls other than tab, LF, CR; no surrogates; no U+FFFE/U+FFFF), and no character reference
// names a forbidden character.
::testing::AssertionResult is_strict_xml_1_0(std::string_view text) {
    // A UTF-8 byte order mark is allowed before the document, so it is skipped before decoding.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t code = b;
        std::size_t length = 1;
        if (b >= 0x80) {
            // The lead byte gives the sequence length; continuation bytes 0x80 to 0xBF get length
            // 0 and are rejected as lead bytes below.
            length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            // Lead bytes above 0xF4 would encode past U+10FFFF, and 0xC0 or 0xC1 could only start
            // an overlong two-byte form.
            if (length == 0 || i + length > text.size() || b > 0xF4 || b < 0xC2)
                return ::testing::AssertionFailure() << "not UTF-8 at byte " << i;
            // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
            // for four.
            code = b & (0xFFu >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80)
                    return ::testing::AssertionFailure() << "not UTF-8 at byte " << i + k;
                code = (code << 6) | (c & 0x3Fu);
            }
            // A code below the smallest value needing this length is an overlong encoding, for
            // example C0 80 for U+0000.
            const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            if (code < minimum || code > 0x10FFFF)
                return ::testing::AssertionFailure() << "bad UTF-8 at byte " << i;
        }
        // The ranges leave out C0 controls except tab, LF and CR, the surrogates D800 to DFFF, and
        // FFFE and FFFF.
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
        if (!allowed)
            return ::testing::AssertionFailure() << "character U+" << std::hex << code << " at byte " << i;
        i += length;
    }
    // Any character reference at all fails here, not only forbidden ones, so the writer must emit
    // every character literally.
    if (text.find("&#") != std::string_view::npos)
        return ::testing::AssertionFailure() << "character reference in " << text;
    return ::testing::AssertionSuccess();
}

// The what text becomes the test name through the naming lambda, so it must stay a valid gtest
// name.
struct text_case {
    const char* what;
    std::string line;
};

class TextSurvives : public ::testing::TestWithParam<text_case> {};

TEST_P(TextSurvives, ThroughWritingAndReading) {
    const std::string written = write_document_text(document_with_line(GetParam().line));
    EXPECT_TRUE(is_strict_xml_1_0(written));
    std::string reason;
    // On failure the reader leaves its explanation in reason, which the assertion below prints.
    const auto back = read_document_text(written, reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(line_of(*back), GetParam().line);

    // A reader that knows nothing of the escape marking still gets a well-formed document.
    pugi::xml_document plain;
    // Plain pugixml knows nothing of the escape attribute, so this checks that the written bytes
    // are valid XML on their own terms.
    EXPECT_TRUE(plain.load_buffer(written.data(), written.size()));
    EXPECT_TRUE(plain.child("JPEG2000_SEGY").child("FileInfo").child("input_file_contents"));
}

INSTANTIATE_TEST_SUITE_P(
    HeaderLines, TextSurvives,
    ::testing::Values(
        text_case{"empty", ""}, text_case{"one_blank", " "}, text_case{"eighty_blanks", std::string(80, ' ')},
        text_case{"leading_and_trailing_blanks", "  C 1 CLIENT  "},
        text_case{"eighty_columns_of_text", "C40 END TEXTUAL HEADER" + std::string(57, ' ') + "X"},
        text_case{"tabs_and_line_feeds", "\t\n a \n\t"}, text_case{"carriage_returns", "a\r\nb\rc\r"},
        text_case{"nul_padding", std::string("C 5 LINE\0\0\0\0\0\0\0\0", 16)},
        text_case{"only_nuls", std::string(80, '\0')},
        text_case{"control_bytes", "\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x1B\x1F\x7F"},
        text_case{"ebcdic_leftovers", "C 1 \xC3\xC1\xD9\x85\x40\x81"},
        text_case{"latin1_bytes", "K\xF8"
                                  "benhavn \xB0\xB1"},
        text_case{"valid_utf8", "\xC3\x86r\xC3\xB8 \xE2\x82\xAC \xF0\x9F\x8C\x8A"},
        text_case{"non_characters", "\xEF\xBF\xBE\xEF\xBF\xBF"},
        text_case{"markup_characters", "a & b < c > d \"e\" 'f' ]]>"},
        text_case{"escape_lookalikes", "_x0041_ _x005F_ _xDC85_"},
        text_case{"escape_lookalikes_with_nul", std::string("_x0041_\0_xDC85_", 15)},
        text_case{"every_byte",
                  [] {
                      // Holds all 256 byte values in order, from 0x00 to 0xFF, so every byte is
                      // tried once in a single line.
                      std::string all(256, '\0');
                      for (int i = 0; i < 256; ++i)
                          all[static_cast<std::size_t>(i)] = static_cast<char>(i);
                      return all;
                  }()}),
    [](const ::testing::TestParamInfo<text_case>& param_info) { return std::string(param_info.param.what); });

TEST(TextSurvivesRandomly, AnyByteLine) {
    // A fixed seed makes the 300 lines the same on every run, so a failure can be reproduced.
    std::mt19937 random(31337);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 80);
    for (int i = 0; i < 300; ++i) {
        std::string line(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : line)
            c = static_cast<char>(byte(random));
        const std::string written = write_document_text(document_with_line(line));
        ASSERT_TRUE(is_strict_xml_1_0(written));
        // This overload takes no reason argument; the loop only needs to know whether the read
        // succeeded.
        const auto back = read_document_text(written);
        ASSERT_TRUE(back);
        ASSERT_EQ(line_of(*back), line);
    }
}

TEST(TextMarking, BlankLineIsMarkedToBePreserved) {
    // A line of 80 blanks must carry xml:space="preserve" so that readers keep the whitespace-only
    // content.
    const std::string written = write_document_text(document_with_line(std::string(80, ' ')));
    EXPECT_NE(
        written.find("<ascii_string xml:space=\"preserve\">" + std::string(80, ' ') + "</ascii_string>"),
        std::string::npos);
    // An empty line is written as a self-closed element, with no preserve mark.
    EXPECT_NE(write_document_text(document_with_line("")).find("<text><ascii_string/></text>"),
              std::string::npos);
}

TEST(TextMarking, PlainReaderSeesEscapesAsReadableText) {
    // The two NULs and the byte 0x85 are not XML text, so the line is marked escaped and they
    // appear in the _xHHHH_ form shown in the expected value.
    const std::string written = write_document_text(document_with_line(std::string("C 2 LINE\0\0\x85", 11)));
    pugi::xml_document plain;
    ASSERT_TRUE(plain.load_buffer(written.data(), written.size()));
    const pugi::xml_node line = plain.first_element_by_path(
        "JPEG2000_SEGY/FileInfo/input_file_contents/segy_contents/text_file_header/text/ascii_string");
    EXPECT_STREQ(line.attribute("escaped").value(), "true");
    EXPECT_STREQ(line.child_value(), "C 2 LINE_x0000__x0000__xDC85_");
}

TEST(TextMarking, OrdinaryTextCarriesNoMark) {
    // Underscores that do not form an _xHHHH_ pattern need no escaping, so ordinary text stays
    // unmarked.
    const std::string written = write_document_text(document_with_line("C 1 CLIENT a_b tx_x"));
    EXPECT_NE(written.find("<ascii_string>C 1 CLIENT a_b tx_x</ascii_string>"), std::string::npos) << written;
}

TEST(TextMarking, EveryStringMemberIsEscaped) {
    const std::string awkward("\x01\x85\r", 3);
    JPEG2000_SEGY doc;
    JPEG2000_SEGYFileInfo& info = doc.FileInfo.emplace();
    // Taking the members' addresses in one braced list requires them all to have the same type.
    for (auto* member : {&info.file_name, &info.instrument_type, &info.instrument_comments,
                         &info.URI_to_digital_file, &info.URI_to_scanned_image_file, &info.expedition_id,
                         &info.expedition_comments, &info.scientist, &info.data_type, &info.transducer})
        *member = awkward;
    info.NAP_metadata_profile.emplace().tobedefined = awkward;
    info.input_file_contents.emplace().file_type = awkward;
    const std::string written = write_document_text(doc);
    EXPECT_TRUE(is_strict_xml_1_0(written));
    // Compares the whole document, so any string member that is not escaped and restored breaks
    // the equality.
    EXPECT_EQ(read_document_text(written), doc);
}

} // namespace
} // namespace kelpie
