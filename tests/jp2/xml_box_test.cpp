/*
 * Tests the "sxml" metadata boxes, which hold a JPEG2000_SEGY document as XML text, either plain
 * or gzip-compressed. It covers the box header written for buffered contents, the writers that
 * target streams and one-box files, and reading a box back. Reading is checked for its outcomes,
 * its size limits and where it starts in the stream. compress_existing_sxml_box copies an open JP2
 * into a new file with its sxml boxes compressed and every other box unchanged. Fixtures are
 * jp2_body() followed by hand-built boxes, opened from memory streams or temporary files. The
 * tests also round-trip documents through plain and gzip XML files and streams.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jp2/gzip_codec.h"
#include "jp2_test_support.h"
#include "metadata/document_io.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::bytes;

// Views the bytes as characters without copying, so the view is valid only while b lives.
std::string_view as_text(const bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The serialised document text, which is exactly what a plain box holds after its 8-byte header.
bytes document_text(const JPEG2000_SEGY& doc) {
    return test::text_bytes(write_document_text(doc));
}

// value() throws when compression gives nothing, so a failed compression stops the test instead of
// yielding empty bytes.
bytes gzipped(const bytes& data) {
    return gzip_compress(as_text(data)).value();
}

// A minimal JP2 body for the metadata tests: signature, file type and a codestream box.
bytes jp2_body() {
    // 12 + (8 + 12) + (8 + 64) = 104 bytes. Tests that seek past this body depend on that size.
    return test::concat(
        {test::signature_box(), test::box("ftyp", bytes(12, 0)), test::box("jp2c", bytes(64, 0x33))});
}

// Runs a writer into a binary string stream, expects it to report success and returns everything
// it wrote.
bytes written(const std::function<bool(std::ostream&)>& write) {
    std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
    EXPECT_TRUE(write(s));
    return test::text_bytes(s.str());
}

// The two forms of a metadata box.
struct box_form {
    const char* name;
    bool compressed;
};
// Each box test loops over both forms, so the compressed and the plain path are checked by the
// same code.
const box_form kBoxForms[] = {{"compressed", true}, {"plain", false}};

TEST(XmlBox, HeaderForBufferedContents) {
    std::ostringstream out;
    // 1000 content bytes plus the 8-byte header gives 1008 = 0x3F0. That is written big-endian,
    // followed by the four type bytes.
    JPEG2000_Manage::Write_Box_Header_to_MemoryStream("sxml", out, bytes(1000, 0));
    EXPECT_EQ(test::text_bytes(out.str()), (bytes{0x00, 0x00, 0x03, 0xF0, 0x73, 0x78, 0x6D, 0x6C}));

    // A type that is not exactly four characters puts the stream into fail and writes nothing, not
    // even a partial header.
    for (const std::string_view type : {"sxm", "sxml!", ""}) {
        std::ostringstream bad;
        JPEG2000_Manage::Write_Box_Header_to_MemoryStream(type, bad, bytes(10, 0));
        EXPECT_TRUE(bad.fail()) << type;
        EXPECT_TRUE(bad.str().empty()) << type;
    }
}

TEST(XmlBox, StreamBoxesReadBackInBothForms) {
    const JPEG2000_SEGY doc = test::sample_document();
    for (const box_form& c : kBoxForms) {
        SCOPED_TRACE(c.name);
        const bytes box = written([&](std::ostream& s) {
            return c.compressed ? JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", s)
                                : JPEG2000_Manage::write_xml_box(doc, "sxml", s);
        });
        // Ten bytes is the 8-byte header plus at least two content bytes, enough to cover the gzip
        // magic in the compressed form.
        ASSERT_GE(box.size(), 10u);
        // The LBox field must equal the whole box, header included, so the box can be appended to
        // a file as it is.
        EXPECT_EQ(test::be32_at(box, 0), box.size());
        EXPECT_EQ(as_text(box).substr(4, 4), "sxml");
        const bytes contents(box.begin() + 8, box.end());
        EXPECT_EQ(contents, c.compressed ? gzipped(document_text(doc)) : document_text(doc));

        JPEG2000_Manage m;
        // The box is appended after jp2_body, so the reader has to walk past three other boxes to
        // find it.
        ASSERT_TRUE(m.open(test::memory_file(test::concat({jp2_body(), box}))));
        EXPECT_TRUE(m.has_sxml_content());
        EXPECT_EQ(m.has_compressed_sxml_content(), c.compressed);
        const xml_read_result read = m.read_xml_box("sxml");
        ASSERT_EQ(read.status, xml_read_status::document);
        EXPECT_EQ(read.document, doc);
    }
}

// The types are refused before anything is written: the stream stays empty and good, and the file
// version creates no file.
TEST(XmlBox, WritersRefuseBadTypesWithoutWriting) {
    const JPEG2000_SEGY doc = test::sample_document();
    std::stringstream s;
    EXPECT_FALSE(JPEG2000_Manage::write_compressed_xml_box(doc, "xml", s));
    EXPECT_FALSE(JPEG2000_Manage::write_xml_box(doc, "sxml2", s));
    EXPECT_TRUE(s.str().empty());
    EXPECT_TRUE(s.good());
    test::temp_dir dir;
    EXPECT_FALSE(JPEG2000_Manage::write_compressed_xml_box(doc, "sx", dir.file("a.box")));
    EXPECT_FALSE(fs::exists(dir.file("a.box")));
}

TEST(XmlBox, OneBoxFilesStartWithTheirOwnLength) {
    test::temp_dir dir;
    const JPEG2000_SEGY doc = test::sample_document();
    for (const box_form& c : kBoxForms) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".box");
        // A 100,000-byte file already stands at the path. The length check below then shows the
        // writer truncates it instead of overwriting only its start.
        test::write_file(path, bytes(100'000, 0xAA)); // an older, longer file is replaced
        ASSERT_TRUE(c.compressed ? JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", path)
                                 : JPEG2000_Manage::write_xml_box(doc, "sxml", path));
        const bytes file = test::read_file(path);
        ASSERT_GE(file.size(), 11u);
        EXPECT_EQ(test::be32_at(file, 0), file.size());
        EXPECT_EQ(as_text(file).substr(4, 4), "sxml");
        if (c.compressed) {
            // A compressed box starts its contents with the gzip magic bytes 0x1F 0x8B.
            EXPECT_EQ(file[8], 0x1F);
            EXPECT_EQ(file[9], 0x8B);
        } else {
            // A plain box starts its contents with the UTF-8 byte-order mark.
            EXPECT_EQ(as_text(file).substr(8, 3), "\xEF\xBB\xBF");
        }
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(path));
        EXPECT_EQ(m.read_xml_box("sxml").document, doc);
    }
    // A path inside a folder that does not exist fails instead of creating the folder.
    EXPECT_FALSE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", dir.file("no/such/folder.box")));
}

// Each case is read directly from a stream with a given byte limit. The outcomes differ by form:
// plain text that does not parse, or an empty plain box, gives error, but compressed text that
// does not parse, damaged gzip, a box cut short and anything over the limit give nothing. With the
// limit at doc_text.size() - 1 the read fails, and at doc_text.size() it succeeds, so contents
// equal to the limit are allowed.
TEST(XmlBox, ReadOutcomes) {
    const JPEG2000_SEGY doc = test::sample_document("first.jp2");
    const JPEG2000_SEGY second = test::sample_document("second.jp2");
    const bytes compressed = test::box("sxml", gzipped(document_text(doc)));
    const bytes plain = test::box("sxml", document_text(doc));
    bytes damaged_gzip = gzipped(document_text(doc));
    // Flipping one bit in the middle of the compressed data makes the gzip stream fail to
    // decompress.
    damaged_gzip[damaged_gzip.size() / 2] ^= 0x10;
    const bytes doc_text = document_text(doc);

    const struct {
        const char* name;
        bytes boxes;
        std::int64_t max_bytes;
        xml_read_status status;
        std::optional<JPEG2000_SEGY> document;
    } cases[] = {
        {"no box", {}, kMaxDocumentBytes, xml_read_status::nothing, std::nullopt},
        {"other types only", test::box("xml ", document_text(doc)), kMaxDocumentBytes,
         xml_read_status::nothing, std::nullopt},
        {"compressed", compressed, kMaxDocumentBytes, xml_read_status::document, doc},
        {"plain", plain, kMaxDocumentBytes, xml_read_status::document, doc},
        {"XL header", test::xl_box("sxml", gzipped(document_text(doc))), kMaxDocumentBytes,
         xml_read_status::document, doc},
        {"two boxes: the first counts",
         test::concat({plain, test::box("sxml", gzipped(document_text(second)))}), kMaxDocumentBytes,
         xml_read_status::document, doc},
        {"empty-rooted document", test::box("sxml", gzipped(document_text(JPEG2000_SEGY{}))),
         kMaxDocumentBytes, xml_read_status::document, JPEG2000_SEGY{}},
        {"plain text that does not parse", test::box("sxml", test::text_bytes("<JPEG2000_SEGY><FileInfo>")),
         kMaxDocumentBytes, xml_read_status::error, std::nullopt},
        {"empty plain box", test::box("sxml", {}), kMaxDocumentBytes, xml_read_status::error, std::nullopt},
        {"compressed text that does not parse", test::box("sxml", gzipped(test::text_bytes("not xml"))),
         kMaxDocumentBytes, xml_read_status::nothing, std::nullopt},
        {"damaged gzip", test::box("sxml", damaged_gzip), kMaxDocumentBytes, xml_read_status::nothing,
         std::nullopt},
        {"box cut off by the end",
         test::box_with_lbox(static_cast<std::uint32_t>(doc_text.size() + 1000), "sxml", doc_text),
         kMaxDocumentBytes, xml_read_status::nothing, std::nullopt},
        {"inflates past the limit", compressed, static_cast<std::int64_t>(doc_text.size()) - 1,
         xml_read_status::nothing, std::nullopt},
        {"plain box past the limit", plain, static_cast<std::int64_t>(doc_text.size()) - 1,
         xml_read_status::nothing, std::nullopt},
        {"exactly at the limit", compressed, static_cast<std::int64_t>(doc_text.size()),
         xml_read_status::document, doc},
    };
    // Each case uses a manager that is never opened, because read_xml_box here reads from the
    // stream it is given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = test::memory_file(test::concat({jp2_body(), c.boxes}));
        JPEG2000_Manage m;
        // Each case takes the box that comes first, as the case with two sxml boxes shows.
        const xml_read_result read = m.read_xml_box("sxml", *stream, c.max_bytes);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.document, c.document);
    }
}

// Text held whole beyond the first allowance is taken only when all of the document stays within what a
// held document may inflate to, and then only a small multiple of it: a large frame of real text reads, a
// forged box of blanks does not, nor one of empty elements.
TEST(XmlBox, LargeHeldTextReadsOnlyWithinTheLimit) {
    // The comments are kHeldDocumentBytes plus 1 MiB of letters from a linear congruential
    // generator. The real document is therefore larger than what may be held, yet still reads.
    JPEG2000_SEGY doc = test::sample_document();
    std::string comments(static_cast<std::size_t>(kHeldDocumentBytes + (1 << 20)), ' ');
    std::uint32_t x = 12345;
    for (char& c : comments) {
        // The generator is restarted from 12345 on each run, so the text is the same every time.
        // Bits 16 and up pick the letter, because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    doc.FileInfo->instrument_comments = comments;
    const bytes large = test::box("sxml", gzipped(document_text(doc)));
    JPEG2000_Manage m;
    const xml_read_result read =
        m.read_xml_box("sxml", *test::memory_file(test::concat({jp2_body(), large})));
    ASSERT_EQ(read.status, xml_read_status::document);
    EXPECT_EQ(read.document, doc);

    // The byte-order mark, the declaration and the root start tag, shared by the two forged
    // documents.
    const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><JPEG2000_SEGY>";
    // Twice kHeldDocumentBytes of spaces compresses to very little, yet the read must come back as
    // nothing.
    std::string blanks =
        head + std::string(static_cast<std::size_t>(kHeldDocumentBytes * 2), ' ') + "</JPEG2000_SEGY>";
    const bytes forged = test::box("sxml", gzipped(test::text_bytes(blanks)));
    EXPECT_EQ(m.read_xml_box("sxml", *test::memory_file(test::concat({jp2_body(), forged}))).status,
              xml_read_status::nothing);

    // Empty elements within the measured limit, whose tree would cost many times their text: the box is
    // about 70 KB and would take a gigabyte to read.
    std::string empty_elements = head;
    // Four-byte "<a/>" elements are appended until the text passes kHeldDocumentBytes plus 2 MiB.
    while (empty_elements.size() < static_cast<std::size_t>(kHeldDocumentBytes + (2 << 20)))
        empty_elements += "<a/>";
    empty_elements += "</JPEG2000_SEGY>";
    const bytes dense = test::box("sxml", gzipped(test::text_bytes(empty_elements)));
    EXPECT_EQ(m.read_xml_box("sxml", *test::memory_file(test::concat({jp2_body(), dense}))).status,
              xml_read_status::nothing);
}

// read_xml_box without a stream reads from the manager's current position, and leaves that
// position after the box it read.
TEST(XmlBox, ReadingStartsAtTheCurrentPosition) {
    const bytes first = test::box("sxml", document_text(test::sample_document("first.jp2")));
    const bytes data =
        test::concat({jp2_body(), first, test::box("sxml", document_text(test::sample_document()))});
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(test::memory_file(data)));
    // Seeking to 104 + first.size() puts the position at the start of the second sxml box.
    m.filestream()->seekg(static_cast<std::streamoff>(jp2_body().size() + first.size()));
    EXPECT_EQ(m.read_xml_box("sxml").document, test::sample_document());
    // The previous read ended at the end of the data, so there is no further sxml box to find.
    EXPECT_EQ(m.read_xml_box("sxml").status, xml_read_status::nothing) << "started at the end";
}

// Position 13 is one byte into the ftyp header, just after the 12-byte signature. Whatever the
// answer, tellg must give 13 back afterwards. The second case shows that a compressed sxml box
// after a plain one still counts.
TEST(XmlBox, CompressedTestRestoresThePosition) {
    const bytes plain = test::box("sxml", document_text(test::sample_document()));
    // A single 0x1F byte cannot hold the two-byte gzip magic, so this box does not count as
    // compressed.
    const bytes tiny = test::box("sxml", bytes{0x1F}); // too short to hold the magic
    const bytes compressed = test::box("sxml", gzipped(document_text(test::sample_document())));
    const struct {
        const char* name;
        bytes data;
        bool result;
    } cases[] = {
        {"plain only", test::concat({jp2_body(), plain}), false},
        {"plain then compressed", test::concat({jp2_body(), plain, compressed}), true},
        {"one-byte box before a plain box", test::concat({jp2_body(), tiny, plain}), false},
        {"no sxml", jp2_body(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(test::memory_file(c.data)));
        m.filestream()->seekg(13);
        EXPECT_EQ(m.has_compressed_sxml_content(), c.result);
        EXPECT_EQ(m.filestream()->tellg(), 13);
    }
}

// The temporary folder is declared before the paths because they are initialised from it in
// declaration order. Each test gets a new, empty folder.
class CompressExisting : public ::testing::Test {
  protected:
    test::temp_dir dir;
    std::string input = dir.file("plain.jp2");
    std::string output = dir.file("compressed.jp2");
    JPEG2000_SEGY doc = test::sample_document();

    bytes plain_file(const bytes& sxml_box) { return test::concat({jp2_body(), sxml_box}); }

    // The output's inventory, and every non-"sxml" box of it compared byte for byte with the input's.
    void expect_same_boxes_with_sxml_compressed(const bytes& in, const bytes& out) {
        // Both files are opened from memory, so the check works on the exact bytes passed in.
        JPEG2000_Manage a, b;
        ASSERT_TRUE(a.open(test::memory_file(in)));
        ASSERT_TRUE(b.open(test::memory_file(out)));
        const auto in_boxes = a.get_box_data();
        const auto out_boxes = b.get_box_data();
        ASSERT_EQ(in_boxes.size(), out_boxes.size());
        for (std::size_t i = 0; i < in_boxes.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(out_boxes[i].box_label, in_boxes[i].box_label);
            // Cuts a box out of the file bytes using the position and length that get_box_data
            // reported for it.
            const auto from = [](const bytes& f, const jp2_box_data& box) {
                return bytes(f.begin() + box.position, f.begin() + box.position + box.box_length);
            };
            // An sxml box in the output has a short header, so its contents start at position + 8
            // with the gzip magic.
            if (in_boxes[i].box_label == "sxml") {
                EXPECT_FALSE(out_boxes[i].xl_box);
                EXPECT_EQ(out[static_cast<std::size_t>(out_boxes[i].position) + 8], 0x1F);
            } else if (!in_boxes[i].zero_length_box) {
                EXPECT_EQ(from(out, out_boxes[i]), from(in, in_boxes[i]));
            }
        }
        const auto& last = out_boxes.back();
        // The output's last box has an explicit length that ends exactly at the end of the file,
        // even when the input's last box had LBox 0.
        EXPECT_EQ(last.position + last.box_length, static_cast<std::int64_t>(out.size()));
        EXPECT_FALSE(last.zero_length_box);
    }
};

TEST_F(CompressExisting, PlainBoxBecomesCompressedInANewFile) {
    const bytes in = plain_file(test::box("sxml", document_text(doc)));
    test::write_file(input, in);
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(input));
    EXPECT_FALSE(m.has_compressed_sxml_content());
    ASSERT_FALSE(fs::exists(output));
    // The output path is checked above to be absent, so the copy must create the file.
    ASSERT_TRUE(m.compress_existing_sxml_box(output));
    EXPECT_EQ(test::read_file(input), in) << "the source is not touched";

    const bytes out = test::read_file(output);
    expect_same_boxes_with_sxml_compressed(in, out);
    JPEG2000_Manage copy;
    ASSERT_TRUE(copy.open(output));
    EXPECT_TRUE(copy.has_compressed_sxml_content());
    EXPECT_EQ(copy.read_xml_box("sxml").document, doc);
}

TEST_F(CompressExisting, VariousInputs) {
    const JPEG2000_SEGY other = test::sample_document("other.jp2");
    // A codestream of LBox 0 runs to the end of the file. The last case puts it after the sxml
    // box.
    const bytes codestream = test::box_with_lbox(0, "jp2c", bytes(50, 0x21));
    const struct {
        const char* name;
        bytes in;
        std::vector<JPEG2000_SEGY> documents;
    } cases[] = {
        {"already compressed", plain_file(test::box("sxml", gzipped(document_text(doc)))), {doc}},
        {"two boxes",
         plain_file(test::concat(
             {test::box("sxml", document_text(doc)), test::box("sxml", gzipped(document_text(other)))})),
         {doc, other}},
        {"XL box", plain_file(test::xl_box("sxml", document_text(doc))), {doc}},
        {"no metadata", jp2_body(), {}},
        {"codestream of LBox 0 last",
         test::concat({test::signature_box(), test::box("sxml", document_text(doc)), codestream}),
         {doc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(input, c.in);
        // The output already holds 10,000 bytes. The end-of-file check in the helper shows the
        // longer old file is truncated.
        test::write_file(output, bytes(10'000, 0xAA)); // an older, longer file
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(input));
        ASSERT_TRUE(m.compress_existing_sxml_box(output));
        const bytes out = test::read_file(output);
        expect_same_boxes_with_sxml_compressed(c.in, out);

        JPEG2000_Manage copy;
        ASSERT_TRUE(copy.open(output));
        // Each read continues from where the previous one stopped, so the documents must come back
        // in their box order and then give nothing.
        for (const auto& expected : c.documents)
            EXPECT_EQ(copy.read_xml_box("sxml").document, expected);
        EXPECT_EQ(copy.read_xml_box("sxml").status, xml_read_status::nothing);
    }
}

TEST_F(CompressExisting, FailuresLeaveTheOutputAlone) {
    const bytes older(300, 0xAA);
    const struct {
        const char* name;
        bytes in;
    } cases[] = {
        {"plain box that does not parse", plain_file(test::box("sxml", test::text_bytes("<JPEG2000_SEGY>")))},
        {"damaged compressed box", plain_file(test::box("sxml", bytes{0x1F, 0x8B, 8, 0, 1, 2}))},
        {"unreadable header", test::concat({jp2_body(), bytes{0, 0, 0, 3, 'x', 'y', 'z', 'w'}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(input, c.in);
        test::write_file(output, older);
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(input));
        EXPECT_FALSE(m.compress_existing_sxml_box(output));
        EXPECT_EQ(test::read_file(output), older);
    }
}

// The source is refused as output both by its own path and through a hard link, which has another
// name but is the same file. The source bytes stay unchanged.
TEST_F(CompressExisting, RefusesToWriteOverItsOwnFile) {
    const bytes in = plain_file(test::box("sxml", document_text(doc)));
    test::write_file(input, in);
    fs::create_hard_link(input, dir.file("alias.jp2"));
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(input));
    EXPECT_FALSE(m.compress_existing_sxml_box(input));
    EXPECT_FALSE(m.compress_existing_sxml_box(dir.file("alias.jp2")));
    EXPECT_EQ(test::read_file(input), in);
}

// Covers the XML file and stream writers. The text file holds the same bytes as document_text, and
// the gzip file inflates to them. The gzip stream writes the same bytes as the gzip file. Reading
// a text file as gzip, reading missing files and writing into missing folders all fail.
TEST(XmlFiles, TextAndGzipFilesRoundTrip) {
    test::temp_dir dir;
    const JPEG2000_SEGY doc = test::sample_document();
    const std::string text = dir.file("doc.xml");
    const std::string gz = dir.file("doc.xml.gz");
    ASSERT_TRUE(JPEG2000_Manage::write_object_to_xml_text_file(doc, text));
    ASSERT_TRUE(JPEG2000_Manage::write_object_to_xml_gzip_file(doc, gz));
    EXPECT_EQ(test::read_file(text), document_text(doc));
    bytes inflated;
    ASSERT_EQ(gzip_decompress(test::read_file(gz), kMaxDocumentBytes, inflated), gunzip_status::ok);
    EXPECT_EQ(inflated, document_text(doc));

    EXPECT_EQ(JPEG2000_Manage::read_object_from_xml_text_file(text), doc);
    EXPECT_EQ(JPEG2000_Manage::read_object_from_xml_gzip_file(gz), doc);
    EXPECT_FALSE(JPEG2000_Manage::read_object_from_xml_gzip_file(text).has_value()) << "not gzip";
    EXPECT_FALSE(JPEG2000_Manage::read_object_from_xml_text_file(dir.file("missing.xml")).has_value());
    EXPECT_FALSE(JPEG2000_Manage::read_object_from_xml_gzip_file(dir.file("missing.gz")).has_value());
    EXPECT_FALSE(JPEG2000_Manage::write_object_to_xml_gzip_file(doc, dir.file("no/folder.gz")));
    EXPECT_FALSE(JPEG2000_Manage::write_object_to_xml_text_file(doc, dir.file("no/folder.xml")));

    std::stringstream plain_stream, gzip_stream;
    ASSERT_TRUE(JPEG2000_Manage::write_object_to_xml_stream(doc, plain_stream));
    ASSERT_TRUE(JPEG2000_Manage::write_object_to_xml_gzip_stream(doc, gzip_stream));
    EXPECT_EQ(test::text_bytes(plain_stream.str()), document_text(doc));
    EXPECT_EQ(test::text_bytes(gzip_stream.str()), test::read_file(gz));
}

} // namespace
} // namespace kelpie
