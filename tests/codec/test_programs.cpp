// The two programs as the conversions run them: exact command lines through the shell, exit
// status, messages, and no partial output left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/bmp.h"
#include "codec/expand.h"
#include "codec/output_file.h"
#include "test_support.h"

namespace kelpie::codec {
namespace {

const std::string kCompress = KDU_COMPRESS_PATH;
const std::string kExpand = KDU_EXPAND_PATH;

class Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        samples_ = test::make_samples(test::content::typical, 64, 96, 16, true, 4);
        test::write_raw(dir_.file("segy.rawl"), samples_, 16);
    }
    // Runs a command line in the scratch folder.
    int run(const std::string& line, std::string* err = nullptr) const {
        return test::run_shell("cd \"" + dir_.path().string() + "\" && " + line, err);
    }
    test::scratch_dir dir_;
    std::vector<std::int64_t> samples_; // 64 traces of 96 samples, as the raw rows hold them
};

// The conversion's encoder line, spacing and quoting as it sends them, on a 64 x 96 image.
std::string conversion_line(const std::string& rates, bool reversible) {
    return kCompress + " -i \"segy.rawl\"  -o  \"LINE1.jp2\"  -rate  " + rates +
           " Clayers=10 Clevels=6 Sprecision=16 Qstep=1.52587890625E-05 Sdims={64,96} -precise  -no_weights "
           "Cblk={64,64}  Ssigned=yes   ORGgen_plt=yes -flush_period 1024 Corder=RPCL" +
           (reversible ? " Creversible=yes " : "") + "  -rotate -90";
}

TEST_F(Programs, TheConversionsLinesRoundTrip) {
    std::string err;
    ASSERT_EQ(run(conversion_line("1.60000002384186,0.160000002384186", false), &err), 0) << err;
    EXPECT_EQ(err, "kdu_compress: tile 1 of 1 done\n"); // a progress line per tile, nothing else
    EXPECT_LE(std::filesystem::file_size(dir_.file("LINE1.jp2")), 1.6 * 64 * 96 / 8);

    ASSERT_EQ(run(kExpand + " -i \"LINE1.jp2\" -o exp.rawl -rotate 90 -precise", &err), 0) << err;
    const auto decoded = test::read_raw(dir_.file("exp.rawl"), 16, true);
    ASSERT_EQ(decoded.size(), samples_.size());
    const auto e = test::compare(samples_, decoded);
    EXPECT_LT(e.rms, 0.1 * test::rms_about_mean(samples_));

    ASSERT_EQ(run(kExpand + " -i \"LINE1.jp2\" -o \"LINE1.bmp\" -reduce 1", &err), 0) << err;
    const auto bmp = test::read_bytes(dir_.file("LINE1.bmp"));
    ASSERT_GT(bmp.size(), 26u);
    EXPECT_EQ(bmp[18] | bmp[19] << 8, 32); // traces across, halved
    EXPECT_EQ(bmp[22] | bmp[23] << 8, 48); // time down, halved

    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"LINE1.bmp", "LINE1.jp2", "exp.rawl", "segy.rawl"}));
}

// The thumbnail shows the image as stored: trace i in column i, earliest time in the top row.
// Lossless coding makes every grey level predictable from the raw rows (time reversed in each).
TEST_F(Programs, TheThumbnailShowsTracesAsColumnsWithTimeDown) {
    std::string err;
    ASSERT_EQ(run(conversion_line("16,1.6", true), &err), 0) << err;
    ASSERT_EQ(run(kExpand + " -i \"LINE1.jp2\" -o \"LINE1.bmp\" -reduce 0", &err), 0) << err;
    const auto bmp = test::read_bytes(dir_.file("LINE1.bmp"));
    const std::size_t width = 64, height = 96, pixels = 14 + 40 + 1024;
    ASSERT_EQ(bmp.size(), pixels + width * height);
    for (std::size_t t = 0; t < height; ++t) {
        for (std::size_t i = 0; i < width; ++i) {
            const auto raw = samples_[i * 96 + (95 - t)];
            const std::size_t file_row = height - 1 - t; // bottom-up
            ASSERT_EQ(bmp[pixels + file_row * width + i],
                      grey_level(static_cast<std::int32_t>(raw), 16, true))
                << "time " << t << ", trace " << i;
        }
    }
}

TEST_F(Programs, HelpPrintsUsage) {
    EXPECT_EQ(run(kCompress + " -h > c.txt"), 0);
    EXPECT_EQ(run(kExpand + " -h > e.txt"), 0);
    const auto c = test::read_bytes(dir_.file("c.txt"));
    const auto e = test::read_bytes(dir_.file("e.txt"));
    EXPECT_NE(std::string(c.begin(), c.end()).find("Usage: kdu_compress"), std::string::npos);
    EXPECT_NE(std::string(e.begin(), e.end()).find("Usage: kdu_expand"), std::string::npos);
}

// Failures: a non-zero status, a message naming the file and the reason, and the folder exactly
// as it was, including an older file of the output's name.
TEST_F(Programs, FailuresLeaveNothingBehind) {
    std::string err;
    ASSERT_EQ(run(conversion_line("1.6,0.16", false), &err), 0) << err;
    test::write_bytes(dir_.file("old.jp2"), {'o', 'l', 'd'});
    test::write_bytes(dir_.file("cut.jp2"), [&] {
        auto b = test::read_bytes(dir_.file("LINE1.jp2"));
        b.resize(b.size() / 2);
        return b;
    }());
    const std::string tail = " Clayers=10 Clevels=6 Sprecision=16 Ssigned=yes Corder=RPCL -rotate -90";
    struct failure {
        std::string line;
        int status;
        const char* message;
    };
    const failure cases[] = {
        {kCompress + " -i \"none.rawl\" -o \"old.jp2\" Sdims={64,96}" + tail, 1, "none.rawl: cannot open"},
        {kCompress + " -i \"segy.rawl\" -o \"old.jp2\" Sdims={65,96}" + tail, 1,
         "segy.rawl: holds 12288 bytes"},
        {kCompress + " -i \"segy.rawl\" -o \"old.jp2\" Sdims={64,96} Sprecision=12 Ssigned=yes", 1,
         "lies outside the 12-bit signed range"},
        {kCompress + " -i \"segy.rawl\" -o \"old.jp2\" Sdims={64,96} -quiet" + tail, 2,
         "unrecognised option -quiet"},
        {kCompress + " -i \"segy.rawl\" -o \"old.jp2\" Sdims={64,96} Sprecision=32", 2, "at most 31 bits"},
        {kCompress + " -i \"segy.rawl\" -o \"old.jp2\" Sdims={64,96} Sprecision=25 Creversible=yes", 2,
         "lossless only up to 24 bits"},
        {kCompress + " -i \"segy.rawl\" -o \"nofolder/x.jp2\" Sdims={64,96}" + tail, 1,
         "nofolder/x.jp2: cannot create"},
        {kExpand + " -i \"segy.rawl\" -o old.rawl", 1, "segy.rawl: not a JP2 file"},
        {kExpand + " -i \"cut.jp2\" -o old.rawl -rotate 90", 1, "cut.jp2: "},
        {kExpand + " -i \"none.jp2\" -o old.rawl", 1, "none.jp2: cannot open"},
    };
    test::write_bytes(dir_.file("old.rawl"), {'o', 'l', 'd'});
    const auto before = dir_.entries();
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line, &err), c.status) << c.line;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.line << "\n" << err;
        EXPECT_EQ(dir_.entries(), before) << c.line;
        EXPECT_EQ(test::read_bytes(dir_.file("old.jp2")), (std::vector<unsigned char>{'o', 'l', 'd'}))
            << c.line;
        EXPECT_EQ(test::read_bytes(dir_.file("old.rawl")), (std::vector<unsigned char>{'o', 'l', 'd'}))
            << c.line;
    }
}

// Lines narrower than 2^Clevels (a few traces) are coded with the levels they allow, and say so.
TEST_F(Programs, NarrowLinesLowerTheLevels) {
    test::write_raw(dir_.file("one.rawl"), std::vector<std::int64_t>(samples_.begin(), samples_.begin() + 96),
                    16);
    std::string err;
    ASSERT_EQ(run(kCompress +
                      " -i \"one.rawl\" -o \"one.jp2\" Sdims={1,96} Clayers=10 Clevels=6 Sprecision=16 "
                      "Ssigned=yes ORGgen_plt=yes Corder=RPCL Creversible=yes -rotate -90",
                  &err),
              0)
        << err;
    EXPECT_NE(err.find("warning: Clevels=6 lowered to 0 for a 1 x 96 image"), std::string::npos) << err;
    ASSERT_EQ(run(kExpand + " -i \"one.jp2\" -o one_exp.rawl -rotate 90", &err), 0) << err;
    EXPECT_EQ(test::read_bytes(dir_.file("one_exp.rawl")), test::read_bytes(dir_.file("one.rawl")));
}

// The conversions send Qstep = 2^-b with 15 significant digits; only another step draws a warning.
TEST_F(Programs, QstepOtherThanTheNominalStepIsReported) {
    test::write_raw(dir_.file("b24.rawl"), samples_, 24);
    const std::string line =
        kCompress + " -i b24.rawl -o b24.jp2 Sdims={64,96} Sprecision=24 Ssigned=yes -rate 2.4 Qstep=";
    std::string err;
    ASSERT_EQ(run(line + "5.96046447753906E-08", &err), 0) << err;
    EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    ASSERT_EQ(run(line + "0.01", &err), 0) << err;
    EXPECT_NE(err.find("warning: Qstep=0.01 is not applied"), std::string::npos) << err;
}

// A thumbnail of a narrow line asks for more reduction than its levels allow: it gets the most.
TEST_F(Programs, ReductionBeyondTheLevelsIsLowered) {
    std::string err;
    ASSERT_EQ(run(conversion_line("1.6,0.16", false), &err), 0) << err;
    ASSERT_EQ(run(kExpand + " -i \"LINE1.jp2\" -o \"LINE1.bmp\" -reduce 8", &err), 0) << err;
    EXPECT_NE(err.find("warning: -reduce 8 lowered to 6: LINE1.jp2 has 6 wavelet levels"), std::string::npos)
        << err;
    const auto bmp = test::read_bytes(dir_.file("LINE1.bmp"));
    ASSERT_GT(bmp.size(), 26u);
    EXPECT_EQ(bmp[18], 1); // 64 traces / 2^6
    EXPECT_EQ(bmp[22], 2); // 96 samples / 2^6, rounded up
}

// A complete run replaces an older file of the same name.
TEST_F(Programs, SuccessReplacesAnOlderOutput) {
    test::write_bytes(dir_.file("LINE1.jp2"), {'o', 'l', 'd'});
    std::string err;
    ASSERT_EQ(run(conversion_line("1.6,0.16", false), &err), 0) << err;
    EXPECT_GT(std::filesystem::file_size(dir_.file("LINE1.jp2")), 100u);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"LINE1.jp2", "segy.rawl"}));
}

// Cutting a file anywhere must make decoding fail cleanly, never yield an image.
TEST_F(Programs, TruncatedFilesNeverDecode) {
    std::string err;
    ASSERT_EQ(run(conversion_line("1.6,0.16", false), &err), 0) << err;
    const auto whole = test::read_bytes(dir_.file("LINE1.jp2"));
    const std::size_t n = whole.size();
    for (const std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{40}, std::size_t{84},
                                  std::size_t{93}, std::size_t{200}, n / 3, n / 2, n - 50, n - 2, n - 1}) {
        test::write_bytes(
            dir_.file("cut.jp2"),
            std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        expand_options o;
        o.input_path = dir_.file("cut.jp2");
        o.output_path = dir_.file("cut.rawl");
        o.rotate_degrees = 90;
        EXPECT_FALSE(expand(o)) << "cut at " << cut << " of " << n;
        EXPECT_FALSE(std::filesystem::exists(o.output_path)) << "cut at " << cut;
    }
}

// The output appears only on commit, in place of any older file; without a commit, nothing is
// left, whichever kind of temporary file the folder allows.
TEST(OutputFile, AppearsOnlyWhenCommitted) {
    for (const bool unnamed : {true, false}) {
        test::scratch_dir dir;
        const auto path = dir.file("out.jp2");
        test::write_bytes(path, {'o', 'l', 'd'});
        {
            output_file f;
            ASSERT_TRUE(f.open(path, unnamed));
            std::fputs("partial", f.stream());
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.jp2"}) << (unnamed ? "unnamed" : "named");
        EXPECT_EQ(test::read_bytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
        output_file f;
        ASSERT_TRUE(f.open(path, unnamed));
        std::fputs("new", f.stream());
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.jp2"});
        EXPECT_EQ(test::read_bytes(path), (std::vector<unsigned char>{'n', 'e', 'w'}));
    }
}

} // namespace
} // namespace kelpie::codec
