/*
 * Tests how JPEG2000_SEGY documents are read from XML, both by read_document_text and by the
 * piecewise document_reader. It covers which elements are taken, the default values kept when
 * elements are missing, unknown content, repeated members, the lexical forms of values and
 * escapes. It also checks the reasons given for failure, trace headers read one at a time, limits
 * on their count, sections chosen through keep_entries, other encodings, the cost of what a reader
 * holds and scans, and truncated text. read_every_way feeds each text whole and in pieces of
 * several sizes, and requires the same result every way.
 */
#include "metadata/document_io.h"

#include "sample_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelpie {
namespace {

// Hand-written documents: no byte-order mark, no declaration unless a case adds one.
std::string with_file_info(const std::string& body) {
    // Hand-written fixtures are wrapped in the root and FileInfo elements, so a case only states
    // its own body.
    return "<JPEG2000_SEGY><FileInfo>" + body + "</FileInfo></JPEG2000_SEGY>";
}

// Puts the body under input_file_contents/segy_contents, where segy_of() looks for it.
std::string with_segy(const std::string& body) {
    return with_file_info("<input_file_contents><segy_contents>" + body +
                          "</segy_contents></input_file_contents>");
}

// Reads the text whole and also, declared as the writer declares it (so that trace headers are read one
// at a time), handed over in pieces of several sizes: every way must give the same result.
std::optional<JPEG2000_SEGY> read_every_way(const std::string& text, std::string& reason) {
    // The whole-text read fills reason on failure. That reason is the one the caller sees.
    auto whole = read_document_text(text, reason);
    // rfind(x, 0) == 0 tests for a prefix. Text that begins with a declaration or a byte-order
    // mark is fed in pieces exactly as given.
    const bool declared = text.rfind("<?xml", 0) == 0 || text.rfind("\xEF\xBB\xBF", 0) == 0;
    // Any other text gets the writer's declaration put in front, so the piecewise reader takes its
    // trace headers one at a time as the comment above describes.
    const std::string split = declared ? text : R"(<?xml version="1.0" encoding="utf-8"?>)" + text;
    // Pieces of one byte split every token, pieces of 7 cut tokens at odd places, and pieces of
    // 4096 hand most test texts over in one or a few calls.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        document_reader reader;
        for (std::size_t at = 0; at < split.size(); at += piece)
            reader.feed(std::string_view(split).substr(at, piece));
        std::string why;
        const auto doc = reader.finish(why);
        EXPECT_EQ(doc.has_value(), whole.has_value()) << "pieces of " << piece << ": " << why << "\n" << text;
        if (doc && whole) {
            EXPECT_TRUE(*doc == *whole) << "pieces of " << piece << "\n" << text;
        } else if (!doc && !whole) {
            // When both ways fail, only whether each reason starts with "not well-formed" has to
            // agree, not the full wording.
            EXPECT_EQ(why.rfind("not well-formed", 0) == 0, reason.rfind("not well-formed", 0) == 0)
                << why << " | " << reason;
        }
    }
    return whole;
}

// Returns an empty document on failure, so the test goes on and reports its later expectations
// too.
JPEG2000_SEGY read_or_fail(const std::string& text) {
    std::string reason;
    auto doc = read_every_way(text, reason);
    EXPECT_TRUE(doc) << reason << "\n" << text;
    return doc ? *doc : JPEG2000_SEGY{};
}

// Dereferences three optional members without checking them. Callers must pass a document that has
// all of them.
const SegyContents& segy_of(const JPEG2000_SEGY& doc) {
    return *doc.FileInfo->input_file_contents->segy_contents;
}

// One document sets members across the file information and its nested parts, each element
// appearing once. Writing the tree and reading it back gives the same tree, and each value keeps
// its type: 2 becomes 2.0, and the time becomes date_time fields with 0 as the last one.
TEST(DocumentReading, ElementsInTableOrderGiveTheSameTree) {
    const std::string table_order = with_file_info(
        "<file_name>a.jp2</file_name><instrument_type>Boomer</instrument_type>"
        "<instrument_comments>c</instrument_comments>"
        "<jpeg2000_compression_parameters><transform_gain>2</transform_gain><padded_trace_length>512"
        "</padded_trace_length></jpeg2000_compression_parameters>"
        "<bounding_box><start_x0020_time>2001-02-03T04:05:06</start_x0020_time><number_of_traces>9"
        "</number_of_traces></bounding_box>"
        "<input_byte_order>true</input_byte_order><expedition_id>E1</expedition_id>"
        "<input_file_contents><file_type>SEGY Encoded JP2</file_type></input_file_contents>"
        "<expedition_comments>x</expedition_comments><data_type>Sidescan</data_type>");
    const JPEG2000_SEGY doc = read_or_fail(table_order);
    const auto written = read_document_text(write_document_text(doc));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, doc);
    const JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    EXPECT_EQ(info.file_name, "a.jp2");
    EXPECT_EQ(info.data_type, "Sidescan");
    EXPECT_TRUE(info.input_byte_order);
    EXPECT_EQ(info.jpeg2000_compression_parameters->transform_gain, 2.0);
    EXPECT_EQ(info.jpeg2000_compression_parameters->padded_trace_length, 512U);
    EXPECT_EQ(info.bounding_box->starttime, (date_time{2001, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(info.bounding_box->number_of_traces, 9U);
    EXPECT_EQ(info.input_file_contents->file_type, "SEGY Encoded JP2");
}

TEST(DocumentReading, TheExpectedFileReadsToTheSample) {
    JPEG2000_SEGY expected = test::sample_document();
    // The shared sample sets line numbers that the XML file does not carry, so the expected tree
    // sets them to 0.
    for (auto& line : expected.FileInfo->input_file_contents->segy_contents->text_file_header->text)
        line.line_number = 0; // not written: its flag is clear
    EXPECT_EQ(read_or_fail(test::read_test_file("sample_document.xml")), expected);
}

TEST(DocumentReading, MissingElementsKeepConstructorValues) {
    // The empty binary_file_header and binary_trace elements still create a header and one trace
    // entry holding their default values.
    const JPEG2000_SEGY doc = read_or_fail(with_segy("<binary_file_header/><binary_trace/>"));
    const SegyContents& segy = segy_of(doc);
    SegyContents expected;
    expected.binary_file_header.emplace();
    expected.binary_trace.emplace_back();
    EXPECT_EQ(segy, expected);
    // These members keep the values from the constructor, 1.0, 250.0 and 600.0, because no element
    // sets them.
    EXPECT_EQ(segy.envelope_exponent, 1.0);
    EXPECT_EQ(segy.horizontal_time_line_separation_msec, 250.0);
    EXPECT_EQ(segy.vertical_time_line_separation_sec, 600.0);
    EXPECT_FALSE(doc.FileInfo->file_name);
    EXPECT_FALSE(doc.FileInfo->bounding_box);
}

// A root with no FileInfo reads, whether it is a bare empty element or has a byte-order mark, a
// declaration and namespace attributes.
TEST(DocumentReading, RootWithoutFileInfoHasNone) {
    for (const char* text :
         {"<JPEG2000_SEGY/>", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                              "<JPEG2000_SEGY xmlns:xsi=\"x\" xmlns:xsd=\"y\"></JPEG2000_SEGY>"}) {
        const auto doc = read_document_text(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_FALSE(doc->FileInfo);
    }
}

TEST(DocumentReading, UnknownElementsAndAttributesAreSkipped) {
    // The unknown "future" element is skipped with everything inside it, so its nested file_name
    // does not count. Unknown attributes and the unknown checksum element are skipped as well.
    const JPEG2000_SEGY doc =
        read_or_fail("<JPEG2000_SEGY version=\"9\"><Comment>top</Comment><FileInfo extra=\"1\"><future>"
                     "<file_name>not this one</file_name></future><file_name>b.jp2</file_name>"
                     "<input_file_contents><segy_contents><binary_trace trc_num=\"4\" "
                     "colour=\"red\"><ensemble>3</ensemble>"
                     "<checksum>abc</checksum></binary_trace></segy_contents></input_file_contents></"
                     "FileInfo></JPEG2000_SEGY>");
    EXPECT_EQ(doc.FileInfo->file_name, "b.jp2");
    const BinaryTrace& trace = segy_of(doc).binary_trace.at(0);
    EXPECT_TRUE(trace.trc_numSpecified);
    EXPECT_EQ(trace.trc_num, 4);
    EXPECT_TRUE(trace.ensembleSpecified);
    EXPECT_EQ(trace.ensemble, 3);
}

TEST(DocumentReading, UnknownElementInBoundingBoxIsKeptAndWrittenBack) {
    // The bounding box holds two unknown elements. Only depth_range ends up in Any, with its
    // attribute and inner white space kept verbatim.
    const JPEG2000_SEGY doc = read_or_fail(with_file_info(
        "<bounding_box><first>1</first><number_of_traces>2</number_of_traces>"
        "<depth_range unit=\"m\"><min>10</min> <max>250.5</max></depth_range></bounding_box>"));
    const BoundingBox& box = *doc.FileInfo->bounding_box;
    EXPECT_EQ(box.number_of_traces, 2U);
    ASSERT_TRUE(box.Any);
    EXPECT_EQ(box.Any->xml(), "<depth_range unit=\"m\"><min>10</min> <max>250.5</max></depth_range>");

    const std::string text = write_document_text(doc);
    // When the document is written again, the kept element comes first in bounding_box, before
    // number_of_samples_per_trace.
    EXPECT_NE(text.find("<bounding_box><depth_range unit=\"m\"><min>10</min> <max>250.5</max></depth_range>"
                        "<number_of_samples_per_trace>"),
              std::string::npos)
        << text;
    EXPECT_EQ(read_document_text(text), doc);
}

TEST(DocumentReading, KeptElementCarriesTheNamespacesItUses) {
    const JPEG2000_SEGY doc = read_or_fail(
        "<JPEG2000_SEGY xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:geo=\"urn:example:geo\">"
        "<FileInfo><bounding_box><geo:datum xsi:type=\"geo:name\">WGS84</geo:datum></bounding_box></FileInfo>"
        "</JPEG2000_SEGY>");
    ASSERT_TRUE(doc.FileInfo->bounding_box->Any);
    // xsi is declared on the written root anyway; geo must travel with the element.
    EXPECT_EQ(doc.FileInfo->bounding_box->Any->xml(),
              "<geo:datum xsi:type=\"geo:name\" xmlns:geo=\"urn:example:geo\">WGS84</geo:datum>");
    EXPECT_EQ(read_document_text(write_document_text(doc)), doc);
}

// Only the first occurrence of a member is read. The second line_number, the second
// binary_file_header and a second tx_x that is not even a number are all skipped without error.
TEST(DocumentReading, OnlyTheFirstOccurrenceOfAMemberCounts) {
    const JPEG2000_SEGY doc = read_or_fail(with_segy(
        "<binary_file_header><line_number>1</line_number><line_number>2</line_number></binary_file_header>"
        "<binary_file_header><line_number>3</line_number></binary_file_header>"
        "<binary_trace trc_num=\"0\"><tx_x>5</tx_x><tx_x>not even a number</tx_x></binary_trace>"));
    EXPECT_EQ(segy_of(doc).binary_file_header->line_number, 1);
    EXPECT_EQ(segy_of(doc).binary_trace.at(0).tx_x, 5);
}

// Members that can repeat append each occurrence in document order, even when other members come
// between them: binary_trace entries on either side of text_file_header, and text lines around
// is_EBCDIC.
TEST(DocumentReading, EachOccurrenceOfARepeatedMemberAppendsInDocumentOrder) {
    const JPEG2000_SEGY doc = read_or_fail(with_segy(
        "<binary_trace trc_num=\"7\"/><text_file_header><text><ascii_string>one</ascii_string></text>"
        "<is_EBCDIC>1</is_EBCDIC><text line_number=\"1\"/><text><ascii_string>three</ascii_string></text>"
        "</text_file_header><binary_trace trc_num=\"8\"/><binary_trace/>"));
    const SegyContents& segy = segy_of(doc);
    ASSERT_EQ(segy.binary_trace.size(), 3U);
    EXPECT_EQ(segy.binary_trace[0].trc_num, 7);
    EXPECT_EQ(segy.binary_trace[1].trc_num, 8);
    EXPECT_FALSE(segy.binary_trace[2].trc_numSpecified);
    const TextualFileHeader& text = *segy.text_file_header;
    EXPECT_TRUE(text.is_EBCDIC);
    ASSERT_EQ(text.text.size(), 3U);
    EXPECT_EQ(text.text[0].ascii_string, "one");
    EXPECT_FALSE(text.text[0].line_numberSpecified);
    EXPECT_FALSE(text.text[1].ascii_string);
    EXPECT_TRUE(text.text[1].line_numberSpecified);
    EXPECT_EQ(text.text[1].line_number, 1);
    EXPECT_EQ(text.text[2].ascii_string, "three");
}

// Only trc_num and its flag differ from a default BinaryTrace, so no other flag is set as a side
// effect.
TEST(DocumentReading, EntryWithOnlyATraceNumberHasNoOtherFlag) {
    const JPEG2000_SEGY doc = read_or_fail(with_segy("<binary_trace trc_num=\"5\"/>"));
    BinaryTrace expected;
    expected.trc_num = 5;
    expected.trc_numSpecified = true;
    EXPECT_EQ(segy_of(doc).binary_trace.at(0), expected);
}

// The accepted lexical forms include " +12 " with spaces and a sign, "1" for a boolean, 65535
// surrounded by a line feed and spaces, 4294967295 as the largest uint32, base64 split by a line
// break, "1E-05", and "INF" for infinity. "AP8Q" decodes to 00 FF 10, and it appears twice.
TEST(DocumentReading, ValuesAllowSurroundingWhiteSpaceAndOtherLexicalForms) {
    const JPEG2000_SEGY doc = read_or_fail(
        with_segy("<binary_trace trc_num=\" +12 \" is_reference_header=\"1\"><coordinate_units>\n "
                  "65535\n</coordinate_units>"
                  "<trace_in_line>4294967295</trace_in_line><reserved>AP8Q\nAP8Q</reserved></binary_trace>"
                  "<envelope_exponent> 1E-05 </envelope_exponent><original_trace_converted_to_envelope>true"
                  "</original_trace_converted_to_envelope><vertical_time_line_separation_sec>INF"
                  "</vertical_time_line_separation_sec>"));
    const SegyContents& segy = segy_of(doc);
    const BinaryTrace& trace = segy.binary_trace.at(0);
    EXPECT_EQ(trace.trc_num, 12);
    EXPECT_TRUE(trace.is_reference_header);
    EXPECT_EQ(trace.coordinate_units, 65535);
    EXPECT_EQ(trace.trace_in_line, 4294967295U);
    EXPECT_EQ(trace.reserved, (byte_array{0x00, 0xFF, 0x10, 0x00, 0xFF, 0x10}));
    EXPECT_EQ(segy.envelope_exponent, 1e-5);
    EXPECT_TRUE(segy.original_trace_converted_to_envelope);
    EXPECT_EQ(segy.vertical_time_line_separation_sec, std::numeric_limits<double>::infinity());
}

// Empty elements give empty strings and byte arrays, not absent members. An empty xtf_contents is
// present, while gsf_contents, never mentioned, stays absent.
TEST(DocumentReading, EmptyElementsGiveEmptyStringsAndByteArrays) {
    const JPEG2000_SEGY doc = read_or_fail(with_file_info(
        "<file_name/><scientist></scientist><input_file_contents><segy_contents><binary_file_header>"
        "<reservered/></binary_file_header></segy_contents><xtf_contents/></input_file_contents>"));
    EXPECT_EQ(doc.FileInfo->file_name, "");
    EXPECT_EQ(doc.FileInfo->scientist, "");
    EXPECT_EQ(segy_of(doc).binary_file_header->reservered, byte_array{});
    EXPECT_TRUE(doc.FileInfo->input_file_contents->xtf_contents);
    EXPECT_FALSE(doc.FileInfo->input_file_contents->gsf_contents);
}

// Text keeps all its white space. CDATA contents are taken as they stand, character and entity
// references are decoded, and comments are dropped.
TEST(DocumentReading, TextKeepsWhiteSpaceCdataAndEntities) {
    const JPEG2000_SEGY doc = read_or_fail(with_file_info(
        "<file_name>   </file_name><instrument_type> lead and trail </instrument_type>"
        "<instrument_comments>a<![CDATA[ <b> ]]>c&#x41;&amp;<!-- note -->d</instrument_comments>"
        "<expedition_id>x\r\ny</expedition_id>"));
    EXPECT_EQ(doc.FileInfo->file_name, "   ");
    EXPECT_EQ(doc.FileInfo->instrument_type, " lead and trail ");
    EXPECT_EQ(doc.FileInfo->instrument_comments, "a <b> cA&d");
    EXPECT_EQ(doc.FileInfo->expedition_id, "x\ny"); // line ends are normalised by XML itself
}

// _xHHHH_ escapes are decoded only in an element marked escaped="true". They stay literal in
// unmarked elements and in those marked "false".
TEST(DocumentReading, EscapesAreDecodedOnlyInMarkedText) {
    const JPEG2000_SEGY doc = read_or_fail(with_file_info(
        "<file_name>a_x0020_b</file_name><data_type escaped=\"true\">a_x0020_b_xDC85_</data_type>"
        "<scientist escaped=\"false\">_x0000_</scientist>"));
    EXPECT_EQ(doc.FileInfo->file_name, "a_x0020_b");
    EXPECT_EQ(doc.FileInfo->data_type, "a b\x85");
    EXPECT_EQ(doc.FileInfo->scientist, "_x0000_");
}

// reason_mentions is a piece of text that must appear somewhere in the failure reason.
struct unreadable_case {
    const char* what;
    std::string text;
    const char* reason_mentions;
};

class UnreadableDocument : public ::testing::TestWithParam<unreadable_case> {};

// Each case must fail whole and in every piece size, and the whole-text reason must contain the
// expected text.
TEST_P(UnreadableDocument, GivesNoDocument) {
    std::string reason;
    EXPECT_FALSE(read_every_way(GetParam().text, reason)) << GetParam().text;
    EXPECT_NE(reason.find(GetParam().reason_mentions), std::string::npos) << reason;
}

// Out-of-range values fail: 70000 is above the uint16 maximum of 65535, 256 above the uint8
// maximum, and 2147483648 above the int32 maximum. Other failures include bad lexical forms, 29
// February of the non-leap year 2009, three-character base64, elements inside values, and broken
// document structure. Reasons name the element path, the attribute with "@", or the quoted value.
INSTANTIATE_TEST_SUITE_P(
    BadValuesAndForms, UnreadableDocument,
    ::testing::Values(
        unreadable_case{"uint16 out of range",
                        with_segy("<binary_trace><weathering_velocity>70000"
                                  "</weathering_velocity></binary_trace>"),
                        "segy_contents/binary_trace/weathering_velocity"},
        unreadable_case{"negative unsigned",
                        with_file_info("<bounding_box><number_of_traces>-1</number_of_traces>"
                                       "</bounding_box>"),
                        "number_of_traces"},
        unreadable_case{"text in an integer",
                        with_segy("<binary_file_header><line_number>seven</line_number>"
                                  "</binary_file_header>"),
                        "\"seven\""},
        unreadable_case{"fraction in an integer",
                        with_segy("<binary_trace><ensemble>1.5</ensemble></binary_trace>"), "ensemble"},
        unreadable_case{"empty integer", with_segy("<binary_trace><ensemble/></binary_trace>"), "ensemble"},
        unreadable_case{"bad attribute", with_segy("<binary_trace trc_num=\"x\"/>"), "@trc_num"},
        unreadable_case{"uint8 attribute out of range",
                        with_segy("<text_file_header extended_header_number=\"256\"/>"),
                        "extended_header_number"},
        unreadable_case{"bad boolean", with_file_info("<input_byte_order>yes</input_byte_order>"),
                        "input_byte_order"},
        unreadable_case{"bad reference flag", with_segy("<binary_trace is_reference_header=\"TRUE\"/>"),
                        "is_reference_header"},
        unreadable_case{
            "double beyond range",
            with_file_info("<bounding_box><southern_latititude>1e999</southern_latititude></bounding_box>"),
            "southern_latititude"},
        unreadable_case{
            "float beyond range",
            with_file_info("<jpeg2000_compression_parameters><number_of_bits_per_sample_in_encoding>1e39"
                           "</number_of_bits_per_sample_in_encoding></jpeg2000_compression_parameters>"),
            "number_of_bits_per_sample_in_encoding"},
        unreadable_case{"impossible date",
                        with_file_info("<bounding_box><end_x0020_time>2009-02-29T00:00:00</end_x0020_time>"
                                       "</bounding_box>"),
                        "end_x0020_time"},
        unreadable_case{
            "malformed date",
            with_file_info("<bounding_box><start_x0020_time>05/03/2009</start_x0020_time></bounding_box>"),
            "start_x0020_time"},
        unreadable_case{"bad base64", with_segy("<binary_trace><reserved>AP8</reserved></binary_trace>"),
                        "reserved"},
        unreadable_case{"element inside a number",
                        with_segy("<binary_trace><ensemble>1<x/></ensemble></binary_trace>"), "ensemble"},
        unreadable_case{"element inside a string", with_file_info("<file_name>a<b/>c</file_name>"),
                        "file_name"},
        unreadable_case{
            "bad value deep in a later entry",
            with_segy("<binary_trace trc_num=\"0\"/><binary_trace trc_num=\"1\"><tx_y>2147483648</tx_y>"
                      "</binary_trace>"),
            "tx_y"},
        unreadable_case{"not well-formed", "<JPEG2000_SEGY><FileInfo></JPEG2000_SEGY>", "not well-formed"},
        unreadable_case{"truncated", write_document_text(test::sample_document()).substr(0, 1000),
                        "not well-formed"},
        unreadable_case{"empty text", "", "not well-formed"},
        unreadable_case{"two roots", "<JPEG2000_SEGY/><JPEG2000_SEGY/>", "more than one root"},
        unreadable_case{"text after the root", "<JPEG2000_SEGY/>junk", "text outside"},
        unreadable_case{"other root", "<JPEG2000_SEGYX><FileInfo/></JPEG2000_SEGYX>", "root element"}),
    [](const ::testing::TestParamInfo<unreadable_case>& param_info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the case name becomes '_'.
        std::string name;
        for (char c : std::string(param_info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Trace headers read one at a time are found by their place in the tree, whatever markup surrounds them.
TEST(DocumentReading, TraceHeadersAreFoundWhateverMarkupSurroundsThem) {
    // Each body hides trace-header lookalikes in markup, or nests or repeats them. The
    // one-at-a-time reader must still find the real entries by their place in the tree.
    const std::vector<std::string> bodies = {
        // comments, CDATA, processing instructions and a '>' in an attribute, inside and around entries
        "<!-- <binary_trace trc_num=\"9\"/> --><binary_trace trc_num=\"1\"><?pi x?><ensemble>3</ensemble>"
        "<!--c--></binary_trace><![CDATA[<binary_trace/>]]><binary_trace trc_num=\"2\" odd=\"a>b\"/>",
        // an element of the same name deeper down is no entry of its own
        "<binary_trace trc_num=\"1\"><unknown><binary_trace trc_num=\"5\"/></unknown></binary_trace>",
        // entries under a second segy_contents do not count, as no second member does
        "<binary_trace trc_num=\"1\"/></segy_contents><segy_contents><binary_trace trc_num=\"7\"/>",
        // white space and entities in values
        "<binary_trace trc_num=\" 4 \"><ensemble>\r\n 12 </ensemble><heading>&#x31;</heading></binary_trace>",
    };
    for (const std::string& body : bodies) {
        const JPEG2000_SEGY doc = read_or_fail(with_segy(body));
        EXPECT_FALSE(segy_of(doc).binary_trace.empty()) << body;
    }
    // A document type with an internal subset before the root.
    read_or_fail("<!DOCTYPE JPEG2000_SEGY [ <!ENTITY e \"]>\"> ]>" +
                 with_segy("<binary_trace trc_num=\"1\"/>"));
    // Trace headers that do not close, or close what they did not open.
    for (const std::string& body : {std::string("<binary_trace trc_num=\"1\"><ensemble>1</binary_trace>"),
                                    std::string("<binary_trace trc_num=\"1\">")}) {
        // A trace header that closes the wrong element, or never closes, must fail whole and in
        // every piece size.
        std::string reason;
        EXPECT_FALSE(read_every_way(with_segy(body), reason)) << body;
    }
}

// A reader told how many trace headers to expect refuses a document with more, wherever they stand.
TEST(DocumentReading, MoreTraceHeadersThanExpectedAreRefused) {
    // The declaration makes the reader take the trace headers one at a time. With two entries,
    // limits of 0 and 1 are refused and 2 is accepted.
    const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>)" +
                             with_segy("<binary_trace trc_num=\"0\"/><binary_trace trc_num=\"1\"/>");
    for (const std::int64_t expected : {0, 1, 2}) {
        document_reader reader(expected);
        reader.feed(text);
        std::string reason;
        const auto doc = reader.finish(reason);
        EXPECT_EQ(doc.has_value(), expected == 2) << expected;
        if (!doc) {
            EXPECT_NE(reason.find("more trace header entries"), std::string::npos) << reason;
        }
    }
}

// A section keeps entry 0 first and the chosen traces' entries after it, whether the document is split
// (read as it arrives, in pieces of any size) or read whole; the chooser sees every entry, in order, with
// entry 0 under it. Such a document is never written.
TEST(DocumentReading, ASectionKeepsOnlyTheChosenEntries) {
    // Six entries with trc_num 10 to 15 and ensemble 0 to 5. The chooser is given the entry's
    // index 0 to 5, not its trc_num.
    std::string body;
    for (int i = 0; i < 6; ++i)
        body += "<binary_trace trc_num=\"" + std::to_string(10 + i) + "\"><ensemble>" + std::to_string(i) +
                "</ensemble></binary_trace>";
    const std::string undeclared = with_segy(body); // read whole
    const std::string declared = R"(<?xml version="1.0" encoding="utf-8"?>)" + undeclared;
    const JPEG2000_SEGY full = read_or_fail(undeclared);
    const std::vector<BinaryTrace>& all = segy_of(full).binary_trace;
    ASSERT_EQ(all.size(), 6u);

    struct section_case {
        std::vector<std::int64_t> chosen;
    };
    // Entry 0 always comes first, and the chosen entries follow it. For {2, 3} the result is three
    // entries: entry 0, then 2, then 3. For {0, 4} it is entry 0, then 0 again, then 4. An empty
    // choice leaves entry 0 alone.
    const section_case cases[] = {{{2, 3}}, {{0, 4}}, {{}}, {{0, 1, 2, 3, 4, 5}}, {{5}}};
    for (const auto& c : cases)
        for (const std::string& whole_text : {declared, undeclared}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
                document_reader reader;
                std::vector<std::int64_t> offered;
                reader.keep_entries(
                    [&](std::int64_t trace, const BinaryTrace& first, const BinaryTrace& entry) {
                        offered.push_back(trace);
                        EXPECT_TRUE(first == all[0]);
                        EXPECT_TRUE(entry == all[static_cast<std::size_t>(trace)]);
                        return std::find(c.chosen.begin(), c.chosen.end(), trace) != c.chosen.end();
                    });
                for (std::size_t at = 0; at < whole_text.size(); at += piece)
                    reader.feed(std::string_view(whole_text).substr(at, piece));
                std::string why;
                const auto doc = reader.finish(why);
                ASSERT_TRUE(doc) << why;
                EXPECT_EQ(offered, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
                const SegyContents& segy = segy_of(*doc);
                ASSERT_TRUE(segy.section);
                EXPECT_EQ(segy.section->entries_read, 6);
                EXPECT_EQ(segy.section->traces, c.chosen);
                ASSERT_EQ(segy.binary_trace.size(), c.chosen.size() + 1);
                EXPECT_TRUE(segy.binary_trace[0] == all[0]);
                for (std::size_t k = 0; k < c.chosen.size(); ++k)
                    EXPECT_TRUE(segy.binary_trace[k + 1] == all[static_cast<std::size_t>(c.chosen[k])]);
                // A section holds only some of the entries, so the writers refuse it:
                // write_document fails and write_document_text gives an empty string.
                EXPECT_FALSE(write_document(*doc, [](std::string_view) { return true; }));
                EXPECT_EQ(write_document_text(*doc), "");
            }
        }
}

// The same characters in the code units of UTF-16 or UTF-32 (the test texts hold code points below U+10000).
std::string in_units(const std::string& utf8, std::size_t width, bool little) {
    // Decodes UTF-8 sequences of at most three bytes. A lead byte of 0xE0 or above takes two
    // continuation bytes, and 0xC0 or above takes one. The BOM EF BB BF gives 0xF, then 0x3FB,
    // then 0xFEFF, which is written FF FE in UTF-16LE. "é", C3 A9, gives 0xE9.
    std::string out;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[k]));
        const int more = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (int m = 0; m < more; ++m)
            c = (c << 6) | (static_cast<unsigned char>(utf8[++k]) & 0x3F);
        // Each code point is written in width bytes, lowest first when little is set and highest
        // first otherwise.
        for (std::size_t b = 0; b < width; ++b)
            out += static_cast<char>((c >> (8 * (little ? b : width - 1 - b))) & 0xFF);
    }
    return out;
}

// Whatever a document declares, and in whichever encoding, its trace headers are read one at a time and
// counted against the limit: a document with one entry too many is refused, the same one within the limit
// reads to the same tree.
TEST(DocumentReading, EveryDeclarationAndEncodingIsHeldToTheTraceHeaderLimit) {
    std::string body;
    constexpr int entries = 5;
    for (int i = 0; i < entries; ++i)
        body += "<binary_trace trc_num=\"" + std::to_string(i) + "\"><ensemble>" + std::to_string(7 * i) +
                "</ensemble></binary_trace>";
    const std::string utf8_body = with_file_info("<instrument_comments>caf\xC3\xA9</instrument_comments>"
                                                 "<input_file_contents><segy_contents>" +
                                                 body + "</segy_contents></input_file_contents>");
    // The same text in Latin-1: the two-byte UTF-8 é becomes the single byte 0xE9.
    std::string latin1_body = utf8_body;
    latin1_body.replace(latin1_body.find("\xC3\xA9"), 2, "\xE9");
    const std::string bom = "\xEF\xBB\xBF";
    struct encoding_case {
        const char* what;
        std::string text;
    };
    const encoding_case cases[] = {
        {"no declaration", utf8_body},
        {"upper-case UTF-8", R"(<?xml version="1.0" encoding="UTF-8"?>)" + utf8_body},
        {"single quotes, standalone", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>" + utf8_body},
        {"no encoding named", bom + "<?xml version=\"1.0\"?>\n" + utf8_body},
        {"Latin-1", R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + latin1_body},
        {"UTF-16LE with mark",
         in_units("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?>" + utf8_body, 2, true)},
        {"UTF-16BE with mark", in_units("\xEF\xBB\xBF" + utf8_body, 2, false)},
        {"UTF-16LE without mark", in_units("<?xml version=\"1.0\"?>" + utf8_body, 2, true)},
        {"UTF-32LE with mark", in_units("\xEF\xBB\xBF" + utf8_body, 4, true)},
        {"UTF-32BE without mark", in_units("<?xml version=\"1.0\"?>" + utf8_body, 4, false)},
    };
    // What every case must read to: the plain UTF-8 text's tree, which holds what the text says.
    const JPEG2000_SEGY expected = read_or_fail(utf8_body);
    EXPECT_EQ(expected.FileInfo->instrument_comments, "caf\xC3\xA9");
    ASSERT_EQ(segy_of(expected).binary_trace.size(), std::size_t{entries});
    EXPECT_EQ(segy_of(expected).binary_trace[3].ensemble, 21);
    for (const encoding_case& c : cases)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}})
            for (const std::int64_t limit : {entries - 1, entries}) {
                document_reader reader(limit);
                for (std::size_t at = 0; at < c.text.size(); at += piece)
                    reader.feed(std::string_view(c.text).substr(at, piece));
                std::string reason;
                const auto doc = reader.finish(reason);
                if (limit < entries) {
                    EXPECT_FALSE(doc) << c.what << ", pieces of " << piece;
                    EXPECT_NE(reason.find("more trace header entries"), std::string::npos)
                        << c.what << ": " << reason;
                } else {
                    ASSERT_TRUE(doc) << c.what << ", pieces of " << piece << ": " << reason;
                    EXPECT_TRUE(*doc == expected) << c.what << ", pieces of " << piece;
                }
            }
}

// What a reader holds counts the trees its text makes: a frame packed with empty elements, attributes or
// runs of text is refused where the same length of plain text reads, and so is one trace header packed so.
TEST(DocumentReading, DenselyPackedMarkupCountsAgainstWhatMayBeHeld) {
    // Each body is about 1 MiB of text against a held limit of 8 MiB, so only markup whose tree
    // costs several times its text can exceed it.
    constexpr std::size_t text_bytes = std::size_t{1} << 20;
    constexpr std::int64_t limit = std::int64_t{8} << 20; // eight times the text, a small multiple
    // Appends the unit until the text reaches 1 MiB, so the result may run past it by less than
    // one unit.
    const auto repeat = [](std::string_view unit) {
        std::string out;
        while (out.size() < text_bytes)
            out += unit;
        return out;
    };
    struct packing_case {
        const char* what;
        std::string body; // inside FileInfo
        bool reads;
    };
    // For the attributes, the six-character unit cut at 1,048,576 bytes leaves 4 bytes over, which
    // ends on a complete b="" before the "/>".
    const packing_case cases[] = {
        {"plain text", "<instrument_comments>" + repeat("abcdefgh") + "</instrument_comments>", true},
        {"a comment", "<!--" + repeat("abcdefgh") + "-->", true},
        {"empty elements", repeat("<a/>"), false},
        {"attributes", "<a " + repeat("b=\"\" ").substr(0, text_bytes) + "/>", false},
        {"runs of text", "<a>" + repeat("x<b/>") + "</a>", false},
        {"cdata sections", repeat("<![CDATA[]]>"), false},
        {"one trace header",
         "<input_file_contents><segy_contents><binary_trace>" + repeat("<a/>") +
             "</binary_trace></segy_contents></input_file_contents>",
         false},
    };
    for (const packing_case& c : cases) {
        const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>)" + with_file_info(c.body);
        // The second argument is the 8 MiB held limit. held_too_much() must report whether that
        // limit is what made the read fail.
        document_reader reader(-1, limit);
        // Pieces of 64 KiB, so the limit is reached in the middle of reading, not in one call.
        for (std::size_t at = 0; at < text.size(); at += 65536)
            reader.feed(std::string_view(text).substr(at, 65536));
        std::string reason;
        const auto doc = reader.finish(reason);
        EXPECT_EQ(doc.has_value(), c.reads) << c.what << ": " << reason;
        EXPECT_EQ(reader.held_too_much(), !c.reads) << c.what;
    }
}

// A long tag, comment, CDATA section, processing instruction or document type that arrives in many pieces
// is scanned once, not again from its start with every piece.
TEST(DocumentReading, LongMarkupInManyPiecesIsScannedOnce) {
    // The 4 MiB value arrives in 1024 pieces of 4096 bytes. Rescanning the open markup from its
    // start on every piece would scan far more than the limit of twice the text length.
    const std::string value(std::size_t{4} << 20, 'v');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"attribute in the frame", with_file_info("<a b=\"" + value + "\"/>")},
        {"attribute in a trace header",
         with_segy("<binary_trace trc_num=\"1\" odd=\"" + value + "\"></binary_trace>")},
        {"comment", with_file_info("<!--" + value + "-->")},
        {"CDATA", with_file_info("<a><![CDATA[" + value + "]]></a>")},
        {"processing instruction", with_file_info("<?pi " + value + "?>")},
        {"document type", "<!DOCTYPE JPEG2000_SEGY [ <!ENTITY e \"" + value + "\"> ]>" + with_file_info("")},
    };
    for (const auto& [what, body] : cases) {
        const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>)" + body;
        document_reader reader;
        for (std::size_t at = 0; at < text.size(); at += 4096)
            reader.feed(std::string_view(text).substr(at, 4096));
        std::string reason;
        EXPECT_TRUE(reader.finish(reason)) << what << ": " << reason;
        EXPECT_LE(reader.bytes_scanned(), static_cast<std::int64_t>(2 * text.size())) << what;
    }
}

// Every proper prefix of a written document, including the empty one, must be refused, and only
// the full text reads.
TEST(DocumentReading, EveryTruncationOfAWrittenDocumentIsRejected) {
    const std::string text = write_document_text(test::sample_document());
    for (std::size_t length = 0; length < text.size(); ++length)
        ASSERT_FALSE(read_document_text(std::string_view(text).substr(0, length))) << "length " << length;
    EXPECT_TRUE(read_document_text(text));
}

} // namespace
} // namespace kelpie
