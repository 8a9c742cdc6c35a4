/*
 * Exercises the SEG-Y writer and reader end to end. WriteTraces drives CSegyFileOut to put traces
 * into one shared temporary folder. Each test then checks the raw bytes, patches header bytes and
 * writes the copy back, or opens the file with CSegyFileIn to read traces, scan statistics, layout
 * and header text. Many cases reuse one file name, so each write replaces the file the previous
 * case left. On the reader the tests call Open first, then Read, ReadHeaderOnly or PreScan, and
 * they Rewind after sequential reads before scanning again.
 */
#include "segy/SampleCodecs.h"
#include "segy/SampleGenerator.h"
#include "segy/SegyFile.h"
#include "segy/SegyRecords.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

// Every file of this run in one folder of its own, removed when the program ends.
std::string TempPath(const std::string& name) {
    // The folder is a function-local static, built on the first call and shared by every test, so
    // the same name always maps to the same path.
    static const test::temp_folder folder("segy");
    return folder.file(name);
}

// Thin wrappers over the test support helpers, so tests can take whole files as byte vectors and
// write patched copies back.
std::vector<unsigned char> Slurp(const std::string& path) {
    return test::read_file(path);
}
void Spit(const std::string& path, const std::vector<unsigned char>& bytes) {
    test::write_file(path, bytes);
}

// Stores v big-endian at offset; offset + 1 must lie inside b. For example, 462 = 0x01CE puts 0x01
// at offset and 0xCE after it.
void PutBE16(std::vector<unsigned char>& b, std::size_t offset, std::uint16_t v) {
    b[offset] = static_cast<unsigned char>(v >> 8);
    b[offset + 1] = static_cast<unsigned char>(v & 0xFF);
}

using HeaderEdit = std::function<void(int index, SegyHeaderType&)>;

// Writes a big-endian (unless told otherwise) file of the given traces through the writer.
std::string WriteTraces(const std::string& name, const std::vector<std::vector<double>>& traces,
                        int format = 1, bool big_endian = true, std::int16_t dt = 1000,
                        const HeaderEdit& edit = {}) {
    const std::string path = TempPath(name);
    CSegyFileOut out;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(out.Open(path));
    // m_bSwap true gives a big-endian file; the round-trip test shows the reader reporting the
    // same flag back.
    out.m_bSwap = big_endian;
    out.m_pTapeHeader->format = static_cast<std::int16_t>(format);
    std::memset(out.m_pTapeHeader->text, 0x40, 3200); // EBCDIC blanks
    // The sample count comes from the first trace, or 0 when there are none. Passing through
    // uint16 keeps counts up to 65535, since SetSamples stores the 16-bit pattern as it is.
    const std::uint16_t n = traces.empty() ? 0 : static_cast<std::uint16_t>(traces[0].size());
    out.SetSamples(static_cast<std::int16_t>(n));
    out.SetSampleInterval(dt);
    out.WriteHeader();
    for (std::size_t i = 0; i < traces.size(); ++i) {
        // Each trace is sized from its own vector and carries the file's interval in its header.
        CSegyTrace t(static_cast<std::int32_t>(traces[i].size()));
        t.m_pHeader->sample_interval = dt;
        for (std::uint32_t s = 0; s < traces[i].size(); ++s)
            t[s] = traces[i][s];
        // The edit runs after the samples and interval are set, so it can override any header
        // field, the interval included.
        if (edit)
            edit(static_cast<int>(i), *t.m_pHeader);
        out.Write(t);
    }
    out.Close();
    return path;
}

// Trace i, sample s holds (i + 1) × 100 + s − samples / 2, so every trace differs and a wrong
// trace shows at once. For example, Ramp(414, 75) puts 41400 − 37 = 41363 at trace 413, sample 0.
std::vector<std::vector<double>> Ramp(int traces, int samples) {
    std::vector<std::vector<double>> v(traces, std::vector<double>(samples));
    for (int i = 0; i < traces; ++i)
        for (int s = 0; s < samples; ++s)
            v[i][s] = (i + 1) * 100 + s - samples / 2;
    return v;
}

} // namespace

TEST(Writer, BytesOnDisk) {
    // The samples start at byte 3840, just after the 3600-byte file header and the 240-byte trace
    // header.
    const std::string path = WriteTraces("bytes1.sgy", {{1.0, -118.625, 0.0}}, 1, true);
    const auto b = Slurp(path);
    // The file holds 3600 header bytes, one 240-byte trace header and three 4-byte samples.
    ASSERT_EQ(b.size(), 3600u + 240 + 12);
    // Bytes 3224 and 3225 hold the format code as a big-endian 16-bit value, here 1.
    EXPECT_EQ(b[3224], 0x00);
    EXPECT_EQ(b[3225], 0x01);
    // As IBM floats, 1.0 is 0x41100000 and −118.625 is 0xC276A000; zero is four zero bytes.
    const unsigned char expected[] = {0x41, 0x10, 0x00, 0x00, 0xC2, 0x76, 0xA0, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data() + 3840, expected, 12), 0);

    // In format 5, little-endian, 1.0f is the IEEE word 0x3F800000 stored lowest byte first.
    const auto le = Slurp(WriteTraces("bytes5.sgy", {{1.0}}, 5, false));
    const unsigned char one[] = {0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(std::memcmp(le.data() + 3840, one, 4), 0);
}

// Single-precision samples, converted several at a time, give the words of the one-by-one conversion:
// narrowed to single (infinite beyond its range), as IBM or IEEE, in either byte order.
TEST(Writer, SinglesMatchTheWordByWordConversion) {
    constexpr double kLimit = 3.4028235677973366e38; // halfway between the largest single and 2^128
    const double max_single = std::numeric_limits<float>::max();
    std::vector<double> edges = {0.0,
                                 -0.0,
                                 1.0,
                                 -118.625,
                                 max_single,
                                 -max_single,
                                 std::nextafter(kLimit, 0.0),
                                 kLimit,
                                 -kLimit,
                                 std::nextafter(-kLimit, 0.0),
                                 1e39,
                                 -1e300,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 1e-40,
                                 std::numeric_limits<float>::min(),
                                 1e-50,
                                 -1e-300,
                                 std::numeric_limits<double>::denorm_min()};
    // The fixed seed keeps the 20000 samples the same from run to run.
    std::mt19937_64 rng(5);
    std::vector<double> samples;
    for (int i = 0; i < 20000; ++i) {
        const auto bits = rng();
        switch (i % 5) {
        case 0: // any double at all
            // Raw bit patterns include NaNs, infinities, denormals and values far outside the
            // single range.
            samples.push_back(std::bit_cast<double>(bits));
            break;
        case 1: // any single
            samples.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
            break;
        case 2: // an edge now and then among ordinary samples
            samples.push_back(bits % 7 == 0 ? edges[bits % edges.size()]
                                            : std::ldexp(double(bits % 1000003), -9));
            break;
        default: // ordinary samples of either sign and any scale a recorder writes
            // bits >> 40 leaves 24 bits, so the mantissa lies in [−2^23, 2^23), scaled by 2^−40 up
            // to 2^19.
            samples.push_back(
                std::ldexp(static_cast<double>(static_cast<std::int64_t>(bits >> 40) - (1 << 23)),
                           static_cast<int>(bits % 60) - 40));
        }
    }
    samples.insert(samples.end(), edges.begin(), edges.end()); // an odd count: the tail goes word by word
    // 20000 samples plus the 23 edges make 20023, which leaves a remainder of 3 after groups of
    // four.
    ASSERT_NE(samples.size() % 4, 0u);

    // Four runs, one per format and byte order, each replacing singles.sgy.
    for (const int format : {1, 5})
        for (const bool big : {true, false}) {
            const auto b = Slurp(WriteTraces("singles.sgy", {samples}, format, big));
            // Both formats take 4 bytes per sample.
            ASSERT_EQ(b.size(), 3600u + 240 + 4 * samples.size());
            int wrong = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const double v = samples[i];
                // Reference narrowing. At or beyond kLimit the nearest single, rounding to even,
                // is 2^128, so the word is infinity. The explicit branches keep the cast to values
                // a float can hold or round to; nextafter(kLimit, 0) still narrows to the largest
                // finite single.
                const float f = v >= kLimit    ? std::numeric_limits<float>::infinity()
                                : v <= -kLimit ? -std::numeric_limits<float>::infinity()
                                               : static_cast<float>(v);
                // The reference word is the single's bits, turned into the IBM word by
                // IeeeToIbmBits for format 1.
                std::uint32_t w = std::bit_cast<std::uint32_t>(f);
                if (format == 1)
                    w = IeeeToIbmBits(w);
                const unsigned char* p = b.data() + 3840 + 4 * i;
                // Rebuilds the 32-bit word from the file bytes: most significant byte first when
                // big-endian, last when little-endian.
                const std::uint32_t got = big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                                 std::uint32_t{p[2]} << 8 | p[3])
                                              : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                                 std::uint32_t{p[1]} << 8 | p[0]);
                // Every mismatch is counted, but only the first ten are reported, so one
                // systematic error doesn't flood the log.
                if (got != w && ++wrong <= 10)
                    ADD_FAILURE() << "format " << format << (big ? " big" : " little") << " sample " << i
                                  << " (" << v << "): " << std::hex << got << " instead of " << w;
            }
            EXPECT_EQ(wrong, 0);
        }
}

// A file of many megabytes, whose written pages the writer lets go of as it grows, reads back whole.
TEST(Writer, LongFileReadsBack) {
    // 1500 traces of 4000 samples make 3600 + 1500 × 16240 = 24,363,600 bytes. Each sample is an
    // integer in [−32768, 32767], which an IBM single holds exactly, so the read-back compares
    // with exact equality.
    std::vector<std::vector<double>> traces(1500, std::vector<double>(4000));
    for (std::size_t i = 0; i < traces.size(); ++i)
        for (std::size_t j = 0; j < traces[i].size(); ++j)
            traces[i][j] = static_cast<double>((i * 7919 + j * 104729) % 65536) - 32768.0;
    const std::string path = WriteTraces("long.sgy", traces, 1, true);
    EXPECT_EQ(fs::file_size(path), 3600u + traces.size() * (240 + 4 * 4000));
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    ASSERT_EQ(in.m_nTraces, 1500);
    CSegyTrace t;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        // Index −1 asks for the next trace in sequence; m_bAtEnd staying false for all 1500 reads
        // shows no trace was lost.
        in.Read(t, -1);
        ASSERT_FALSE(in.m_bAtEnd) << i;
        ASSERT_EQ(t.GetSamples(), 4000u);
        for (std::uint32_t j = 0; j < 4000; ++j)
            ASSERT_EQ(t[j], traces[i][j]) << "trace " << i << " sample " << j;
    }
}

// The cases show integer formats rounding halves away from zero (2.5 to 3, 3.5 to 4, −2.9 to −3).
// They clamp to the type's range: 32 bits for format 2, 16 for format 3, 8 for format 8. NaN
// writes 0.
TEST(Writer, IntegerFormatsRoundAndSaturate) {
    struct Case {
        int format;
        double value;
        long long expected;
    };
    const Case cases[] = {
        {2, 2.9, 3},
        {2, -2.9, -3},
        {2, 2.5, 3},
        {2, 1e12, 2147483647},
        {2, -1e12, -2147483648LL},
        {3, 40000.0, 32767},
        {3, -40000.0, -32768},
        {3, -2.4, -2},
        {8, 127.6, 127},
        {8, -200.0, -128},
        {8, 3.5, 4},
        {2, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        // Each case writes one sample to the same file and reads trace 0 back by index as a
        // double.
        const std::string path = WriteTraces("int.sgy", {{c.value}}, c.format, true);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path));
        CSegyTrace t;
        in.Read(t, 0);
        ASSERT_FALSE(in.m_bAtEnd);
        EXPECT_EQ(t[0], static_cast<double>(c.expected)) << "format " << c.format << " value " << c.value;
    }
}

TEST(Writer, HeaderHandling) {
    // Built by hand so that the text setter, a raw sample count and a trace shorter than its
    // header claims can be checked byte by byte.
    const std::string path = TempPath("hdr.sgy");
    CSegyFileOut out;
    ASSERT_TRUE(out.Open(path));
    out.m_pTapeHeader->format = 1;
    out.SetHeaderText("ABC", 2);
    out.SetHeaderText("ignored", 41);
    // As a 16-bit pattern, −25536 is 0x9C40, which is 40000 unsigned, and the field keeps that
    // pattern. The later SetSamples(10) sets what the file finally gets.
    out.SetSamples(static_cast<std::int16_t>(-25536));
    EXPECT_EQ(out.m_pTapeHeader->samples_per_trace, 0x9C40);
    out.SetSamples(10);
    // Eight samples, with t[7] = 1.0 at sample bytes 28 to 31. The header's 10 makes 40 sample
    // bytes, the last 8 of them zero.
    CSegyTrace t(8);
    t.m_pHeader->samples = 10; // header says more than the trace holds: zeros follow
    t.m_pHeader->source_x = 0x01020304;
    t[7] = 1.0;
    out.Write(t); // writes the file header first
    EXPECT_EQ(t.m_pHeader->source_x, 0x01020304) << "caller's header back in host order";
    out.Close();
    const auto b = Slurp(path);
    ASSERT_EQ(b.size(), 3600u + 240 + 40);
    // Bytes 80 to 85 hold the C02 prefix and then ABC; the following byte is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 80, 6), "C02ABC");
    EXPECT_EQ(b[86], 0);
    // Samples per trace at bytes 3220–3221, big-endian: the later 10 replaced the 40000.
    EXPECT_EQ(b[3220], 0x00);
    EXPECT_EQ(b[3221], 10);
    // source_x sits at offset 72 of the trace header; a first byte of 0x01 shows it went out
    // big-endian.
    EXPECT_EQ(b[3600 + 72], 0x01);
    const unsigned char zeros[8] = {};
    EXPECT_EQ(std::memcmp(b.data() + 3840 + 32, zeros, 8), 0);
}

TEST(Reader, RoundTripEveryFormatAndByteOrder) {
    const auto data = Ramp(7, 300);
    for (int format : {1, 2, 3, 5, 8})
        for (bool big : {true, false}) {
            // Ramp(7, 300) runs from −50 to 849, beyond the 8-bit range of format 8. fmod folds
            // those samples into (−120, 120) and keeps them whole numbers.
            auto scaled = data;
            if (format == 8)
                for (auto& tr : scaled)
                    for (double& v : tr)
                        v = std::fmod(v, 120.0);
            // An interval of 500 instead of the default shows the binary header's interval is read
            // back.
            const std::string path = WriteTraces("rt.sgy", scaled, format, big, 500);
            CSegyFileIn in;
            ASSERT_TRUE(in.Open(path)) << format;
            EXPECT_EQ(in.m_bSwap, big);
            EXPECT_EQ(in.m_nFormat, format);
            EXPECT_EQ(in.m_nBytesPerSample, BytesPerSample(format));
            EXPECT_EQ(in.m_nSamples, 300u);
            EXPECT_EQ(in.m_nSampleInterval, 500);
            EXPECT_EQ(in.m_nTraces, 7);
            EXPECT_TRUE(in.m_bConstantLength);
            CSegyTrace t;
            // Reading out of order (6, 0, 3) checks positioning by index on a constant-length
            // file.
            for (int i : {6, 0, 3}) {
                in.Read(t, i);
                ASSERT_FALSE(in.m_bAtEnd);
                for (std::uint32_t s = 0; s < 300; ++s)
                    ASSERT_EQ(t[s], scaled[i][s]) << "format " << format << " trace " << i << " sample " << s;
            }
        }
}

TEST(Reader, RejectsWhatItCannotRead) {
    const std::string good = WriteTraces("good.sgy", Ramp(3, 100));
    const auto bytes = Slurp(good);
    // Formats 6, 7 and 9 of revision 2 are read now; 4 and codes no revision defines are refused, naming
    // them.
    for (int code : {0, 4, 13, 14, 17}) {
        // The format code at bytes 3224–3225 is patched, and Open must fail, clear m_bValid and
        // name the refused value: format 4 by that name, the others as code N.
        auto b = bytes;
        PutBE16(b, 3224, static_cast<std::uint16_t>(code));
        const std::string path = TempPath("badfmt.sgy");
        Spit(path, b);
        CSegyFileIn in;
        EXPECT_FALSE(in.Open(path)) << code;
        EXPECT_FALSE(in.m_bValid);
        EXPECT_NE(in.GetLayout().error.find(code == 4 ? "format 4" : "code " + std::to_string(code)),
                  std::string::npos)
            << in.GetLayout().error;
    }
    // A missing file, and files shorter than the 3600-byte file header down to empty, are refused
    // in turn by one reader object.
    CSegyFileIn in;
    EXPECT_FALSE(in.Open(TempPath("does-not-exist.sgy")));
    for (std::size_t size : {0u, 1u, 3200u, 3599u}) {
        const std::string path = TempPath("short.sgy");
        Spit(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        EXPECT_FALSE(in.Open(path)) << size;
    }
}

TEST(Reader, TruncationSweepNeverCrashes) {
    const auto bytes = Slurp(WriteTraces("sweep.sgy", Ramp(3, 40)));
    // 240 header bytes plus 40 four-byte samples. Cuts run from 3590 to the full 3600 + 3 × 400 =
    // 4800 bytes. Below 3600 Open must fail; above it only whole traces count, so a cut at 4399
    // gives (4399 − 3600) / 400 = 1 trace.
    const std::size_t trace_len = 240 + 160;
    for (std::size_t cut = 3590; cut <= bytes.size(); ++cut) {
        const std::string path = TempPath("cut.sgy");
        Spit(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        CSegyFileIn in;
        if (!in.Open(path)) {
            EXPECT_LT(cut, 3600u) << in.GetLayout().error;
            continue;
        }
        const int whole = static_cast<int>((cut - 3600) / trace_len);
        EXPECT_EQ(in.m_nTraces, whole) << cut;
        CSegyTrace t;
        int read = 0;
        // Ten reads bound the loop in case the end is never reported; at most three traces exist.
        for (int guard = 0; guard < 10; ++guard) {
            in.Read(t, -1);
            if (in.m_bAtEnd)
                break;
            ++read;
        }
        EXPECT_EQ(read, whole) << cut;
        // A Rewind and a PreScan count the traces again, and the count must match the one Open
        // derived.
        in.Rewind();
        in.PreScan(false, 1.0);
        EXPECT_EQ(in.m_nTraces, whole);
    }
}

TEST(Reader, TextHeaderDetection) {
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> text;
        bool ebcdic;
        std::string line1_start;
    };
    // Each case rewrites the first 3200 bytes. After Open the text must be printable ASCII: EBCDIC
    // C3 40 F1 decodes to C 1, while CR, LF, high bytes in an ASCII header and NULs all come out
    // as spaces.
    const Case cases[] = {
        {"ebcdic",
         [](auto& b) {
             const unsigned char c[] = {0xC3, 0x40, 0xF1};
             std::memcpy(b.data(), c, 3);
         },
         true, "C 1"},
        {"ascii crlf",
         [](auto& b) {
             std::memcpy(b.data(), "C 1 X\r\n", 7);
             std::memset(b.data() + 7, ' ', 3193);
         },
         false, "C 1 X  "},
        {"ascii C with high bytes",
         [](auto& b) {
             std::memset(b.data(), 'C', 3200);
             b[5] = 0xC1;
         },
         false, "CCCCC C"},
        {"nul padded",
         [](auto& b) {
             std::memset(b.data(), 0, 3200);
             std::memcpy(b.data() + 1, "KEY", 3);
         },
         false, " KEY "},
    };
    const auto base = Slurp(WriteTraces("text.sgy", Ramp(2, 50)));
    for (const Case& c : cases) {
        auto b = base;
        c.text(b);
        const std::string path = TempPath("text2.sgy");
        Spit(path, b);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.name;
        EXPECT_EQ(in.m_bEBCDIC, c.ebcdic) << c.name;
        const std::string text(in.m_pTapeHeader->text, 3200);
        EXPECT_EQ(text.substr(0, c.line1_start.size()), c.line1_start) << c.name;
        for (char ch : text)
            ASSERT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name;
    }
}

// GetTapeHeader reads the file header again and decides text code and byte order as Open does: a C-first
// header with high bytes stays ASCII, and little-endian files of the wider formats stay little-endian.
TEST(Reader, TapeHeaderAgainDecidesAsOpen) {
    // Compares what GetTapeHeader decides with what Open decided, for text code, byte order,
    // format and sample count. byte5 is text byte 5 afterwards: an EBCDIC 0xC1 becomes A, while
    // the ASCII cases keep the raw byte, 0xC1 or the writer's 0x40.
    struct Case {
        const char* name;
        int format;
        bool big;
        std::function<void(std::vector<unsigned char>&)> text;
        bool ebcdic;
        unsigned char byte5; // text byte 6 after GetTapeHeader
    };
    const Case cases[] = {
        {"ascii C with high bytes", 1, true,
         [](auto& b) {
             std::memset(b.data(), 'C', 3200);
             b[5] = 0xC1;
         },
         false, 0xC1},
        {"ebcdic", 1, true,
         [](auto& b) {
             std::memset(b.data(), 0x40, 3200);
             b[5] = 0xC1;
         },
         true, 'A'},
        {"little-endian 2-byte unsigned", kFormatUInt16, false, [](auto&) {}, false, 0x40},
        {"little-endian 8-byte integer", kFormatInt64, false, [](auto&) {}, false, 0x40},
        {"big-endian 8-byte integer", kFormatInt64, true, [](auto&) {}, false, 0x40},
    };
    for (const Case& c : cases) {
        auto b = Slurp(WriteTraces("again.sgy", Ramp(2, 50), c.format, c.big));
        c.text(b);
        const std::string path = TempPath("again2.sgy");
        Spit(path, b);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.name;
        const bool open_ebcdic = in.m_bEBCDIC;
        in.GetTapeHeader();
        EXPECT_EQ(in.m_bEBCDIC, c.ebcdic) << c.name;
        EXPECT_EQ(in.m_bEBCDIC, open_ebcdic) << c.name;
        EXPECT_EQ(in.m_bSwap, c.big) << c.name;
        EXPECT_EQ(static_cast<unsigned char>(in.m_pTapeHeader->text[5]), c.byte5) << c.name;
        EXPECT_EQ(in.m_pTapeHeader->format, c.format) << c.name;
        EXPECT_EQ(in.m_pTapeHeader->samples_per_trace, 50) << c.name;
        // The traces still read as written.
        in.Rewind();
        CSegyTrace t;
        in.Read(t, -1);
        ASSERT_FALSE(in.m_bAtEnd) << c.name;
        EXPECT_EQ(t[0], Ramp(2, 50)[0][0]) << c.name;
    }
}

TEST(Reader, SampleCountDecisions) {
    // Binary header 0, traces 1000: the trace count wins and the header is corrected.
    {
        auto b = Slurp(WriteTraces("zero.sgy", Ramp(2, 1000)));
        PutBE16(b, 3220, 0);
        Spit(TempPath("zero2.sgy"), b);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(TempPath("zero2.sgy")));
        EXPECT_EQ(in.m_nSamples, 1000u);
        EXPECT_EQ(in.m_pTapeHeader->samples_per_trace, 1000);
        EXPECT_EQ(in.m_nTraces, 2);
    }
    // Stale trace-header counts (75 in the binary header tiles the file, 462 in every trace does not).
    {
        auto b = Slurp(WriteTraces("stale.sgy", Ramp(414, 75), 1, true, 4000));
        // Traces lie 540 bytes apart (240 + 75 × 4), and byte 114 of each trace header is its
        // sample count. With 75 samples the 414 traces fill exactly 223,560 bytes. With 462
        // samples each trace would take 2088 bytes, and 223,560 / 2088 is not a whole number.
        for (std::size_t i = 0; i < 414; ++i)
            PutBE16(b, 3600 + i * (240 + 300) + 114, 462);
        Spit(TempPath("stale2.sgy"), b);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(TempPath("stale2.sgy")));
        EXPECT_EQ(in.m_nSamples, 75u);
        EXPECT_EQ(in.m_nTraces, 414);
        EXPECT_TRUE(in.m_bConstantLength);
        CSegyTrace t;
        in.Read(t, 413);
        ASSERT_FALSE(in.m_bAtEnd);
        EXPECT_EQ(t.GetSamples(), 75u);
        EXPECT_EQ(t[0], 414 * 100 - 37);
        in.Rewind();
        in.PreScan(false, 1.0);
        EXPECT_EQ(in.m_nTraces, 414);
    }
    // The reverse: a wrong binary count, right trace counts.
    {
        auto b = Slurp(WriteTraces("wrongbin.sgy", Ramp(5, 120)));
        // 120 samples give 720-byte traces that fill the file exactly. The binary 77 would give
        // 548-byte traces that don't tile, and the trace headers' 120 is what the reader keeps.
        PutBE16(b, 3220, 77);
        Spit(TempPath("wrongbin2.sgy"), b);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(TempPath("wrongbin2.sgy")));
        EXPECT_EQ(in.m_nSamples, 120u);
        EXPECT_EQ(in.m_nTraces, 5);
        EXPECT_TRUE(in.m_bConstantLength);
    }
}

TEST(Reader, VariableLengthTracesReadInSequence) {
    const std::string path = TempPath("var.sgy");
    {
        // The writer lives only in this block and no Close is called; the reads below rely on its
        // end of life finishing the file. No WriteHeader is called either: the first Write puts
        // the file header out.
        CSegyFileOut out;
        ASSERT_TRUE(out.Open(path));
        out.m_pTapeHeader->format = 1;
        out.SetSamples(300);
        out.SetSampleInterval(1000);
        for (int i = 0; i < 60; ++i) {
            // Trace 49 has 299 samples among 300-sample traces, so the file is not
            // constant-length.
            CSegyTrace t(i == 49 ? 299 : 300);
            t[0] = i;
            out.Write(t);
        }
    }
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    EXPECT_FALSE(in.m_bConstantLength);
    CSegyTrace t;
    in.Read(t, 0);
    in.Read(t, 40); // no index positioning: the next trace comes
    // Index 0 gave trace 0, and the ignored 40 gives trace 1, whose first sample is 1.
    EXPECT_EQ(t[0], 1.0);
    in.Rewind();
    // A full scan still finds all 60 traces despite the short one.
    in.PreScan(false, 1.0);
    EXPECT_EQ(in.m_nTraces, 60);
}

TEST(Reader, IntervalRepairAndUnits) {
    struct Case {
        std::int16_t trace_dt;
        std::int16_t expected;
    };
    // Only trace 1's interval is edited. An interval of 0, a negative one or 11000 reads back as
    // the file's 1000, while 10000 is kept.
    for (const Case& c : {Case{0, 1000}, Case{11000, 1000}, Case{10000, 10000}, Case{-5, 1000}}) {
        const std::string path =
            WriteTraces("dt.sgy", Ramp(3, 50), 1, true, 1000, [&](int i, SegyHeaderType& h) {
                if (i == 1)
                    h.sample_interval = c.trace_dt;
            });
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path));
        CSegyTrace t;
        in.Read(t, 1);
        EXPECT_EQ(t.m_pHeader->sample_interval, c.expected) << c.trace_dt;
        // WriteTraces never sets coordinate_units, yet it reads as 1 in every case.
        EXPECT_EQ(t.m_pHeader->coordinate_units, 1);
    }
}

TEST(Reader, HeaderTextShotTimeAndPlausibility) {
    auto b = Slurp(WriteTraces("line.sgy", Ramp(1, 20)));
    std::memset(b.data(), 0xC1, 80); // 80 EBCDIC letters A
    Spit(TempPath("line2.sgy"), b);
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(TempPath("line2.sgy")));
    char out[80];
    std::memset(out, 'x', 80);
    in.GetHeaderText(1, out);
    EXPECT_EQ(std::string(out), std::string(79, 'A'));
    EXPECT_EQ(in.m_pTapeHeader->text[79], '\0');
    std::memset(out, 'x', 80);
    in.GetHeaderText(0, out);
    in.GetHeaderText(41, out);
    EXPECT_EQ(out[0], 'x');

    // 100 samples of 1.0, then 5.0 at index 100. With threshold 4.0 the shot time is 100; with 5.0
    // no sample exceeds it and the result is 0.
    CSegyTrace t(101);
    for (std::uint32_t i = 0; i < 100; ++i)
        t[i] = 1.0;
    t[100] = 5.0;
    EXPECT_EQ(CSegyFileIn::GetShotTime(t, 4.0), 100);
    EXPECT_EQ(CSegyFileIn::GetShotTime(t, 5.0), 0);

    struct Plausible {
        std::function<void(SegyHeaderType&)> edit;
        bool ok;
    };
    // Starting from 500 samples and year 2000, each edit changes one field. 249 samples, year 2021
    // and a negative delay fail; 250 samples, 10000 samples and hour 24 pass.
    const Plausible cases[] = {
        {[](auto& h) { h.samples = 249; }, false},  {[](auto& h) { h.samples = 250; }, true},
        {[](auto& h) { h.samples = 10000; }, true}, {[](auto& h) { h.year = 2021; }, false},
        {[](auto& h) { h.hour = 24; }, true},       {[](auto& h) { h.delay = -1; }, false},
    };
    for (const Plausible& p : cases) {
        CSegyTrace h(1);
        h.m_pHeader->samples = 500;
        h.m_pHeader->year = 2000;
        p.edit(*h.m_pHeader);
        EXPECT_EQ(CSegyFileIn::sensibleHeaderValues(h), p.ok);
    }
}

// Delays 0, 50 and 20 give extents of 0 and 50. Each of the 3 × 60 samples lands in exactly one
// bin, so the histogram sums to 180.
TEST(PreScan, DelaysClipAndHistogram) {
    const std::int16_t delays[] = {0, 50, 20};
    const std::string path = WriteTraces("delays.sgy", Ramp(3, 60), 1, true, 1000,
                                         [&](int i, SegyHeaderType& h) { h.delay = delays[i]; });
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    ASSERT_TRUE(in.PreScan(false, 1.0));
    EXPECT_EQ(in.GetMinDelay(), 0.0);
    EXPECT_EQ(in.GetMaxDelay(), 50.0);
    EXPECT_EQ(in.m_nTraces, 3);
    long long total = 0;
    for (int k = 0; k < in.m_nHistogramBins; ++k)
        total += in.m_pHistogram[k];
    EXPECT_EQ(total, 3 * 60);
    const double max = in.GetMaxValue();
    in.PreScan(true, 0.5); // already scanned: nothing changes but the flag
    EXPECT_EQ(in.GetMaxValue(), max);
    EXPECT_TRUE(in.m_bPreFilter);

    // 99 samples of 1.0 and one of 400. Keeping 99% leaves the clip at 400 with ratio 1. At 98%
    // the clip is 24 × 400 / 9999 ≈ 0.960096, and the ratio is that over the 400 peak, ≈
    // 0.0024002.
    std::vector<double> spike(100, 1.0);
    spike[50] = 400.0;
    struct Clip {
        double fraction, clip, ratio;
    };
    for (const Clip& c : {Clip{0.99, 400.0, 1.0}, Clip{0.98, 24 * 400.0 / 9999, 0.0024002}}) {
        CSegyFileIn s;
        ASSERT_TRUE(s.Open(WriteTraces("spike.sgy", {spike})));
        s.PreScan(false, c.fraction);
        EXPECT_NEAR(s.GetMaxValue(), c.clip, 1e-9) << c.fraction;
        EXPECT_NEAR(s.m_dClipRatio, c.ratio, 1e-6) << c.fraction;
    }
}

TEST(PreScan, PrecisionCoordinatesAndTimes) {
    struct Prec {
        double max;
        int bits;
    };
    // Largest amplitudes of 1000 and 1024 both give 11 bits; 32767 gives 16.
    for (const Prec& p : {Prec{1000, 11}, Prec{1024, 11}, Prec{32767, 16}}) {
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(WriteTraces("prec.sgy", {{0, 1, p.max}}, 2)));
        EXPECT_EQ(in.getPrecision(), p.bits) << p.max;
    }
    // An all-zero trace puts all 30 samples in bin 0 and reports 1 bit and a clip level of 0.
    CSegyFileIn zero;
    ASSERT_TRUE(zero.Open(WriteTraces("zero.sgy", {std::vector<double>(30, 0.0)}, 2)));
    ASSERT_TRUE(zero.PreScan(false, 0.99));
    EXPECT_EQ(zero.m_pHistogram[0], 30);
    EXPECT_EQ(zero.getPrecision(), 1);
    EXPECT_EQ(zero.GetMaxValue(), 0.0);

    struct Coord {
        std::int32_t y;
        std::int16_t scalar, units;
        double lat;
    };
    // One latitude in three codings. 451234 with scalar −10000 in units 3 is 45.1234. 162000 in
    // units 2 with scalar 0 is 162000 / 3600 = 45. 45303000 with scalar −100 in units 4 is 453030,
    // read as 45° 30′ 30″ = 45 + 30/60 + 30/3600 ≈ 45.508333.
    const Coord coords[] = {
        {451234, -10000, 3, 45.1234}, {162000, 0, 2, 45.0}, {45303000, -100, 4, 45.508333333333333}};
    for (const Coord& c : coords) {
        const std::string path =
            WriteTraces("coord.sgy", Ramp(2, 10), 1, true, 1000, [&](int i, SegyHeaderType& h) {
                h.source_y = i == 0 ? c.y : 0; // the zero position stays out of the extents
                h.coordinate_scalar = c.scalar;
                h.coordinate_units = c.units;
                h.year = 2012;
                h.day = static_cast<std::int16_t>(100 + i);
                h.hour = 13;
                h.minute = 45;
                h.second = 30;
            });
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path));
        in.PreScan(false, 1.0);
        EXPECT_NEAR(in.getMinLat(), c.lat, 1e-9);
        EXPECT_NEAR(in.getMaxLat(), c.lat, 1e-9);
        // No trace sets source_x, so no longitude enters the extents and the minimum stays at
        // 1e38.
        EXPECT_EQ(in.getMinLon(), 1e38);
        // Times pack as year·10^9 + day·10^6 + hour·10^4 + minute·100 + second. Day 100 at
        // 13:45:30 in 2012 gives 2012100134530; trace 1, on day 101, gives the last time.
        EXPECT_EQ(in.m_dFirstTime, 2012100134530.0);
        EXPECT_EQ(in.m_dLastTime, 2012101134530.0);
    }
}

TEST(PreScan, CommonStepOfTheSamples) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int format;
        std::vector<double> samples;
        double step;
    };
    // Each file also holds a trace of zeros around the case's second sample, so the step must hold
    // across traces. The step is the largest value dividing every nonzero sample, with NaN
    // skipped. All zeros give 0, and one nonzero value gives its magnitude.
    const Case cases[] = {
        {"int16 on the top bits", 3, {-32768, 2048, 4096, 0, 30720}, 2048},
        {"integers", 2, {3, -7, 100000, 0}, 1},
        {"multiples of three", 2, {3, -9, 300, 0}, 3},
        {"IBM floats holding integers", 1, {1, -250, 4096, 0}, 1},
        {"IEEE quarters", 5, {0.25, -1.5, 100.75, 0}, 0.25},
        {"a NaN among multiples", 5, {nan, 2048, -4096, 0}, 2048},
        {"all zero", 5, {0, 0, 0, 0}, 0},
        {"one value", 5, {0, -6.5, 0, 0}, 6.5},
        {"fractions no step fits", 5, {0.1, 0.2, 0.3, 1e6}, 0},
    };
    for (const Case& c : cases) {
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(WriteTraces("step.sgy", {c.samples, {0, c.samples[1], 0, 0}}, c.format)));
        EXPECT_EQ(in.GetCommonStep(), c.step) << c.name;
    }
}

TEST(PreScan, PrecisionFollowsTheDataScale) {
    // Whole numbers up to 2000 with a smallest change of 1 need 12 bits at every scale, down to amplitudes
    // far below any fixed threshold.
    std::vector<double> base = {0, 1, 2000, -1500, 3, 4, 700};
    // The same shape at scales 10^−12 to 10^12, stored as IEEE singles: a range of 2000 over a
    // change of 1 must give 12 bits at each scale.
    for (int k = -12; k <= 12; ++k) {
        std::vector<double> scaled = base;
        for (double& v : scaled)
            v *= std::pow(10.0, k);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(WriteTraces("scaled.sgy", {scaled}, 5)));
        EXPECT_EQ(in.getPrecision(), 12) << "10^" << k;
    }
    // Changes far below the largest amplitude count as the floor of 2^-40 of it: the precision stays
    // finite and above anything a coding takes.
    CSegyFileIn wide;
    // 1e9 over 1e−30 is a ratio of 1e39. Counting the change as 2^−40 of 1e9 keeps the precision
    // at 41.
    ASSERT_TRUE(wide.Open(WriteTraces("wide.sgy", {{0, 1e-30, 1e9, 0}}, 5)));
    EXPECT_EQ(wide.getPrecision(), 41);
}

TEST(PreScan, ClipLevelResolvedUnderASpike) {
    // 20000 samples of at most 1000 and one spike of 3e38: the 10000 linear bins put everything else into
    // the lowest one, so the clip level comes from the finer exponent bins.
    std::vector<std::vector<double>> traces(200, std::vector<double>(100));
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 100; ++j)
            traces[i][j] = 1000.0 * std::sin(0.07 * j + i);
    traces[77][40] = 3e38;
    const std::string path = WriteTraces("spike.sgy", traces, 5);
    struct Clip {
        double fraction, low, high;
    };
    // Keeping every sample puts the clip at the spike. Dropping 0.01% of the 20000 leaves about
    // the sine's peak of 1000, and 0.5 lands close to 707, the median of 1000·|sin|.
    // high_percentile and peak_value don't depend on the fraction.
    for (const Clip& c : {Clip{1.0, 3e38, 3.1e38}, Clip{0.9999, 950, 1130}, Clip{0.5, 600, 800}}) {
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path));
        ASSERT_TRUE(in.PreScan(false, c.fraction));
        EXPECT_GE(in.GetMaxValue(), c.low) << c.fraction;
        EXPECT_LE(in.GetMaxValue(), c.high) << c.fraction;
        EXPECT_GE(in.GetScanResult().high_percentile, 950.0);
        EXPECT_LE(in.GetScanResult().high_percentile, 1130.0);
        EXPECT_GT(in.GetScanResult().peak_value, 2.9e38);
    }
}

TEST(PreScan, CancelLeavesFileUnscanned) {
    SyntheticLineOptions o;
    o.traces = 30;
    o.samples = 200;
    const std::string path = TempPath("cancel.sgy");
    ASSERT_TRUE(WriteSyntheticLine(path, o));
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(path));
    int calls = 0;
    // The callback returns true for calls 1 to 9 and false on the 10th, and the scan then reports
    // failure and leaves the file unscanned.
    in.m_progress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_LE(done, total);
        return ++calls < 10;
    };
    EXPECT_FALSE(in.PreScan(false, 1.0));
    EXPECT_FALSE(in.m_bPreScanned);
    // With the callback removed and the file rewound, a full scan succeeds and counts all 30
    // traces.
    in.m_progress = nullptr;
    in.Rewind();
    EXPECT_TRUE(in.PreScan(false, 1.0));
    EXPECT_EQ(in.m_nTraces, 30);
}

TEST(Generator, DeterministicAndVaried) {
    SyntheticLineOptions o;
    o.traces = 40;
    o.samples = 300;
    o.seed = 42;
    // Two runs with seed 42 must give identical bytes. The line has EBCDIC text and delays, shot
    // times and latitudes that vary, with the lowest latitude near 57.25; format 4 is refused with
    // a message.
    ASSERT_TRUE(WriteSyntheticLine(TempPath("g1.sgy"), o));
    ASSERT_TRUE(WriteSyntheticLine(TempPath("g2.sgy"), o));
    EXPECT_EQ(Slurp(TempPath("g1.sgy")), Slurp(TempPath("g2.sgy")));
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(TempPath("g1.sgy")));
    EXPECT_TRUE(in.m_bEBCDIC);
    in.PreScan(false, 1.0);
    EXPECT_LT(in.GetMinDelay(), in.GetMaxDelay());
    EXPECT_LT(in.m_dFirstTime, in.m_dLastTime);
    EXPECT_GT(in.getMaxLat(), in.getMinLat());
    EXPECT_NEAR(in.getMinLat(), 57.25, 0.01);
    std::string err;
    o.format = 4;
    EXPECT_FALSE(WriteSyntheticLine(TempPath("g3.sgy"), o, &err));
    EXPECT_FALSE(err.empty());
}

TEST(Reader, ExtendedTextualHeadersPrecedeTheTraces) {
    struct Case {
        const char* name;
        std::int16_t count; // in the binary header
        std::size_t blocks; // actually written
        std::int64_t start; // where the reader must find trace 0
    };
    // Each extended header is one 3200-byte block after the 3600-byte file header: one block puts
    // trace 0 at 6800, two at 10000. A count of 5 with no blocks falls back to 3600.
    const Case cases[] = {
        {"one extended header", 1, 1, 6800},
        {"two extended headers", 2, 2, 10000},
        {"junk count, plain layout", 5, 0, 3600},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("ext.sgy");
        {
            CSegyFileOut out;
            ASSERT_TRUE(out.Open(path));
            out.m_pTapeHeader->format = 3;
            out.m_pTapeHeader->extended_text_headers = c.count;
            // The blocks written come from m_extendedText; the junk case shows a count field of 5
            // adds no bytes when this is empty.
            out.m_extendedText.assign(c.blocks * 3200, '\x40');
            out.SetSamples(100);
            out.SetSampleInterval(1000);
            for (int i = 0; i < 5; ++i) {
                CSegyTrace t(100);
                t.m_pHeader->trace_sequence_line = i + 1;
                t[0] = i * 10;
                out.Write(t);
            }
        }
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path)) << c.name;
        EXPECT_EQ(in.GetLayout().data_start, c.start) << c.name;
        EXPECT_EQ(in.m_nTraces, 5) << c.name;
        CSegyTrace t;
        // Trace 4 read by index must be the fifth trace, with sequence number 5 and first sample
        // 40.
        in.Read(t, 4);
        EXPECT_EQ(t.m_pHeader->trace_sequence_line, 5) << c.name;
        EXPECT_EQ(t[0], 40.0) << c.name;
        in.Rewind();
        in.PreScan(false, 1.0);
        EXPECT_EQ(in.m_nTraces, 5) << c.name;
    }
}

// 8-byte floats beyond the single range are no usable amplitude, as IBM values beyond it are: read as NaN,
// counted, and left out of the largest amplitude; every other value, tiny ones too, reads as it is.
TEST(PreScan, DoublesBeyondTheSingleRangeAreUnusable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const std::vector<double> beyond = {1e300, -1e300, inf, -inf, 3.5e38, -3.5e38, nan};
    const std::vector<double> usable = {1.5, -2.25, 3.4e38 / 1e38, 1e-300, 0.0, -0.1};
    std::vector<double> samples;
    // Seven values beyond the single range alternate with six usable ones, so trace 0 holds 13
    // samples; trace 1 repeats the usable ones.
    for (std::size_t i = 0; i < std::max(beyond.size(), usable.size()); ++i) {
        if (i < beyond.size())
            samples.push_back(beyond[i]);
        if (i < usable.size())
            samples.push_back(usable[i]);
    }
    for (const bool big : {true, false}) {
        // Format 6 is 8-byte IEEE, written in both byte orders.
        const std::string path = WriteTraces("doubles.sgy", {samples, usable}, 6, big);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(path));
        CSegyTrace t;
        in.Read(t, 0);
        for (std::uint32_t j = 0; j < samples.size(); ++j) {
            const double v = samples[j];
            if (std::fabs(v) <= std::numeric_limits<float>::max())
                EXPECT_EQ(t[j], v) << j;
            else
                EXPECT_TRUE(std::isnan(t[j])) << j << ": " << v << " read as " << t[j];
        }
        CSegyFileIn scan;
        ASSERT_TRUE(scan.Open(path));
        ASSERT_TRUE(scan.PreScan(false, 1.0));
        // Only the seven values of trace 0 count as unusable. The largest usable amplitude 3.4 is
        // 3.4e38 / 1e38, and the lowest usable value is −2.25.
        EXPECT_EQ(scan.GetScanResult().unusable_samples, static_cast<std::int64_t>(beyond.size()));
        EXPECT_EQ(scan.GetMaxValue(), 3.4);
        EXPECT_EQ(scan.GetHighestValue(), 3.4);
        EXPECT_EQ(scan.GetLowestValue(), -2.25);
    }
}

// Floats on a grid no power of two divides (multiples of 1/24, of 0.1) hold no exact common step, but
// within their own format's rounding they are k / q for one small integer q; the full scan finds q only
// when every sample, not just the first ones, comes back as stored from k / q.
TEST(PreScan, GridOfTheFloatSamples) {
    struct Case {
        const char* name;
        int format;
        std::function<double(int, int)> value; // of trace and sample
        double grid;
    };
    // wave gives integers in [−900, 900]. Dividing by q and storing the result puts each sample
    // within its format's rounding of k / q, which the scan reports as grid gain q. Quarters and
    // integers have an exact common step, so their gain is 0.
    const auto wave = [](int i, int j) { return std::round(900.0 * std::sin(0.05 * j + 0.3 * i)); };
    const Case cases[] = {
        {"twenty-fourths", 5, [&](int i, int j) { return static_cast<float>(wave(i, j) / 24.0); }, 24},
        {"tenths", 5, [&](int i, int j) { return static_cast<float>(wave(i, j) / 10.0); }, 10},
        {"tenths as IBM floats", 1, [&](int i, int j) { return static_cast<float>(wave(i, j) / 10.0); }, 10},
        {"tenths as doubles", 6, [&](int i, int j) { return wave(i, j) / 10.0; }, 10},
        {"thousandths", 5, [&](int i, int j) { return static_cast<float>(wave(i, j) * 7.0 / 1000.0); }, 1000},
        {"quarters take the step instead", 5, [&](int i, int j) { return wave(i, j) / 4.0; }, 0},
        {"integers take the step instead", 2, [&](int i, int j) { return wave(i, j); }, 0},
        {"no grid", 5, [](int i, int j) { return static_cast<float>(std::sin(0.37 * j + i)); }, 0},
        {"a grid until the last trace", 5,
         [&](int i, int j) {
             // Only trace 5, sample 7 is off the grid, by 1e−3, so a scan of the first traces
             // alone would still find 24.
             return static_cast<float>(wave(i, j) / 24.0 + (i == 5 && j == 7 ? 1e-3 : 0.0));
         },
         0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> traces(6, std::vector<double>(200));
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 200; ++j)
                traces[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = c.value(i, j);
        CSegyFileIn in;
        ASSERT_TRUE(in.Open(WriteTraces("grid.sgy", traces, c.format)));
        ASSERT_TRUE(in.PreScan(false, 1.0));
        EXPECT_EQ(in.GetGridGain(), c.grid) << c.name;
    }
}

TEST(Reader, LayoutAndScanResultStayUntilTheNextOpenOrScan) {
    // Five big-endian IBM traces of 40 samples with delays 0 to 40, and three little-endian IEEE
    // traces of 24.
    const std::string big =
        WriteTraces("layout_big.sgy", Ramp(5, 40), 1, true, 2000,
                    [](int i, SegyHeaderType& h) { h.delay = static_cast<std::int16_t>(10 * i); });
    const std::string little = WriteTraces("layout_little.sgy", Ramp(3, 24), 5, false);
    CSegyFileIn in;
    ASSERT_TRUE(in.Open(big));
    const SegyLayout opened = in.GetLayout();
    // The fields of the established interface show the layout.
    EXPECT_TRUE(opened.big_endian && in.m_bSwap);
    EXPECT_EQ(opened.traces, 5);
    EXPECT_EQ(in.m_nTraces, opened.traces);
    EXPECT_EQ(in.m_nFileSize, opened.file_size);
    EXPECT_EQ(opened.data_end, opened.file_size);
    // 240 header bytes plus 40 four-byte samples make 400 bytes.
    EXPECT_EQ(opened.trace_length, 240 + 4 * 40);
    EXPECT_EQ(in.m_nSampleInterval, 2000);
    EXPECT_TRUE(opened.error.empty());

    // Reading, rewinding and reading the header record again change neither value.
    CSegyTrace t;
    // Touches every read path: all traces in sequence, one header by index, the file header and
    // the raw text again; it ends rewound.
    auto read_all = [&] {
        in.Rewind();
        for (in.Read(t); !in.m_bAtEnd; in.Read(t)) {
        }
        in.ReadHeaderOnly(t, 2);
        in.GetTapeHeader();
        in.TextHeaderBytes();
        in.Rewind();
    };
    const SegyScanResult before_scan = in.GetScanResult();
    read_all();
    EXPECT_EQ(in.GetLayout(), opened);
    EXPECT_EQ(in.GetScanResult(), before_scan);

    ASSERT_TRUE(in.PreScan(false, 1.0));
    const SegyScanResult scanned = in.GetScanResult();
    EXPECT_TRUE(scanned.scanned);
    // Trace 4's delay of 10 × 4 = 40 is the largest.
    EXPECT_EQ(scanned.max_delay, 40.0);
    EXPECT_EQ(in.m_dMaxDelay, scanned.max_delay);
    EXPECT_EQ(in.m_dMaxValue, scanned.max_value);
    read_all();
    in.PreScan(); // already scanned
    EXPECT_EQ(in.GetMaxValue(), scanned.max_value);
    EXPECT_EQ(in.GetScanResult(), scanned);
    EXPECT_EQ(in.GetLayout(), opened);

    // The next Open decides anew: another file, a failure with its reason, the first file again.
    ASSERT_TRUE(in.Open(little));
    // The little-endian file's layout replaces the first one, and its scan result starts
    // unscanned.
    EXPECT_FALSE(in.GetLayout().big_endian);
    EXPECT_EQ(in.GetLayout().traces, 3);
    EXPECT_FALSE(in.GetScanResult().scanned);
    // A failed Open leaves its reason in the layout; reopening the first file reproduces the
    // layout seen at the start.
    EXPECT_FALSE(in.Open(TempPath("layout_missing.sgy")));
    EXPECT_FALSE(in.GetLayout().error.empty());
    ASSERT_TRUE(in.Open(big));
    EXPECT_EQ(in.GetLayout(), opened);
}
