// Files we extend must stay what independent readers accept: jpylyzer still validates them and
// opj_decompress still decodes the same pixels.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "jp2_test_support.h"

namespace kelpie {
namespace {

using test::bytes;

// Pixels of a binary PGM (P5, 8 bits), skipping the comment lines OpenJPEG writes into the header.
std::optional<bytes> pgm_pixels_of(const bytes& file) {
    std::size_t i = 0;
    auto skip_space_and_comments = [&] {
        while (i < file.size() && (std::isspace(file[i]) || file[i] == '#')) {
            if (file[i] == '#')
                while (i < file.size() && file[i] != '\n')
                    ++i;
            else
                ++i;
        }
    };
    auto number = [&]() -> long {
        skip_space_and_comments();
        long v = 0;
        while (i < file.size() && std::isdigit(file[i]))
            v = v * 10 + (file[i++] - '0');
        return v;
    };
    if (file.size() < 2 || file[0] != 'P' || file[1] != '5')
        return std::nullopt;
    i = 2;
    const long width = number(), height = number(), maxval = number();
    ++i; // the single white-space byte before the pixels
    if (maxval != 255 || width <= 0 || height <= 0 ||
        file.size() - i != static_cast<std::size_t>(width * height))
        return std::nullopt;
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(i), file.end());
}

std::optional<bytes> decode(const test::temp_dir& dir, const std::string& jp2, const std::string& name) {
    const std::string pgm = dir.file(name + ".pgm");
    if (test::run(test::quoted(test::installed_program("opj_decompress")) + " -i " + test::quoted(jp2) +
                  " -o " + test::quoted(pgm)) != 0)
        return std::nullopt;
    return pgm_pixels_of(test::read_file(pgm));
}

// jpylyzer's verdict for the JP2 format, read from its XML report.
std::string jpylyzer_verdict(const std::string& jp2) {
    const std::string report = test::jpylyzer_report(jp2);
    return report.empty() ? "jpylyzer failed" : test::jp2_verdict(report);
}

class Interop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::opj_jp2() || test::installed_program("opj_decompress").empty() ||
            test::installed_program("jpylyzer").empty())
            GTEST_SKIP() << "opj_compress, opj_decompress or jpylyzer is not available";
    }
    test::temp_dir dir;
};

// The conversion's own sequence: open, fix a last LBox-0 box, go to the end, append the box.
void append_metadata(const std::string& path, const JPEG2000_SEGY& doc) {
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(path));
    ASSERT_FALSE(m.read_only);
    ASSERT_TRUE(m.fix_zero_length_box());
    m.go_to_end_of_file();
    ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", *m.filestream()));
    m.close();
}

TEST_F(Interop, AppendedMetadataKeepsTheFileValidAndItsPixels) {
    const bytes& original = *test::opj_jp2();
    JPEG2000_Manage probe;
    ASSERT_TRUE(probe.open(test::memory_file(original)));
    const auto boxes = probe.get_box_data();
    ASSERT_EQ(boxes.back().box_label, "jp2c");
    const auto jp2c_at = static_cast<std::ptrdiff_t>(boxes.back().position);
    const bytes head(original.begin(), original.begin() + jp2c_at);
    const bytes codestream(original.begin() + jp2c_at + 8, original.end());

    const std::string source = dir.file("source.jp2");
    test::write_file(source, original);
    ASSERT_EQ(jpylyzer_verdict(source), "True");
    const auto reference = decode(dir, source, "source");
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(*reference, test::pgm_pixels()) << "the encoding is lossless";

    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"as encoded", original},
        // An encoder may leave the codestream's length open; the fix makes it explicit.
        {"codestream of LBox 0", test::concat({head, test::box_with_lbox(0, "jp2c", codestream)})},
        {"codestream in the extended form", test::concat({head, test::xl_box("jp2c", codestream)})},
    };
    const JPEG2000_SEGY doc = test::sample_document("source.jp2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("extended.jp2");
        test::write_file(path, c.file);
        append_metadata(path, doc);

        EXPECT_EQ(jpylyzer_verdict(path), "True");
        EXPECT_EQ(decode(dir, path, "extended"), reference);

        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(path));
        EXPECT_TRUE(m.has_compressed_sxml_content());
        EXPECT_EQ(m.read_xml_box("sxml").document, doc);

        // Rewriting through compress_existing_sxml_box keeps both properties too.
        const std::string rewritten = dir.file("rewritten.jp2");
        ASSERT_TRUE(m.compress_existing_sxml_box(rewritten));
        EXPECT_EQ(jpylyzer_verdict(rewritten), "True");
        EXPECT_EQ(decode(dir, rewritten, "rewritten"), reference);
    }
}

} // namespace
} // namespace kelpie
