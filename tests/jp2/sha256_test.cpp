// The header comes first: it must include everything it uses.
#include "jp2/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace kelpie {
namespace {

std::string hex_of(std::string_view text) {
    sha256 h;
    h.update(text);
    return to_hex(h.finish());
}

// The examples of FIPS 180-4 and the NIST test vectors.
TEST(Sha256, NistVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_of(c.message), c.digest) << c.message.size() << " bytes";
}

// Any split of the input into updates gives the digest of the whole, across every padding boundary.
TEST(Sha256, PiecewiseEqualsWhole) {
    std::mt19937 gen(7);
    std::string data(300, '\0');
    for (auto& ch : data)
        ch = static_cast<char>(gen());
    for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        const std::string whole = hex_of(std::string_view(data).substr(0, n));
        for (std::size_t cut = 0; cut <= n; cut += 7) {
            sha256 h;
            h.update(data.data(), cut);
            // A copy taken at the cut is the digest of the prefix, while the original goes on.
            sha256 prefix(h);
            h.update(data.data() + cut, n - cut);
            EXPECT_EQ(to_hex(h.finish()), whole) << n << " bytes cut at " << cut;
            EXPECT_EQ(to_hex(prefix.finish()), hex_of(std::string_view(data).substr(0, cut)));
        }
    }
}

// Files and ranges of files agree with sha256sum; a range cut short by the end of the file is no digest.
TEST(Sha256, FilesAndRangesAgreeWithSha256sum) {
    if (std::system("command -v sha256sum >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no sha256sum";
    const auto dir = std::filesystem::temp_directory_path() / ("kelpie_sha_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::mt19937 gen(11);
    std::string data(3'000'000, '\0'); // more than one read buffer
    for (auto& ch : data)
        ch = static_cast<char>(gen());
    const auto whole = dir / "whole.bin", part = dir / "part.bin";
    std::ofstream(whole, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::ofstream(part, std::ios::binary).write(data.data() + 1234, 2'000'000);
    auto sum = [](const std::filesystem::path& p) {
        std::string out;
        FILE* f = ::popen(("sha256sum '" + p.string() + "'").c_str(), "r");
        char buf[65] = {};
        if (f && std::fread(buf, 1, 64, f) == 64)
            out = buf;
        if (f)
            ::pclose(f);
        return out;
    };
    EXPECT_EQ(sha256_of_file(whole.string()), sum(whole));
    EXPECT_EQ(sha256_of_file(whole.string(), 1234, 2'000'000), sum(part));
    EXPECT_FALSE(sha256_of_file(whole.string(), 2'999'000, 2'000));
    EXPECT_FALSE(sha256_of_file((dir / "missing").string()));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kelpie
