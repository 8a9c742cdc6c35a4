// The image size read from a file's codestream header, which the decoder checks the document against.
#include "jp2/codestream_info.h"
#include "jp2_test_support.h"

#include <gtest/gtest.h>

namespace kelpie::test {
namespace {

// SOC and a one-component SIZ marker of a w x h image, then a few bytes standing in for the rest.
bytes codestream(std::uint32_t w, std::uint32_t h, std::uint8_t ssiz) {
    // Big-endian, most significant byte first: 200 becomes 00 00 00 C8.
    auto u32 = [](std::uint32_t v) {
        return bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    // SOC then SIZ. Lsiz 41 counts its own 2 bytes, the 2-byte Rsiz, the eight 4-byte size fields,
    // the 2-byte Csiz and 3 bytes for the one component: 2 + 2 + 32 + 2 + 3 = 41.
    return concat({{0xFF, 0x4F, 0xFF, 0x51, 0x00, 41, 0x00, 0x00},
                   u32(w),
                   u32(h),
                   u32(0),
                   u32(0),
                   u32(w),
                   u32(h),
                   u32(0),
                   u32(0),
                   {0x00, 0x01, ssiz, 0x01, 0x01},
                   bytes(16, 0x00),
                   {0xFF, 0xD9}});
}

// read_codestream_info takes a stream, so the bytes are wrapped in a seekable in-memory one.
std::optional<codestream_info> read(const bytes& file) {
    const auto stream = memory_file(file);
    return read_codestream_info(*stream);
}

TEST(CodestreamInfo, ReadsTheImageOfAWholeCodestreamBox) {
    // In Ssiz the top bit marks signed samples and the low bits hold the precision minus one, so
    // 0x80 | 19 reads back as signed with 20 bits.
    const bytes c = codestream(200, 1000, 0x80 | 19);
    const bytes file = concat({signature_box(), box("ftyp", text_bytes("jp2 ")), box("jp2c", c)});
    const auto info = read(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 200u);
    EXPECT_EQ(info->height, 1000u);
    EXPECT_EQ(info->precision, 20);
    EXPECT_TRUE(info->is_signed);
    // The reported span ends exactly at the end of the file, where the jp2c box is the last one.
    EXPECT_EQ(info->position + info->length, static_cast<std::int64_t>(file.size()));
}

TEST(CodestreamInfo, FilesWithoutAWholeCodestreamHaveNone) {
    const bytes c = codestream(200, 1000, 19);
    bytes cut_off = concat({signature_box(), box("jp2c", c)});
    cut_off.resize(cut_off.size() - 4); // the box header promises 4 bytes more than the file holds
    // The LBox claims 1000 bytes more than the contents hold.
    bytes longer_claim =
        concat({signature_box(), box_with_lbox(static_cast<std::uint32_t>(c.size()) + 1000, "jp2c", c)});
    // The XLBox claims one byte more than the 16-byte header plus the contents.
    bytes xl_claim = concat({signature_box(), xl_box("jp2c", c, c.size() + 16 + 1)});
    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"box cut off by the end of the file", cut_off},
        {"LBox beyond the end of the file", longer_claim},
        {"XLBox beyond the end of the file", xl_claim},
        {"no signature box", concat({box("jp2c", c)})},
        {"no codestream box", concat({signature_box(), box("jp2h", c)})},
        {"empty image", concat({signature_box(), box("jp2c", codestream(0, 10, 7))})},
    };
    // Each case must yield no info at all, not a partly filled one.
    for (const auto& t : cases)
        EXPECT_FALSE(read(t.file)) << t.name;
}

TEST(CodestreamInfo, ALastBoxToTheEndOfTheFileIsWhole) {
    const bytes c = codestream(3, 4, 7);
    // An LBox of 0 makes the box run to the end of the file.
    const auto info = read(concat({signature_box(), box_with_lbox(0, "jp2c", c)}));
    ASSERT_TRUE(info);
    // The length covers the codestream alone, without the 8-byte box header.
    EXPECT_EQ(info->length, static_cast<std::int64_t>(c.size()));
}

} // namespace
} // namespace kelpie::test
