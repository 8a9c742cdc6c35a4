/*
 * Checks how JPEG2000_Manage opens and closes files and streams. It covers the state before any
 * open, files that are missing, writable, write-protected or unreadable, a folder given as a file,
 * and an adopted in-memory stream. It also checks that every box and metadata call on a closed
 * object does nothing. Fixtures are small box sequences from the shared JP2 helpers, written to
 * temporary folders. Error texts reach the test through the message sink the manager is built
 * with.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jp2_test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::bytes;

// Keeps every text the manager sends to its sink, so a test can count the messages and compare
// their exact wording.
struct message_log {
    std::vector<std::string> texts;
    JPEG2000_Manage::message_sink sink() {
        // The lambda captures this, so the log must outlive the manager that holds the sink. Each
        // test declares the log first, so the manager goes out of scope before it.
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

// Three boxes: the 12-byte signature, an ftyp of 12 content bytes and a jp2c of 40. The
// string_view is given a length of 12 because the four NUL bytes would otherwise end the brand
// text after "jp2 ".
bytes small_jp2() {
    return test::concat({test::signature_box(),
                         test::box("ftyp", test::text_bytes(std::string_view("jp2 \0\0\0\0jp2 ", 12))),
                         test::box("jp2c", bytes(40, 0x55))});
}

TEST(Open, StartsClosedWithTheInitialLength) {
    JPEG2000_Manage m;
    EXPECT_FALSE(m.is_open());
    EXPECT_FALSE(m.filename.has_value());
    // Before any box is read, box_length holds 0xFFFFFFFF rather than zero.
    EXPECT_EQ(m.box_length, 0xFFFFFFFF);
    EXPECT_EQ(m.filestream(), nullptr);
    // Called without a path, open() uses the stored file name, and fails when none has been
    // stored.
    EXPECT_FALSE(m.open()) << "no file name";
}

TEST(Open, MissingFileFailsWithoutAMessage) {
    test::temp_dir dir;
    message_log log;
    JPEG2000_Manage m(log.sink());
    EXPECT_FALSE(m.open(dir.file("absent.jp2")));
    // A failed open still records the requested name. A file that does not exist gives no message
    // at all.
    EXPECT_EQ(m.filename, dir.file("absent.jp2"));
    EXPECT_FALSE(m.is_open());
    EXPECT_TRUE(log.texts.empty());
}

TEST(Open, WritableFileOpensForWriting) {
    test::temp_dir dir;
    const std::string path = dir.file("a.jp2");
    test::write_file(path, small_jp2());
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(path));
    EXPECT_TRUE(m.is_open());
    EXPECT_FALSE(m.read_only);
    EXPECT_TRUE(m.is_valid_jp2());
    EXPECT_TRUE(m.close());
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(m.filestream(), nullptr);
    // The same object serves the file again after closing.
    ASSERT_TRUE(m.open());
    EXPECT_TRUE(m.find_box("jp2c"));
}

TEST(Open, WriteProtectedFileOpensReadOnlyAndRefusesWrites) {
    test::temp_dir dir;
    const std::string path = dir.file("protected.jp2");
    // A last box of LBox 0 would need a write to fix.
    const bytes data = test::concat({test::signature_box(), test::box_with_lbox(0, "jp2c", bytes(30, 1))});
    test::write_file(path, data);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(path));
    EXPECT_TRUE(m.read_only);
    EXPECT_EQ(m.get_box_data().size(), 2u);
    EXPECT_FALSE(m.fix_zero_length_box());
    m.close();
    EXPECT_EQ(test::read_file(path), data);
}

TEST(Open, FolderGivesTheSystemErrorTextWithItsName) {
    test::temp_dir dir;
    message_log log;
    JPEG2000_Manage m(log.sink());
    EXPECT_FALSE(m.open(dir.path().string()));
    EXPECT_FALSE(m.is_open());
    ASSERT_EQ(log.texts.size(), 1u);
    // The message is the path, a colon and a space, then the system's text for the error.
    EXPECT_EQ(log.texts[0], dir.path().string() + ": " + std::generic_category().message(EISDIR));
}

TEST(Open, UnreadableFileGivesTheSystemErrorText) {
    // Root reads files whatever their mode bits, so the expected EACCES would never come.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: file permissions do not stop reading";
    test::temp_dir dir;
    const std::string locked = dir.file("locked.jp2");
    test::write_file(locked, small_jp2());
    // Only the owner's write bit is left, so opening for reading fails with EACCES.
    fs::permissions(locked, fs::perms::owner_write);
    message_log log;
    JPEG2000_Manage m(log.sink());
    EXPECT_FALSE(m.open(locked));
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], locked + ": " + std::generic_category().message(EACCES));
}

TEST(Open, AdoptsAnOpenStream) {
    JPEG2000_Manage m;
    // Both a null pointer and a stream already in a bad state are refused, and the object stays
    // closed.
    EXPECT_FALSE(m.open(std::unique_ptr<std::iostream>{}));
    auto failed = test::memory_file(small_jp2());
    failed->setstate(std::ios::badbit);
    EXPECT_FALSE(m.open(std::move(failed)));
    EXPECT_FALSE(m.is_open());

    ASSERT_TRUE(m.open(test::memory_file(small_jp2())));
    // An adopted stream takes the fixed name "Stream input" and is treated as writable.
    EXPECT_EQ(m.filename, "Stream input");
    EXPECT_FALSE(m.read_only);
    EXPECT_TRUE(m.is_valid_jp2());
    EXPECT_EQ(m.get_box_data().size(), 3u);
}

TEST(Open, ClosedObjectDoesNothing) {
    JPEG2000_Manage m;
    m.go_to_top_of_file();
    m.go_to_end_of_file();
    EXPECT_FALSE(m.is_valid_jp2());
    EXPECT_FALSE(m.get_next_box_header().has_value());
    EXPECT_FALSE(m.skip_box_contents());
    EXPECT_FALSE(m.find_box("jP  "));
    EXPECT_TRUE(m.get_box_data().empty());
    EXPECT_FALSE(m.fix_zero_length_box());
    EXPECT_FALSE(m.has_sxml_content());
    EXPECT_FALSE(m.has_compressed_sxml_content());
    EXPECT_EQ(m.read_xml_box("sxml").status, xml_read_status::nothing);
    test::temp_dir dir;
    // The output file must not even be created while nothing is open.
    EXPECT_FALSE(m.compress_existing_sxml_box(dir.file("out.jp2")));
    EXPECT_FALSE(fs::exists(dir.file("out.jp2")));
}

} // namespace
} // namespace kelpie
