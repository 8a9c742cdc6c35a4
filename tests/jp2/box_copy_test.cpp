/*
 * Checks JPEG2000_Manage::copy_box and fix_zero_length_box on small in-memory files built with the
 * test helpers. copy_box must copy exactly one whole box, header included, from the input's
 * position in writes no larger than its buffer, and leave the input just past that box. When a box
 * cannot be copied whole, it must write nothing and leave the input where it was.
 * fix_zero_length_box must replace a last box's LBox of 0 with its real length, so that a box
 * appended later is found by a walk.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "jp2_test_support.h"

namespace kelpie {
namespace {

using test::bytes;

// Output that remembers the size of every block written to it, to see how a copy was buffered.
class recording_buf : public std::streambuf {
  public:
    std::vector<std::streamsize> blocks;
    std::string data;

  protected:
    // The base streambuf has no put area, so every write reaches xsputn or overflow, and blocks
    // lists the writes exactly as copy_box made them.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        blocks.push_back(n);
        data.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        // An end-of-file character is only a flush request, so it is answered without being
        // recorded.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        blocks.push_back(1);
        data.push_back(traits_type::to_char_type(c));
        return c;
    }
};

// Each byte differs from the one before it, and since 31 is odd any 256 in a row are all
// different, so a dropped or shifted byte shows.
bytes patterned(std::size_t n) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return out;
}

TEST(BoxCopy, SplitsTheBoxIntoFullBuffersAndARemainder) {
    const struct {
        std::int64_t length, buffer;
        std::vector<std::streamsize> blocks;
    } cases[] = {
        {12'000'000, JPEG2000_Manage::copy_buffer_size, {5'000'000, 5'000'000, 2'000'000}},
        {100, JPEG2000_Manage::copy_buffer_size, {100}},
        {120, 50, {50, 50, 20}},
        {100, 50, {50, 50}},
        {100, 100, {100}},
        {9, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {101, 100, {100, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes through " + std::to_string(c.buffer));
        // The contents are 8 bytes short of the case's length, so with its header the box is
        // exactly c.length bytes. The header counts in the first block: 120 bytes through a buffer
        // of 50 go out as 50, 50, 20, and the default buffer splits 12,000,000 into 5,000,000,
        // 5,000,000, 2,000,000.
        const bytes contents = patterned(static_cast<std::size_t>(c.length - 8));
        // The box after it shows that the copy stops at the box's end rather than at the end of
        // the input.
        const bytes boxed = test::concat({test::box("jp2c", contents), test::box("next", {})});
        auto in = test::memory_file(boxed);
        recording_buf sink;
        std::ostream out(&sink);
        JPEG2000_Manage m;
        ASSERT_TRUE(m.copy_box(*in, out, c.buffer));
        EXPECT_EQ(sink.blocks, c.blocks);
        EXPECT_EQ(test::text_bytes(sink.data), bytes(boxed.begin(), boxed.begin() + c.length));
        EXPECT_EQ(static_cast<std::int64_t>(in->tellg()), c.length) << "the input is left after the box";
    }
}

TEST(BoxCopy, CopiesEveryBoxOfAFileUnchanged) {
    const auto& jp2 = test::opj_jp2();
    if (!jp2)
        GTEST_SKIP() << "opj_compress is not available";
    // The codestream rewritten in the extended form, and a last box of LBox 0, travel as they are.
    JPEG2000_Manage probe;
    ASSERT_TRUE(probe.open(test::memory_file(*jp2)));
    const auto boxes = probe.get_box_data();
    ASSERT_EQ(boxes.back().box_label, "jp2c");
    const auto jp2c_at = static_cast<std::size_t>(boxes.back().position);
    const bytes codestream(jp2->begin() + static_cast<std::ptrdiff_t>(jp2c_at) + 8, jp2->end());
    const bytes head(jp2->begin(), jp2->begin() + static_cast<std::ptrdiff_t>(jp2c_at));

    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"as written", *jp2},
        {"XL codestream",
         test::concat({head, test::xl_box("jp2c", codestream), test::box("sxml", bytes(5, 1))})},
        {"LBox 0 codestream", test::concat({head, test::box_with_lbox(0, "jp2c", codestream)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A buffer of 7 splits every header and body. Each form of the codestream box, XL and LBox
        // 0 included, must come through byte for byte, and the loop runs until copy_box finds no
        // box left.
        for (const std::int64_t buffer : {std::int64_t{7}, JPEG2000_Manage::copy_buffer_size}) {
            auto in = test::memory_file(c.file);
            std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
            JPEG2000_Manage m;
            int copied = 0;
            while (m.copy_box(*in, out, buffer))
                ++copied;
            EXPECT_EQ(test::text_bytes(out.str()), c.file);
            EXPECT_GE(copied, 4);
        }
    }
}

TEST(BoxCopy, RefusesWhatItCannotCopyWholeAndWritesNothing) {
    const bytes good = test::box("abcd", bytes(10, 1));
    const struct {
        const char* name;
        bytes input;
        std::int64_t start;
        std::int64_t buffer;
    } cases[] = {
        {"at the end", good, 18, 100},
        {"empty input", {}, 0, 100},
        {"box past the end", test::box_with_lbox(500, "jp2c", bytes(10, 1)), 0, 100},
        {"header cut short", bytes{0, 0, 0, 30, 'j'}, 0, 100},
        {"length shorter than a header", test::box_with_lbox(4, "abcd", bytes(10, 1)), 0, 100},
        {"no buffer", good, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = test::memory_file(c.input);
        // Each case fails a different check: a start at the input's end (18 is the good box's
        // size), no bytes, a length past the end, a header cut short, a length below the 8-byte
        // header, and a buffer of 0.
        in->seekg(c.start);
        recording_buf sink;
        std::ostream out(&sink);
        JPEG2000_Manage m;
        EXPECT_FALSE(m.copy_box(*in, out, c.buffer));
        EXPECT_TRUE(sink.data.empty());
        EXPECT_EQ(static_cast<std::int64_t>(in->tellg()), c.start) << "the input stays at the box";
    }
}

TEST(FixZeroLength, WritesTheRealLengthOfALastLBoxZeroBox) {
    const bytes head = test::concat({test::signature_box(), test::box("ftyp", bytes(12, 0))});
    const bytes data = test::concat({head, test::box_with_lbox(0, "jp2c", patterned(300))});
    // last_at is 32, the 12-byte signature box plus the 20-byte ftyp box, and the zero-length
    // box's length is taken from the file's end: 340 - 32 = 308 = 8 + 300.
    const auto last_at = static_cast<std::int64_t>(head.size());
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(test::memory_file(data)));

    const auto before = m.get_box_data();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_TRUE(before.back().zero_length_box);
    EXPECT_EQ(before.back().box_length, static_cast<std::int64_t>(data.size()) - last_at);

    ASSERT_TRUE(m.fix_zero_length_box());
    EXPECT_EQ(static_cast<std::int64_t>(m.filestream()->tellg()), last_at + 4) << "just after the LBox";
    bytes fixed = test::memory_contents(*m.filestream());
    EXPECT_EQ(test::be32_at(fixed, last_at), data.size() - head.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i < head.size() || i >= head.size() + 4) {
            ASSERT_EQ(fixed[i], data[i]) << "only the LBox changes, byte " << i;
        }
    }

    // A box appended afterwards is found by a later walk.
    m.go_to_end_of_file();
    // With a real LBox, the walk steps past the codestream box and finds the appended sxml; with
    // LBox 0, that box would run to the end of the file and take the sxml into itself.
    ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(test::sample_document(), "sxml", *m.filestream()));
    EXPECT_TRUE(m.find_box("sxml"));
    const auto after = m.get_box_data();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_FALSE(after[2].zero_length_box);
    EXPECT_EQ(after[3].box_label, "sxml");
    m.go_to_top_of_file();
    EXPECT_EQ(m.read_xml_box("sxml").document, test::sample_document());
}

TEST(FixZeroLength, LeavesOtherFilesAlone) {
    const struct {
        const char* name;
        bytes data;
        bool result;
    } cases[] = {
        {"no box at all", {}, true},
        {"explicit last box", test::concat({test::signature_box(), test::box("jp2c", bytes(20, 1))}), true},
        {"unreadable last header", test::concat({test::signature_box(), bytes{0, 0, 0}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(test::memory_file(c.data)));
        // An empty file and a file whose last box has an explicit length succeed with nothing to
        // change, while an unreadable last header fails; none of the three has any byte altered.
        EXPECT_EQ(m.fix_zero_length_box(), c.result);
        EXPECT_EQ(test::memory_contents(*m.filestream()), c.data);
    }
}

} // namespace
} // namespace kelpie
