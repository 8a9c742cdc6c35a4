/*
 * Checks the gzip codec in both directions: whatever gzip_compress writes, gzip_decompress must
 * restore byte for byte. The data ranges from empty to 80 MiB, and some members carry optional
 * header fields or follow each other in one input. Empty, foreign, damaged, truncated or over-long
 * input must report corrupt and leave the output empty. Output above the caller's limit must
 * report too_large, with the limit itself still accepted. gzip_inflate_limit is checked against
 * worked values of its rule, a thousand times the compressed size capped at a ceiling.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>

#include "jp2/gzip_codec.h"
#include "jp2_test_support.h"

namespace kelpie {
namespace {

using test::bytes;

// A fixed seed gives the same bytes on every run; each byte keeps the low 8 bits of one generator
// draw.
bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

std::string_view as_text(const bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a non-void function; on
// failure the empty result lets the calling test go on and fail on its own check.
bytes gzip_of(const bytes& data) {
    auto member = gzip_compress(as_text(data));
    EXPECT_TRUE(member.has_value());
    return member.value_or(bytes{});
}

// A member with every optional header field, as other gzip writers may produce it.
bytes gzip_with_full_header(const bytes& data) {
    z_stream z{};
    // A windowBits of 16 + MAX_WBITS makes zlib write a gzip wrapper, which deflateSetHeader
    // needs; the header must be set before the first deflate call.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The extra field is one subfield: two ID bytes, a little-endian length of 2, then the two
    // bytes "hi".
    std::array<Bytef, 6> extra{'K', 'p', 2, 0, 'h', 'i'};
    std::string name = "document.xml";
    std::string comment = "made elsewhere";
    gz_header header{};
    header.text = 1;
    header.time = 1700000000;
    header.os = 11;
    header.extra = extra.data();
    header.extra_len = static_cast<uInt>(extra.size());
    // zlib reads name and comment up to a zero byte, which std::string::data() provides.
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.comment = reinterpret_cast<Bytef*>(comment.data());
    // hcrc adds the two-byte header CRC, so the reader must step over that field as well.
    header.hcrc = 1;
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    // deflateBound covers the compressed data; the extra 256 bytes leave room for the header
    // fields, so a single Z_FINISH call can end the stream.
    bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 256);
    // Copied because next_in takes a non-const pointer.
    bytes in = data;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Gzip, RoundTripsDataOfEverySize) {
    // Each size also serves as its own seed, so the four inputs differ.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300'000}}) {
        SCOPED_TRACE(size);
        const bytes data = random_bytes(size, static_cast<unsigned>(size));
        const bytes member = gzip_of(data);
        bytes back;
        ASSERT_EQ(gzip_decompress(member, kMaxDocumentBytes, back), gunzip_status::ok);
        EXPECT_EQ(back, data);
    }
}

TEST(Gzip, WritesAPlainDeflateMemberWithoutNameOrTime) {
    const bytes member = gzip_of(test::text_bytes("<JPEG2000_SEGY/>"));
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(member[0], 0x1F);
    EXPECT_EQ(member[1], 0x8B);
    EXPECT_EQ(member[2], 8) << "deflate method";
    // A flag byte of 0 means no extra, name, comment or header CRC fields follow.
    EXPECT_EQ(member[3], 0) << "no optional header fields";
    // MTIME is little-endian in gzip, but a zero reads the same in either byte order.
    EXPECT_EQ(test::be32_at(member, 4), 0u) << "no time stamp";
}

TEST(Gzip, AcceptsOptionalHeaderFieldsAndConcatenatedMembers) {
    const bytes first = test::text_bytes("first part, ");
    const bytes second = random_bytes(5000, 7);
    bytes back;
    // A limit of 1000 is well above the 12 bytes of this text.
    ASSERT_EQ(gzip_decompress(gzip_with_full_header(first), 1000, back), gunzip_status::ok);
    EXPECT_EQ(back, first);

    const bytes both = test::concat({gzip_with_full_header(first), gzip_of(second)});
    // back still holds the first result here, so matching both parts shows the output is replaced,
    // not appended to.
    ASSERT_EQ(gzip_decompress(both, kMaxDocumentBytes, back), gunzip_status::ok);
    EXPECT_EQ(back, test::concat({first, second}));
}

TEST(Gzip, RejectsDamagedInputWithEmptyOutput) {
    const bytes data = random_bytes(2000, 3);
    const bytes member = gzip_of(data);
    bytes flipped = member;
    flipped[member.size() / 2] ^= 0x40;
    bytes bad_crc = member;
    // The trailer is CRC32 then ISIZE, four bytes each; size - 6 falls inside the CRC32.
    bad_crc[member.size() - 6] ^= 0x01;

    const struct {
        const char* name;
        bytes input;
    } cases[] = {
        {"empty", {}},
        {"not gzip", test::text_bytes("<?xml version='1.0'?>")},
        {"flipped deflate bit", flipped},
        {"wrong CRC", bad_crc},
        {"trailing garbage", test::concat({member, test::text_bytes("xx")})},
        {"truncated trailer", bytes(member.begin(), member.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled so that an empty result proves the decoder cleared it.
        bytes out{1, 2, 3};
        EXPECT_EQ(gzip_decompress(c.input, kMaxDocumentBytes, out), gunzip_status::corrupt);
        EXPECT_TRUE(out.empty());
    }
}

TEST(Gzip, EveryTruncationIsCorrupt) {
    const bytes member = gzip_of(random_bytes(700, 11));
    // Every prefix from 0 bytes up to one byte short of the member must fail.
    for (std::size_t n = 0; n < member.size(); ++n) {
        bytes out;
        ASSERT_EQ(gzip_decompress(std::span(member).first(n), kMaxDocumentBytes, out), gunzip_status::corrupt)
            << "cut at " << n;
    }
}

TEST(Gzip, StopsAtTheLimit) {
    const bytes data(200'000, 'a');
    const bytes member = gzip_of(data);
    bytes out;
    // The limit is inclusive: 200,000 bytes pass at a limit of 200,000 and fail at 199,999.
    EXPECT_EQ(gzip_decompress(member, static_cast<std::int64_t>(data.size()), out), gunzip_status::ok);
    EXPECT_EQ(out.size(), data.size());
    EXPECT_EQ(gzip_decompress(member, static_cast<std::int64_t>(data.size()) - 1, out),
              gunzip_status::too_large);
    EXPECT_TRUE(out.empty());
}

// Past the part held in memory a member is measured before it is kept: a document larger than that
// still comes back whole, and one beyond its limit is refused either way.
TEST(Gzip, LargeMembersComeBackWholeAndForgedOnesAreRefused) {
    std::string text;
    // 80u << 20 is 83,886,080 bytes; the product i * 2654435761u wraps modulo 2^32, so the numbers
    // in the lines keep changing.
    text.reserve(80u << 20);
    for (std::uint32_t i = 0; text.size() < (80u << 20); ++i)
        text += "<binary_trace><trace_sequence_number_within_line>" + std::to_string(i * 2654435761u) +
                "</trace_sequence_number_within_line></binary_trace>\n";
    const bytes data(text.begin(), text.end());
    // Frees the text so that only data and the decompressed copy are held during the check.
    text.clear();
    text.shrink_to_fit();
    const bytes member = gzip_of(data);
    bytes out;
    ASSERT_EQ(gzip_decompress(member, kMaxDocumentBytes, out), gunzip_status::ok);
    // EXPECT_TRUE instead of EXPECT_EQ, so a failure does not print 80 MiB of bytes.
    EXPECT_TRUE(out == data);
    EXPECT_EQ(gzip_decompress(member, static_cast<std::int64_t>(data.size()) - 1, out),
              gunzip_status::too_large);
    EXPECT_TRUE(out.empty());
}

// Worked values: 1,073,741 × 1000 = 1,073,741,000 stays under 2^30 = 1,073,741,824, while
// 1,073,742 × 1000 passes it and is cut to the ceiling. 2^62 × 1000 would overflow int64 but must
// still give the ceiling. At a ceiling of 20,000, 50 is capped and 10 gives 10,000.
TEST(Gzip, InflateLimitIsAThousandTimesTheInputUpToTheCeiling) {
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    const struct {
        std::int64_t compressed, ceiling, expected;
    } cases[] = {
        {0, gib, 0},
        {1, gib, 1000},
        {1'000'000, gib, 1'000'000'000},
        {1'073'741, gib, 1'073'741'000},
        {1'073'742, gib, gib},
        {std::int64_t{1} << 40, gib, gib},
        {std::int64_t{1} << 62, gib, gib},
        {50, 20'000, 20'000},
        {10, 20'000, 10'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compressed);
        EXPECT_EQ(gzip_inflate_limit(c.compressed, c.ceiling), c.expected);
    }
    // Without a second argument the ceiling is kMaxDocumentBytes.
    EXPECT_EQ(gzip_inflate_limit(std::int64_t{1} << 40), kMaxDocumentBytes);
}

} // namespace
} // namespace kelpie
