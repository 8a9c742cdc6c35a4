/*
 * Checks how JPEG2000_Manage walks a file's boxes. get_next_box_header records a box's length and
 * its short, XL or LBox-0 form, and skip_box_contents steps to the next box. is_valid_jp2 and
 * find_box look from the top and leave the file there, while get_box_data lists every box. The
 * files come from opj_compress when it is installed, from hand-built bytes, and from sparse files
 * past 4 GiB. expect_chain_to_end holds every listing to one shape, so damaged and truncated files
 * must still be described from offset 0 to their end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jp2_test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::bytes;

JPEG2000_Manage open_memory(const bytes& data) {
    JPEG2000_Manage m;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(m.open(test::memory_file(data)));
    return m;
}

std::int64_t tell(JPEG2000_Manage& m) {
    return static_cast<std::int64_t>(m.filestream()->tellg());
}

// Every walk must describe the file as a gap-free chain of boxes from offset 0 that reaches the end
// of the file; an unreadable header may only be the last entry and then covers the rest.
void expect_chain_to_end(const std::vector<jp2_box_data>& boxes, std::int64_t size) {
    if (size == 0) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_FALSE(boxes.empty());
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        const jp2_box_data& b = boxes[i];
        EXPECT_EQ(b.position, expected);
        EXPECT_LT(b.position, size);
        // This is the smallest length a listed box may have: 16 for an XL header, 8 for a short
        // one, and 1 for an entry whose header could not be read.
        EXPECT_GE(b.box_length, b.box_label ? (b.xl_box ? 16 : 8) : 1);
        if (!b.box_label) {
            EXPECT_EQ(i + 1, boxes.size()) << "an unreadable header ends the walk";
            EXPECT_EQ(b.box_length, size - b.position);
        }
        expected = b.position + b.box_length;
    }
    // GE rather than EQ, because the last box may claim more bytes than the file holds.
    EXPECT_GE(expected, size) << "the walk stopped before the end of the file";
}

std::vector<std::string> labels(const std::vector<jp2_box_data>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.box_label.value_or("<null>"));
    return out;
}

TEST(BoxWalk, InventoryOfAnOpenJpegFile) {
    const auto& jp2 = test::opj_jp2();
    if (!jp2)
        GTEST_SKIP() << "opj_compress is not available";
    JPEG2000_Manage m = open_memory(*jp2);
    EXPECT_TRUE(m.is_valid_jp2());
    EXPECT_EQ(tell(m), 0);

    const auto boxes = m.get_box_data();
    expect_chain_to_end(boxes, static_cast<std::int64_t>(jp2->size()));
    // opj_compress writes these four boxes in short form with explicit lengths, so each length
    // equals the LBox at its start.
    EXPECT_EQ(labels(boxes), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c"}));
    for (const auto& b : boxes) {
        EXPECT_FALSE(b.xl_box);
        EXPECT_FALSE(b.zero_length_box);
        EXPECT_EQ(b.box_length, test::be32_at(*jp2, b.position)) << *b.box_label;
    }

    EXPECT_TRUE(m.find_box("jp2h"));
    EXPECT_EQ(tell(m), 0) << "find_box leaves the file at its top";
    EXPECT_FALSE(m.find_box("sxml"));
    // jp2 does not match jp2h or jp2c as a prefix.
    EXPECT_FALSE(m.find_box("jp2")) << "types match exactly";
    EXPECT_EQ(tell(m), 0);
}

TEST(BoxWalk, HeaderReadRecordsLengthAndForm) {
    const bytes tail = test::box("next", bytes(4, 9));
    const struct {
        const char* name;
        bytes header_and_more;
        std::optional<std::string> label;
        std::int64_t length;
        bool xl, zero;
    } cases[] = {
        {"short form", test::concat({test::box("abcd", bytes(20, 1)), tail}), "abcd", 28, false, false},
        {"XL 0x1234", test::concat({test::xl_box("uuid", bytes(0x1234 - 16, 2)), tail}), "uuid", 0x1234, true,
         false},
        // 64-bit lengths: a box above 4 GiB is a box, not damage (here it runs past the end).
        {"XL above 4 GiB", test::xl_box("big ", bytes(8, 3), 0x0000000100000010ULL), "big ", 0x100000010LL,
         true, false},
        {"XL beyond 63 bits", test::xl_box("big ", bytes(8, 3), 0x8000000000000000ULL), std::nullopt, 0, true,
         false},
        {"LBox 0 runs to the end", test::box_with_lbox(0, "jp2c", bytes(100, 4)), "jp2c", 108, false, true},
        {"XLBox 0 runs to the end", test::xl_box("jp2c", bytes(50, 4), 0), "jp2c", 66, true, false},
        {"LBox shorter than a header", test::concat({test::box_with_lbox(7, "abcd", {}), tail}), std::nullopt,
         0, false, false},
        {"XLBox shorter than its header", test::concat({test::xl_box("abcd", bytes(8, 0), 15), tail}),
         std::nullopt, 0, true, false},
        {"type with a zero byte", test::box(std::string_view("sx\0l", 4), {}), "sx", 8, false, false},
        {"type of zero bytes", test::box(std::string_view("\0\0\0\0", 4), {}), "", 8, false, false},
        {"header cut after LBox", bytes{0, 0, 0, 20, 'a'}, std::nullopt, 0, false, false},
        {"XL header cut short", bytes{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0}, std::nullopt, 0, true, false},
    };
    // A length counts its header (28 = 8 + 20), and an XL length is kept even when it runs past
    // the file or above 4 GiB, but not when it needs the 64th bit. LBox 0 runs to the end and sets
    // zero_length_box (108 = 8 + 100), while XLBox 0 also runs to the end (66 = 16 + 50) but
    // leaves the flag clear. A length below its header, or a cut header, reads as no box, and a
    // type stops at its first zero byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_Manage m = open_memory(c.header_and_more);
        const auto label = m.get_next_box_header();
        EXPECT_EQ(label, c.label);
        if (label) {
            EXPECT_EQ(m.box_length, c.length);
            EXPECT_EQ(m.xl_box, c.xl);
            EXPECT_EQ(m.zero_length_box, c.zero);
        }
    }
}

TEST(BoxWalk, SkipLandsAtTheNextBoxOrReportsTheEnd) {
    const bytes first = test::xl_box("uuid", bytes(0x1234 - 16, 2));
    const bytes data = test::concat({first, test::box("last", bytes(10, 3))});
    const auto size = static_cast<std::int64_t>(data.size());
    JPEG2000_Manage m = open_memory(data);

    ASSERT_EQ(m.get_next_box_header(), "uuid");
    EXPECT_TRUE(m.skip_box_contents());
    EXPECT_EQ(tell(m), 0x1234) << "the skip lands box_length bytes after the box's start";

    ASSERT_EQ(m.get_next_box_header(), "last");
    EXPECT_FALSE(m.skip_box_contents()) << "the last box ends exactly at the end";
    EXPECT_EQ(tell(m), size);
    EXPECT_FALSE(m.get_next_box_header().has_value()) << "nothing after the end";

    // A box claiming more than the file holds: the skip stops at the end.
    JPEG2000_Manage past = open_memory(test::box_with_lbox(1000, "long", bytes(10, 0)));
    ASSERT_EQ(past.get_next_box_header(), "long");
    EXPECT_FALSE(past.skip_box_contents());
    // 18 is the whole file, the 8-byte header and 10 bytes of contents, far short of the 1000
    // claimed.
    EXPECT_EQ(tell(past), 18);

    // A length of 0 set by hand: to the end, and the length becomes the box's real size.
    JPEG2000_Manage zero =
        open_memory(test::concat({test::signature_box(), test::box("abcd", bytes(10, 0))}));
    ASSERT_TRUE(zero.get_next_box_header().has_value());
    ASSERT_TRUE(zero.skip_box_contents());
    ASSERT_EQ(zero.get_next_box_header(), "abcd");
    // The signature box takes 12 bytes, so abcd ends at 12 + 18 = 30, which is also the end of the
    // file.
    zero.box_length = 0;
    EXPECT_TRUE(zero.skip_box_contents());
    EXPECT_EQ(zero.box_length, 18);
    EXPECT_EQ(tell(zero), 30);
}

TEST(BoxWalk, OnlyASignatureFirstMakesAJp2File) {
    const bytes sxml = test::box("sxml", test::text_bytes("<JPEG2000_SEGY/>"));
    const struct {
        const char* name;
        bytes data;
        bool valid;
    } cases[] = {
        {"signature first", test::concat({test::signature_box(), sxml}), true},
        {"signature of any length", test::concat({test::box("jP  ", {}), sxml}), true},
        {"other box first", test::concat({test::box("ftyp", bytes(12, 0)), test::signature_box(), sxml}),
         false},
        {"empty file", {}, false},
        {"signature cut short", bytes{0, 0, 0, 12, 'j', 'P'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_Manage m = open_memory(c.data);
        EXPECT_EQ(m.is_valid_jp2(), c.valid);
        EXPECT_EQ(tell(m), 0);
        // sxml is found only in a valid file, and both valid cases hold one after their signature.
        EXPECT_EQ(m.find_box("sxml"), c.valid && c.data.size() > 12);
        EXPECT_EQ(m.has_sxml_content(), m.find_box("sxml"));
    }
}

TEST(BoxWalk, DamagedFilesEndAtTheEndOfTheFile) {
    const bytes sig = test::signature_box();
    const bytes ftyp = test::box("ftyp", bytes(12, 0));
    const bytes sxml = test::box("sxml", bytes(6, 'x'));
    const struct {
        const char* name;
        bytes data;
        std::vector<std::string> labels;
    } cases[] = {
        {"length past the end",
         test::concat({sig, test::box_with_lbox(5000, "jp2c", bytes(20, 1))}),
         {"jP  ", "jp2c"}},
        {"XL length past the end",
         test::concat({sig, test::xl_box("jp2c", bytes(20, 1), 1ULL << 40)}),
         {"jP  ", "jp2c"}},
        {"zero type bytes",
         test::concat({sig, test::box(std::string_view("\0\0\0\0", 4), bytes(4, 0)), sxml}),
         {"jP  ", "", "sxml"}},
        {"all-zero tail", test::concat({sig, bytes(64, 0)}), {"jP  ", ""}},
        {"length shorter than a header",
         test::concat({sig, test::box_with_lbox(3, "ftyp", bytes(8, 0)), sxml}),
         {"jP  ", "<null>"}},
        {"XL beyond 63 bits",
         test::concat({sig, test::xl_box("jp2c", bytes(8, 0), ~0ULL), sxml}),
         {"jP  ", "<null>"}},
        {"three stray bytes", test::concat({sig, ftyp, bytes{1, 2, 3}}), {"jP  ", "ftyp", "<null>"}},
        {"all 0xFF", bytes(40, 0xFF), {"\xFF\xFF\xFF\xFF"}},
    };
    // A length past the end keeps its box as the last entry, and an all-zero tail reads as one
    // LBox-0 box of empty type. An LBox of 3, or an XL length needing the 64th bit, stops the walk
    // with an unreadable entry that hides the later sxml. Forty 0xFF bytes make one box that
    // claims far past the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_Manage m = open_memory(c.data);
        const auto boxes = m.get_box_data();
        expect_chain_to_end(boxes, static_cast<std::int64_t>(c.data.size()));
        EXPECT_EQ(labels(boxes), c.labels);
        EXPECT_EQ(tell(m), static_cast<std::int64_t>(c.data.size()));
        const bool has_sxml = std::find(c.labels.begin(), c.labels.end(), "sxml") != c.labels.end();
        EXPECT_EQ(m.find_box("sxml"), has_sxml);
        // A found sxml box whose contents are not a readable document is an error, and an absent
        // one reads as nothing.
        EXPECT_EQ(m.read_xml_box("sxml").status,
                  has_sxml ? xml_read_status::error : xml_read_status::nothing);
    }
}

// A small real JP2 with our box appended, cut at every byte: every operation ends cleanly, and only
// the whole file yields the document.
TEST(BoxWalk, TruncationSweepOverAJp2WithMetadata) {
    const auto& jp2 = test::opj_jp2();
    if (!jp2)
        GTEST_SKIP() << "opj_compress is not available";
    std::stringstream built(std::ios::in | std::ios::out | std::ios::binary);
    built.write(reinterpret_cast<const char*>(jp2->data()), static_cast<std::streamsize>(jp2->size()));
    const JPEG2000_SEGY doc = test::sample_document();
    ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", built));
    const bytes full = test::text_bytes(built.str());
    const auto size = static_cast<std::int64_t>(full.size());
    // The sxml box starts where the opj file ended, since it was appended after it.
    const auto sxml_at = static_cast<std::int64_t>(jp2->size());

    JPEG2000_Manage whole = open_memory(full);
    const auto full_boxes = whole.get_box_data();

    for (std::int64_t n = 0; n <= size; ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const bytes cut(full.begin(), full.begin() + n);
        JPEG2000_Manage m = open_memory(cut);

        // The signature box's first 8 bytes, its length and type, are enough for is_valid_jp2.
        EXPECT_EQ(m.is_valid_jp2(), n >= 8);
        const auto boxes = m.get_box_data();
        expect_chain_to_end(boxes, n);
        ASSERT_LE(boxes.size(), full_boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].box_label) {
                // A box's length comes from its header, so a cut never changes the length of a box
                // whose header it keeps.
                EXPECT_EQ(boxes[i].box_length, full_boxes[i].box_length);
            }
        }

        // sxml is found once its 8-byte header is present, and is reported as compressed only when
        // two more bytes are there.
        EXPECT_EQ(m.find_box("sxml"), n >= sxml_at + 8);
        EXPECT_EQ(m.has_compressed_sxml_content(), n >= sxml_at + 10);
        const xml_read_result read = m.read_xml_box("sxml");
        EXPECT_EQ(read.status, n == size ? xml_read_status::document : xml_read_status::nothing);

        // Copying box by box succeeds exactly for the boxes that are whole.
        m.go_to_top_of_file();
        std::stringstream copy(std::ios::in | std::ios::out | std::ios::binary);
        std::size_t copied = 0;
        // From the top, copy_box copies boxes one by one until it meets one that is not whole.
        while (m.copy_box(*m.filestream(), copy))
            ++copied;
        std::size_t whole_boxes = 0;
        for (const auto& b : full_boxes)
            whole_boxes += (b.position + b.box_length <= n) ? 1 : 0;
        EXPECT_EQ(copied, whole_boxes);
        const bytes copied_bytes = test::text_bytes(copy.str());
        EXPECT_EQ(copied_bytes,
                  bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(copied_bytes.size())));

        // fix_zero_length_box fails only when the walk ended at an unreadable header, as in
        // LeavesOtherFilesAlone.
        EXPECT_EQ(m.fix_zero_length_box(), boxes.empty() || boxes.back().box_label.has_value());
    }
}

// Positions and lengths past 4 GiB: a sparse file holds a 5 GiB box without using the disk.
TEST(BoxWalk, WalksAndSkipsAnXlBoxAboveFourGiB) {
    test::temp_dir dir;
    const std::string path = dir.file("huge.jp2");
    // The XL length counts its 16-byte header, so the box ends at 12 + big_length, just past 5
    // GiB. Seeking there past the 28 written bytes leaves the gap unwritten.
    const std::int64_t big_length = (std::int64_t{5} << 30) + 16;
    const bytes head = test::concat({test::signature_box(), test::xl_box("jp2c", {}, big_length)});
    const JPEG2000_SEGY doc = test::sample_document("huge.jp2");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        out.seekp(12 + big_length);
        ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", out));
    }
    ASSERT_GT(fs::file_size(path), std::uintmax_t{5} << 30);

    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(path));
    const auto boxes = m.get_box_data();
    expect_chain_to_end(boxes, static_cast<std::int64_t>(fs::file_size(path)));
    ASSERT_EQ(labels(boxes), (std::vector<std::string>{"jP  ", "jp2c", "sxml"}));
    EXPECT_TRUE(boxes[1].xl_box);
    EXPECT_EQ(boxes[1].box_length, big_length);
    // Offsets beyond 32 bits must survive both the walk and the read of the document placed there.
    EXPECT_EQ(boxes[2].position, 12 + big_length);

    EXPECT_TRUE(m.find_box("sxml"));
    EXPECT_TRUE(m.has_compressed_sxml_content());
    const xml_read_result read = m.read_xml_box("sxml");
    ASSERT_EQ(read.status, xml_read_status::document);
    EXPECT_EQ(read.document, doc);
}

TEST(BoxWalk, ZeroLengthBoxAboveFourGiBIsNotTruncatedIntoLBox) {
    test::temp_dir dir;
    const std::string path = dir.file("huge0.jp2");
    const bytes head = test::concat({test::signature_box(), test::box_with_lbox(0, "jp2c", {})});
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    // The LBox-0 box starting at 12 now runs 4 GiB + 88 bytes, more than a 32-bit LBox can hold.
    fs::resize_file(path, (std::uintmax_t{4} << 30) + 100);

    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(path));
    const auto boxes = m.get_box_data();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].zero_length_box);
    EXPECT_EQ(boxes[1].box_length, (std::int64_t{4} << 30) + 100 - 12);
    EXPECT_FALSE(m.fix_zero_length_box()) << "the length does not fit in LBox";
    m.close();
    const bytes start = [&] {
        std::ifstream in(path, std::ios::binary);
        bytes b(head.size());
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }();
    EXPECT_EQ(start, head) << "LBox must stay 0";
}

} // namespace
} // namespace kelpie
