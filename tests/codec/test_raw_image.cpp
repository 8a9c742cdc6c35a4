// Raw image files: byte layouts, quarter turns, and refusal of files that do not fit their layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "codec/raw_image.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

using test::scratch_dir;

// The turned position of raw sample (r, c) in an h x w image, written out longhand.
std::int64_t turned_index(std::int64_t r, std::int64_t c, std::int64_t h, std::int64_t w, int turns) {
    switch (turns) {
    case 0:
        return r * w + c;
    case 1:
        return c * h + (h - 1 - r); // clockwise
    case 2:
        return (h - 1 - r) * w + (w - 1 - c);
    default:
        return (w - 1 - c) * h + r; // counter-clockwise
    }
}

struct layout_case {
    int precision;
    bool is_signed;
    bool big_endian;
};

class RawImageLayouts : public ::testing::TestWithParam<layout_case> {};

TEST_P(RawImageLayouts, ReadTurnAndWriteBackAreExact) {
    const auto [precision, is_signed, big_endian] = GetParam();
    scratch_dir dir;
    // 130 rows cross the reader's 64-row blocks; an odd width exercises the ends of rows.
    for (const auto& [rows, cols] : {std::pair<std::int64_t, std::int64_t>{130, 7}, {5, 3}, {1, 1}}) {
        const auto samples = test::make_samples(test::content::noise, rows, cols, precision, is_signed, 7);
        const auto in = dir.file("in.raw");
        test::write_raw(in, samples, precision, big_endian);
        raw_layout layout{rows, cols, precision, is_signed, big_endian};
        for (int turns = 0; turns < 4; ++turns) {
            std::int64_t h = 0, w = 0;
            rotated_size(rows, cols, turns, h, w);
            std::vector<std::int32_t> image(static_cast<std::size_t>(h * w), 12345);
            ASSERT_TRUE(read_raw_image(in, layout, turns, {image.data(), w, h}));
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < cols; ++c)
                    ASSERT_EQ(image[static_cast<std::size_t>(turned_index(r, c, rows, cols, turns))],
                              samples[static_cast<std::size_t>(r * cols + c)])
                        << "turns " << turns << " at " << r << "," << c;

            // Turning back by the opposite amount restores the file byte for byte.
            const auto out = dir.file("out.raw");
            {
                std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(out.c_str(), "wb"),
                                                                     &std::fclose);
                ASSERT_TRUE(write_raw_image(f.get(), out, layout, (4 - turns) % 4, {image.data(), w, h}));
            }
            EXPECT_EQ(test::read_bytes(out), test::read_bytes(in)) << "turns " << turns;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawImageLayouts,
                         ::testing::Values(layout_case{8, true, false}, layout_case{8, false, false},
                                           layout_case{4, true, false}, layout_case{12, false, true},
                                           layout_case{16, true, false}, layout_case{16, true, true},
                                           layout_case{21, true, false}, layout_case{24, false, false},
                                           layout_case{31, true, false}, layout_case{31, false, true}));

// The conversion's turn: trace i (raw row i) becomes image column i, and because each raw row
// holds time reversed, the row's last sample (earliest time) lands in the top image row.
TEST(RawImage, MinusNinetyPutsTracesInColumnsWithTimeDown) {
    scratch_dir dir;
    const std::int64_t traces = 3, samples = 4;
    std::vector<std::int64_t> raw;
    for (std::int64_t i = 0; i < traces; ++i)
        for (std::int64_t j = 0; j < samples; ++j)
            raw.push_back(100 * i + (samples - 1 - j)); // time reversed
    test::write_raw(dir.file("segy.rawl"), raw, 16);
    std::vector<std::int32_t> image(12);
    ASSERT_TRUE(read_raw_image(dir.file("segy.rawl"), {traces, samples, 16, true, false}, quarter_turns(-90),
                               {image.data(), traces, samples}));
    for (std::int64_t t = 0; t < samples; ++t)
        for (std::int64_t i = 0; i < traces; ++i)
            EXPECT_EQ(image[static_cast<std::size_t>(t * traces + i)], 100 * i + t)
                << "time " << t << ", trace " << i;
}

// Above the 9/7 limit the reader shifts while it reads: round half up, clipped to the coded range.
TEST(RawImage, ShiftRoundsAndClipsToTheCodedRange) {
    scratch_dir dir;
    const std::int64_t top = (1 << 20) - 1, bottom = -(1 << 20);
    test::write_raw(dir.file("in.rawl"), {top, bottom, 5, 6, -6, 2, -2, 0}, 21);
    std::vector<std::int32_t> out(8);
    ASSERT_TRUE(read_raw_image(dir.file("in.rawl"), {1, 8, 21, true, false}, 0, {out.data(), 8, 1}, 2));
    // top / 4 rounds to 2^18, one above the 19-bit range.
    EXPECT_EQ(out, (std::vector<std::int32_t>{(1 << 18) - 1, -(1 << 18), 1, 2, -1, 1, 0, 0}));

    test::write_raw(dir.file("u.rawl"), {(1 << 21) - 1, 0, 3}, 21);
    std::vector<std::int32_t> u(3);
    ASSERT_TRUE(read_raw_image(dir.file("u.rawl"), {1, 3, 21, false, false}, 0, {u.data(), 3, 1}, 2));
    EXPECT_EQ(u, (std::vector<std::int32_t>{(1 << 19) - 1, 0, 1}));
}

// Files larger than one read (16 MB) are read in chunks and turned by several threads at once:
// every sample still lands in its place, and the first bad sample in file order is the one named.
TEST(RawImage, LargeFilesInChunksAndThreads) {
    scratch_dir dir;
    const std::int64_t rows = 2200, cols = 4000;
    auto samples = test::make_samples(test::content::noise, rows, cols, 12, true, 5);
    test::write_raw(dir.file("big.rawl"), samples, 16);
    const raw_layout layout{rows, cols, 12, true, false};
    std::vector<std::int32_t> image(static_cast<std::size_t>(rows * cols));
    for (const int threads : {1, 2, 3}) {
        ASSERT_TRUE(read_raw_image(dir.file("big.rawl"), layout, 3, {image.data(), rows, cols}, 0, threads));
        for (std::int64_t r = 0; r < rows; r += 7)
            for (std::int64_t c = 0; c < cols; c += 13)
                ASSERT_EQ(image[static_cast<std::size_t>(turned_index(r, c, rows, cols, 3))],
                          samples[static_cast<std::size_t>(r * cols + c)])
                    << r << "," << c << ", threads " << threads;
        const auto out = dir.file("back.rawl");
        {
            std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(out.c_str(), "wb"), &std::fclose);
            ASSERT_TRUE(write_raw_image(f.get(), out, layout, 1, {image.data(), rows, cols}, threads));
        }
        EXPECT_EQ(test::read_bytes(out), test::read_bytes(dir.file("big.rawl"))) << "threads " << threads;
    }
    samples[static_cast<std::size_t>(2190 * cols + 5)] = 4000;     // later in the file
    samples[static_cast<std::size_t>(2150 * cols + 3999)] = -3000; // the first one
    test::write_raw(dir.file("big.rawl"), samples, 16);
    const auto st = read_raw_image(dir.file("big.rawl"), layout, 3, {image.data(), rows, cols}, 0, 2);
    ASSERT_FALSE(st);
    EXPECT_NE(st.message().find("row 2150, column 3999"), std::string::npos) << st.message();
}

TEST(RawImage, QuarterTurns) {
    EXPECT_EQ(quarter_turns(0), 0);
    EXPECT_EQ(quarter_turns(90), 1);
    EXPECT_EQ(quarter_turns(-90), 3);
    EXPECT_EQ(quarter_turns(180), 2);
    EXPECT_EQ(quarter_turns(-270), 1);
}

TEST(RawImage, RefusesFilesThatDoNotFitTheLayout) {
    scratch_dir dir;
    const auto path = dir.file("in.rawl");
    std::vector<std::int32_t> image(6);
    const plane dest{image.data(), 3, 2};
    struct bad {
        std::vector<unsigned char> bytes;
        raw_layout layout;
        const char* reason;
    };
    const bad cases[] = {
        {std::vector<unsigned char>(11), {2, 3, 16, true, false}, "holds 11 bytes"},
        {std::vector<unsigned char>(13), {2, 3, 16, true, false}, "holds 13 bytes"},
        // 12-bit unsigned in two bytes: 0x1000 is one too many.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10},
         {2, 3, 12, false, false},
         "row 1, column 2 lies outside the 12-bit unsigned range"},
        // 12-bit signed: -2049 is 0xF7FF.
        {{0, 0, 0xFF, 0xF7, 0, 0, 0, 0, 0, 0, 0, 0},
         {2, 3, 12, true, false},
         "row 0, column 1 lies outside the 12-bit signed range [-2048, 2047]"},
    };
    for (const auto& c : cases) {
        test::write_bytes(path, c.bytes);
        const auto st = read_raw_image(path, c.layout, 0, dest);
        ASSERT_FALSE(st) << c.reason;
        EXPECT_NE(st.message().find(c.reason), std::string::npos) << st.message();
        EXPECT_EQ(st.message().rfind(path, 0), 0u) << "names the file: " << st.message();
    }
    const auto st = read_raw_image(dir.file("missing.rawl"), {2, 3, 16, true, false}, 0, dest);
    ASSERT_FALSE(st);
    EXPECT_NE(st.message().find("missing.rawl: cannot open"), std::string::npos) << st.message();
}

TEST(RawImage, RotateCopyMatchesTheReader) {
    const std::int64_t h = 3, w = 5;
    std::vector<std::int32_t> src(15);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::int32_t>(i);
    for (int turns = 0; turns < 4; ++turns) {
        const auto out = rotate_copy({src.data(), w, h}, turns);
        for (std::int64_t r = 0; r < h; ++r)
            for (std::int64_t c = 0; c < w; ++c)
                EXPECT_EQ(out[static_cast<std::size_t>(turned_index(r, c, h, w, turns))], r * w + c);
    }
}

} // namespace
} // namespace kelpie::codec
