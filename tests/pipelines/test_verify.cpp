// Verification and the fixity manifest: damaged, forged and foreign archives fail; real files pass.
#include "engine_test_support.h"

#include "jp2/codestream_info.h"
#include "jp2/document_seal.h"
#include "jp2/gzip_codec.h"
#include "jp2/sha256.h"
#include "pipelines/batch.h"
#include "pipelines/header_transcription.h"
#include "pipelines/manifest.h"
#include "pipelines/verify.h"
#include "segy/SampleGenerator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

using namespace kelpie;
using namespace kelpie::test;

namespace {

// Fixture for the archive tests in this file; it adds nothing to WithCodecs, and the manifest
// tests below run without it.
class Verify : public WithCodecs {};

// Converts `source` into an archive inside `dir` and returns its path. On failure the expectation
// reports the first error the observer recorded, and the result is an empty string, which callers
// that need an archive must check.
std::string Archive(const TempDir& dir, const std::string& source, ConversionSettings s = {}) {
    ConversionEngine e(s);
    RecordingObserver seen;
    // The engine keeps only a pointer to `seen`, so the observer has to live until the conversion
    // returns; both are locals of this call, so it does.
    e.observer = &seen;
    const auto jp2 = e.convert_segy_to_jp2(source, dir.path.string());
    EXPECT_TRUE(jp2) << (seen.errors.empty() ? "" : seen.errors[0]);
    return jp2.value_or("");
}

// Writes a small synthetic line of 24 traces of 150 samples in SEG-Y format code 3 (two-byte
// integers). The same seed gives the same file, so a second file with another seed has the same
// shape but different content.
std::string Line(const TempDir& dir, const std::string& name, std::uint32_t seed = 1) {
    SyntheticLineOptions o;
    o.traces = 24;
    o.samples = 150;
    o.format = 3;
    o.seed = seed;
    const std::string path = dir / name;
    EXPECT_TRUE(WriteSyntheticLine(path, o));
    return path;
}

// Overwrites `path` with `b`. The temporary stream is closed at the end of the statement, so the
// bytes are on disk before the caller verifies the file.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Matches `text` as a substring of any failure, so a case names only a fragment of its reason and
// not the whole message.
bool Says(const archive_verification& v, const std::string& text) {
    for (const auto& f : v.failures)
        if (f.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST_F(Verify, AnArchiveRecordsItsDigestsAndPassesWithItsSource) {
    TempDir dir("verify_pass");
    const std::string src = Line(dir, "a.sgy");
    const std::string jp2 = Archive(dir, src, LosslessSettings());
    const auto doc = extract_xml_header_class(jp2);
    // Both the document and its fixity record must exist before they are dereferenced below.
    ASSERT_TRUE(doc && doc->FileInfo->fixity);
    const auto image = read_codestream_info(jp2);
    ASSERT_TRUE(image);
    EXPECT_EQ(doc->FileInfo->fixity->source_sha256, sha256_of_file(src));
    // The codestream digest covers only the `length` bytes from `position`, not the boxes around
    // the codestream, so it is recomputed over exactly that range.
    EXPECT_EQ(doc->FileInfo->fixity->codestream_sha256, sha256_of_file(jp2, image->position, image->length));

    const archive_verification v = verify_archive(jp2, src, dir.path.string());
    EXPECT_TRUE(v.passed) << (v.failures.empty() ? "" : v.failures[0]);
    EXPECT_EQ(v.codestream_digest, digest_state::match);
    EXPECT_EQ(v.source_digest, digest_state::match);
    ASSERT_TRUE(v.comparison);
    EXPECT_EQ(v.comparison->traces, 24);
    EXPECT_EQ(v.comparison->max_error, 0.0); // int16 kept losslessly
    // With a maximum error of zero there is no noise, so the signal-to-noise ratio comes out
    // infinite.
    EXPECT_TRUE(std::isinf(v.comparison->snr_db));
    // Zero differing bytes means the file rebuilt from the archive matches the source byte for
    // byte, headers included.
    EXPECT_EQ(v.comparison->differing_bytes, 0);
    // Nothing is left in the working area.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_NE(e.path().filename().string().rfind(".kelpie-work-", 0), 0u) << e.path();
}

// Every kind of damage fails, each with its own reason.
TEST_F(Verify, DamagedForgedAndForeignArchivesFail) {
    TempDir dir("verify_damage");
    // `other` is seeded differently, so it is a file of the same shape that this archive was not
    // made from.
    const std::string src = Line(dir, "a.sgy"), other = Line(dir, "b.sgy", 2);
    const std::string jp2 = Archive(dir, src);
    // The archive's bytes are read once here; every edit case below copies them before changing
    // anything.
    const auto bytes = Slurp(jp2);
    const auto image = read_codestream_info(jp2);
    ASSERT_TRUE(image);
    const auto doc = extract_xml_header_class(jp2);
    ASSERT_TRUE(doc);
    // `make` writes the damaged file at the given path. An empty `source` means the archive is
    // verified on its own, and `reason` is the fragment one failure must contain.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string source;
        const char* reason;
    };
    // Each case receives a fresh copy of `bytes`, so an edit in one case never reaches the next;
    // `bytes` is captured by reference and outlives the loop.
    auto edit = [&](std::function<void(std::vector<unsigned char>&)> f) {
        return [&bytes, f](const std::string& path) {
            auto b = bytes;
            f(b);
            WriteBytes(path, b);
        };
    };
    // Copies the parsed document, lets the case change one value, and has Forge write a new
    // archive with that document. As the halved-gain test notes, such a document's own digest is
    // made to match, so only the edited value can fail.
    auto forge = [&](std::function<void(JPEG2000_SEGY&)> f) {
        return [&doc, &jp2, f](const std::string& path) {
            JPEG2000_SEGY d = *doc;
            f(d);
            Forge(jp2, d, path);
        };
    };
    // Offset of the byte halfway through the codestream. For example, a codestream at position 100
    // with length 4000 gives 100 + 2000 = 2100.
    const auto middle = static_cast<std::size_t>(image->position + image->length / 2);
    // Each case breaks one thing: a flipped bit breaks the codestream digest, a truncation leaves
    // a box whose length runs past the end, appended bytes cannot be read as a box, and a flipped
    // byte near the end falls in the compressed document that closes the file.
    const Case cases[] = {
        {"flipped codestream byte", edit([&](auto& b) { b[middle] ^= 0x01; }), "",
         "SHA-256 is not the one recorded"},
        {"cut short", edit([](auto& b) { b.resize(b.size() - 10); }), "", "runs past the end"},
        {"cut inside the codestream", edit([&](auto& b) { b.resize(middle); }), "", "runs past the end"},
        {"garbage appended", edit([](auto& b) { b.insert(b.end(), 5, 0x41); }), "", "unreadable"},
        {"damaged document", edit([](auto& b) { b[b.size() - 6] ^= 0xFF; }), "",
         "no readable metadata document"},
        {"second metadata box", edit([&](auto& b) {
             // `tail` is every byte after the codestream. Appending a copy of it makes the file
             // carry whatever boxes follow the codestream twice, here two metadata boxes.
             const auto tail = std::vector<unsigned char>(
                 b.begin() + static_cast<long>(image->position + image->length), b.end());
             b.insert(b.end(), tail.begin(), tail.end());
         }),
         "", "2 metadata boxes"},
        {"forged gain",
         forge([](JPEG2000_SEGY& d) { d.FileInfo->jpeg2000_compression_parameters->transform_gain = -1; }),
         "", "transform gain"},
        {"forged codestream digest",
         forge([](JPEG2000_SEGY& d) { d.FileInfo->fixity->codestream_sha256 = std::string(64, '0'); }), "",
         "SHA-256 is not the one recorded"},
        {"foreign source", [&](const std::string& path) { fs::copy_file(jp2, path); }, other,
         "not the file this archive was made from"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".jp2");
        c.make(path);
        // An empty `source` field maps to no source at all, not to a path with an empty name.
        const auto source = c.source.empty() ? std::nullopt : std::optional<std::string>(c.source);
        const archive_verification v = verify_archive(path, source, dir.path.string());
        EXPECT_FALSE(v.passed) << c.name;
        EXPECT_TRUE(Says(v, c.reason))
            << c.name << ": " << (v.failures.empty() ? "no failure" : v.failures[0]);
    }
}

// Archives written before digests pass on the rest and say that they carry none.
TEST_F(Verify, ArchivesWithoutDigestsPassAndSaySo) {
    TempDir dir("verify_old");
    const std::string src = Line(dir, "a.sgy");
    const std::string jp2 = Archive(dir, src);
    // Removing the fixity record gives the document the form of an archive written before digests
    // were recorded.
    JPEG2000_SEGY doc = *extract_xml_header_class(jp2);
    doc.FileInfo->fixity.reset();
    const std::string old = dir / "old.jp2";
    Forge(jp2, doc, old);
    // With no source to judge against, the missing digests do not fail the archive.
    EXPECT_TRUE(verify_archive(old, std::nullopt, dir.path.string()).passed);
    // Against a source such an archive proves nothing, unless the caller takes it as it is.
    const archive_verification refused = verify_archive(old, src, dir.path.string());
    EXPECT_FALSE(refused.passed);
    EXPECT_TRUE(Says(refused, "records no digests"));
    verify_options allowed;
    allowed.allow_unsigned = true;
    // With `allow_unsigned` set, the same source comparison passes, and all three digests are
    // reported absent rather than matched.
    const archive_verification v = verify_archive(old, src, dir.path.string(), nullptr, allowed);
    EXPECT_TRUE(v.passed) << (v.failures.empty() ? "" : v.failures[0]);
    EXPECT_EQ(v.codestream_digest, digest_state::absent);
    EXPECT_EQ(v.source_digest, digest_state::absent);
    EXPECT_EQ(v.document_digest, digest_state::absent);
    // Three notes are expected alongside the three absent digest states.
    EXPECT_EQ(v.notes.size(), 3u);
}

namespace {

// A copy of `jp2` whose metadata box holds `text` (gzip-compressed), as a hand edit of the document leaves
// it.
void WithDocumentText(const std::string& jp2, const std::string& text, const std::string& target) {
    // Keeps the archive's bytes up to its document and appends a new box: a four-byte big-endian
    // length that counts the 8 header bytes, the type `sxml`, then the gzip member. A 1000-byte
    // member gives length 1008, written as 00 00 03 F0.
    std::vector<unsigned char> bytes = BeforeDocument(jp2);
    const auto member = gzip_compress(text);
    ASSERT_TRUE(member);
    const auto length = static_cast<std::uint32_t>(member->size() + 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(length >> shift));
    bytes.insert(bytes.end(), {'s', 'x', 'm', 'l'});
    bytes.insert(bytes.end(), member->begin(), member->end());
    WriteBytes(target, bytes);
}

// Collects the document text that the reader passes to the callback piece by piece.
std::string DocumentText(const std::string& jp2) {
    JPEG2000_Manage m;
    std::string text;
    EXPECT_TRUE(m.open(jp2));
    EXPECT_TRUE(m.read_xml_box_text("sxml", [&text](std::string_view piece) { text.append(piece); }));
    return text;
}

// Replaces only the first occurrence. If `from` is missing, the expectation fails and the text
// comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

// The document proves itself: a value changed by hand in well-formed, re-compressed text fails, and so does
// text after its digest; a document written anew by the tool carries a fresh digest.
TEST_F(Verify, TheDocumentCarriesItsOwnDigest) {
    TempDir dir("verify_document");
    const std::string src = Line(dir, "a.sgy");
    const std::string jp2 = Archive(dir, src);
    // A freshly written archive's document must already match its own digest.
    EXPECT_EQ(check_document_seal(jp2), seal_state::match);
    const std::string text = DocumentText(jp2);
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // nullptr: passes
    };
    // Inserting an element just before this closing tag leaves the digest no longer the last
    // element of the fixity record.
    const std::string close = "</fixity>";
    // Start of the digest element. The tag `<document_sha256>` is 17 characters, so a substring of
    // 20 is the tag plus the first 3 digest characters; replacing them with the tag and `zz`
    // leaves a digest that is one character short and not hexadecimal.
    const auto seal_at = text.find("<document_sha256>");
    ASSERT_NE(seal_at, std::string::npos);
    // The removal case cuts from the opening tag through the 18-character closing tag, leaving the
    // form of an older archive, which must still pass.
    const Case cases[] = {
        {"as written", text, nullptr},
        {"a trace header value changed", Replace(text, "<hr>6</hr>", "<hr>7</hr>"), "the document changed"},
        {"a value changed after the frame", Replace(text, "<source_sha256>", "<source_sha256>0"),
         "the document changed"},
        {"text after the digest", Replace(text, close, "<x/>" + close), "malformed or not its last element"},
        {"a digest that is no digest", Replace(text, text.substr(seal_at, 20), "<document_sha256>zz"),
         "malformed or not its last element"},
        {"the digest taken out (an older archive's form)",
         text.substr(0, seal_at) + text.substr(text.find("</document_sha256>") + 18), nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".jp2");
        WithDocumentText(jp2, c.text, path);
        // Verified without a source, so only the document's own digest can decide these cases.
        const archive_verification v = verify_archive(path, std::nullopt, dir.path.string());
        // A decode trusts the document no more than verify does: whole, or a section of it.
        for (const bool section : {false, true}) {
            ConversionEngine e;
            RecordingObserver seen;
            e.observer = &seen;
            TraceSelection s;
            s.end_trace = section ? 3 : 23;
            const std::string out = dir / "out.sgy";
            // The old output is removed first so that the existence check reflects this decode
            // alone.
            fs::remove(out);
            EXPECT_EQ(e.convert_jp2_to_sgy(path, out, s), c.reason == nullptr) << c.name;
            EXPECT_EQ(fs::exists(out), c.reason == nullptr) << c.name;
            if (c.reason) {
                ASSERT_EQ(seen.errors.size(), 1u) << c.name;
                EXPECT_NE(seen.errors[0].find(c.reason), std::string::npos) << seen.errors[0];
            }
        }
        if (!c.reason) {
            EXPECT_TRUE(v.passed) << c.name << ": " << (v.failures.empty() ? "" : v.failures[0]);
            continue;
        }
        EXPECT_FALSE(v.passed) << c.name;
        EXPECT_TRUE(Says(v, c.reason))
            << c.name << ": " << (v.failures.empty() ? "no failure" : v.failures[0]);
    }
    // Read in pieces of any size, the digest is the same.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{4096}}) {
        // The digest is fed in pieces of 1, 7, 16 and 4096 bytes, so piece boundaries fall inside
        // tags and values. `substr` shortens the last piece, and the result must still match.
        document_seal_reader r;
        for (std::size_t at = 0; at < text.size(); at += piece)
            r.feed(std::string_view(text).substr(at, piece));
        EXPECT_EQ(r.finish(), seal_state::match) << piece;
    }
}

// Against its source, a lossless archive must bring its samples back within the bound of its settings; a
// lossy one meets what the caller asks, and the figures are there either way.
TEST_F(Verify, SamplesAreJudgedAgainstTheSource) {
    TempDir dir("verify_samples");
    const std::string src = Line(dir, "a.sgy");
    const std::string lossless = Archive(dir, src, LosslessSettings());
    ConversionSettings lossy_settings;
    lossy_settings.compression_ratio = 20;
    TempDir lossy_dir("verify_samples_lossy");
    // The lossy archive of the same source is written into a directory of its own, apart from the
    // lossless one.
    const std::string lossy = Archive(lossy_dir, src, lossy_settings);

    const archive_verification exact = verify_archive(lossless, src, dir.path.string());
    EXPECT_TRUE(exact.passed) << (exact.failures.empty() ? "" : exact.failures[0]);
    ASSERT_TRUE(exact.error_bound);
    // For integer samples one unit apart, a lossless archive may be off by at most half a step.
    EXPECT_EQ(*exact.error_bound, 0.5); // int16 samples, one unit a step

    // The gain halved in a document written anew (its own digest made to match): the samples are double.
    JPEG2000_SEGY doc = *extract_xml_header_class(lossless);
    // Halving the gain doubles every sample on decode, so the error exceeds one unit and the
    // lossless bound fails.
    doc.FileInfo->jpeg2000_compression_parameters->transform_gain /= 2;
    const std::string halved = dir / "halved.jp2";
    Forge(lossless, doc, halved);
    const archive_verification h = verify_archive(halved, src, dir.path.string());
    EXPECT_FALSE(h.passed);
    EXPECT_TRUE(Says(h, "written at lossless settings, yet the samples come back"))
        << (h.failures.empty() ? "" : h.failures[0]);
    ASSERT_TRUE(h.comparison);
    EXPECT_GT(h.comparison->max_error, 1.0);

    const archive_verification plain = verify_archive(lossy, src, lossy_dir.path.string());
    EXPECT_TRUE(plain.passed);
    // A lossy archive carries no bound of its own, yet its comparison figures are still reported.
    EXPECT_FALSE(plain.error_bound);
    ASSERT_TRUE(plain.comparison);
    const double snr = plain.comparison->snr_db, err = plain.comparison->max_error;
    // A nonzero error is needed so that half of it is a stricter demand than what was measured.
    ASSERT_GT(err, 0.0);
    struct Demand {
        std::optional<double> min_snr, max_error;
        const char* reason;
    };
    // Looser demands pass, and stricter ones fail with their own reason. For a measured 40 dB and
    // error 3: asking for 39 dB and error 6 passes, 41 dB fails, and error 1.5 fails.
    for (const Demand& d : {Demand{snr - 1, err * 2, nullptr}, Demand{snr + 1, std::nullopt, "dB asked for"},
                            Demand{std::nullopt, err / 2, "asked for"}}) {
        verify_options o;
        o.min_snr_db = d.min_snr;
        o.max_error = d.max_error;
        const archive_verification v = verify_archive(lossy, src, lossy_dir.path.string(), nullptr, o);
        EXPECT_EQ(v.passed, d.reason == nullptr);
        if (d.reason) {
            EXPECT_TRUE(Says(v, d.reason)) << (v.failures.empty() ? "no failure" : v.failures[0]);
        }
    }
}

// A source header byte that does not come back is found and named.
TEST_F(Verify, HeaderBytesThatDoNotComeBackAreNamed) {
    TempDir dir("verify_headers");
    const std::string src = Line(dir, "a.sgy");
    const std::string jp2 = Archive(dir, src, LosslessSettings());
    ConversionEngine e;
    // Decodes the archive back to SEG-Y in `dir`; the rebuilt file is the one opened below.
    ASSERT_EQ(e.Convert_Chosen_JP2_to_SEGY({jp2}, dir.path.string()), 0);
    const std::string rebuilt = dir / "a_jp2.sgy";
    auto b = Slurp(rebuilt);
    // The offset skips the 3200-byte text header and 400-byte binary header (3600 in all), then
    // two traces of 240 header bytes plus 150 two-byte samples, 540 each. Adding 20 lands on
    // header byte 21 of the third trace.
    b[3600 + 2 * (240 + 150 * 2) + 20] ^= 0x10; // trace 2, header byte 21
    // Zero-based offset 3254 is byte 3255 counted from one, which is how the difference is named.
    b[3200 + 54] ^= 0x01;                       // binary header byte 3255: measurement system
    WriteBytes(rebuilt, b);
    const segy_comparison c = compare_segy_files(src, rebuilt, true, false);
    EXPECT_FALSE(c.error);
    EXPECT_EQ(c.differing_bytes, 2);
    // The binary header byte comes earlier in the file than the trace byte, so it is named first.
    EXPECT_EQ(c.first_difference, "binary header byte 3255");
}

// Every real file, archived with the default and with lossless settings, verifies against its source.
TEST_F(Verify, RealFilesPassWithDefaultAndLosslessSettings) {
    std::vector<std::string> files;
    for (const fs::path& f : real_segy_files())
        files.push_back(f.string());
    // Without real files on this machine the test is skipped rather than passed.
    if (files.empty())
        GTEST_SKIP() << no_real_segy_files();
    for (const auto& [name, settings] :
         {std::pair{"default", ConversionSettings{}}, std::pair{"lossless", LosslessSettings()}}) {
        // Each setting gets its own directory, so archives from one setting never meet those of
        // the other.
        TempDir dir(std::string("verify_real_") + name);
        for (const std::string& f : files) {
            const std::string jp2 = Archive(dir, f, settings);
            // An empty path means the conversion failed, and nothing below can run without the
            // archive.
            ASSERT_FALSE(jp2.empty()) << f;
            const archive_verification v = verify_archive(jp2, f, dir.path.string());
            EXPECT_TRUE(v.passed) << name << " " << f << ": " << (v.failures.empty() ? "" : v.failures[0]);
            ASSERT_TRUE(v.comparison) << f;
            EXPECT_EQ(v.comparison->differing_bytes, 0)
                << name << " " << f << ": " << v.comparison->first_difference;
            // Lossless archives are held to the bound of their settings, and meet it.
            EXPECT_EQ(v.error_bound.has_value(), std::string(name) == "lossless") << f;
        }
    }
}

// Lines survive the trip through the format whatever the names hold.
TEST(Manifest, LinesReadBackExactly) {
    // The entry holds what a line format must escape: quotes, a backslash, a tab, a newline, a
    // control byte, a valid two-byte UTF-8 sequence and a comma in the path, a byte count above 32
    // bits, and an infinite ratio.
    manifest_entry e;
    e.time = "2026-12-13T04:05:06Z";
    e.host = "node-1";
    e.command = "encode";
    e.status = "failed";
    e.reason = "a \"quoted\" reason\\with\ttab and\nnewline \x01";
    e.source_path = "/data/line \xC3\xBC,1.sgy";
    e.source_bytes = 123456789012;
    e.source_sha256 = std::string(64, 'f');
    e.output_path = "";
    e.settings = "--max-bits 21 --ratio 10";
    e.bits_per_sample = 16;
    e.ratio = 12.5;
    e.snr_db = std::numeric_limits<double>::infinity();
    const std::string line = manifest_line(e);
    EXPECT_EQ(line.back(), '\n');
    // The only newline is the terminator, so the newline inside `reason` must have been escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    std::string why;
    // The parser takes the line without its terminating newline.
    const auto back = parse_manifest_line(std::string_view(line).substr(0, line.size() - 1), why);
    ASSERT_TRUE(back) << why;
    // Equality covers every field, including the empty output path and the infinite
    // signal-to-noise ratio.
    EXPECT_EQ(*back, e);
    // Rejected lines: empty text, an unclosed object, a field of the wrong type, an array instead
    // of an object, and text after the object.
    for (const char* bad : {"", "{", "{\"time\":1}", "[1,2]", "{\"time\":\"x\"} trailing"})
        EXPECT_FALSE(parse_manifest_line(bad, why)) << bad;
}

// Names that are not valid UTF-8 are written as valid UTF-8, each stray byte as \udcXX, and read back to
// the same bytes; valid sequences stay as they are.
TEST(Manifest, NamesThatAreNotUtf8ComeBackByteForByte) {
    struct name_case {
        std::string name;
        std::string written; // between the quotes
    };
    const name_case cases[] = {
        {"/d/\xFF.sgy", "/d/\\udcff.sgy"},
        {"/d/\xC3\x28.sgy", "/d/\\udcc3(.sgy"}, // a lead byte without its follower
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x8C\x8A", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x8C\x8A"}, // valid, kept
        {"\xC0\xAF", "\\udcc0\\udcaf"},                                                   // an overlong '/'
        {"\xED\xA0\x80", "\\udced\\udca0\\udc80"},            // a surrogate coded as UTF-8
        {"\xF4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"}, // past U+10FFFF
        {"a\xE2\x82", "a\\udce2\\udc82"},                     // cut short at the end
        {"\x80\\udc80", "\\udc80\\\\udc80"},                  // the escape's own text
    };
    for (const name_case& c : cases) {
        manifest_entry e;
        e.source_path = c.name;
        // The same bytes go into a second field, so both fields must come back unchanged.
        e.reason = c.name;
        const std::string line = manifest_line(e);
        EXPECT_NE(line.find("\"source_path\":\"" + c.written + "\""), std::string::npos) << line;
        std::string why;
        const auto back = parse_manifest_line(std::string_view(line).substr(0, line.size() - 1), why);
        ASSERT_TRUE(back) << why << ": " << line;
        EXPECT_EQ(back->source_path, c.name) << line;
        EXPECT_EQ(back->reason, c.name) << line;
    }
    // Escapes of other programs: a surrogate pair is one character; a surrogate without its partner is no
    // string.
    const auto with_name = [](const std::string& written) {
        manifest_entry e;
        e.source_path = "@";
        std::string line = manifest_line(e);
        line.pop_back();
        return line.replace(line.find("\"@\""), 3, "\"" + written + "\"");
    };
    std::string why;
    // A high and a low surrogate escape together decode as one four-byte UTF-8 character.
    const auto pair = parse_manifest_line(with_name(R"(\ud83c\udf0a)"), why);
    ASSERT_TRUE(pair) << why;
    EXPECT_EQ(pair->source_path, "\xF0\x9F\x8C\x8A");
    // A high surrogate alone, a low one alone, a high one followed by a plain character, and a
    // high one followed by a non-surrogate escape each make the line unreadable.
    for (const char* lone : {R"(\ud83c)", R"(\udc00)", R"(\ud83cx)", R"(\ud83c\u0041)"})
        EXPECT_FALSE(parse_manifest_line(with_name(lone), why)) << lone;
}

// Four processes appending at once lose and mix no line; a writer cut off mid-line leaves its remains on
// a line of their own.
TEST(Manifest, ConcurrentAppendsStayWholeLines) {
    TempDir dir("manifest_concurrent");
    const std::string path = dir / "m.jsonl";
    // A fragment without its newline, as a writer stopped mid-line leaves the file.
    std::ofstream(path, std::ios::binary) << "{\"time\":\"cut off";
    // Four processes of 150 lines each give 600 lines, plus the fragment, 601 in all.
    constexpr int processes = 4, lines = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through `_exit`, so it never runs the parent's test teardown; a failed
        // append shows up as exit status 1.
        if (pid == 0) {
            manifest_entry e;
            e.command = "encode";
            e.status = "ok";
            // The 3000-character setting makes each line a few thousand bytes long.
            e.settings = std::string(3000, 'x'); // longer than a pipe's atomic write
            for (int i = 0; i < lines; ++i) {
                // Each path is unique to its process and index, so 600 distinct paths read back
                // prove that no line was lost or duplicated.
                e.source_path = "/in/" + std::to_string(p) + "/" + std::to_string(i);
                if (!append_manifest_line(path, manifest_line(e)))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Each child must have exited normally with status 0, meaning every one of its appends
        // succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = read_manifest(path);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), static_cast<std::size_t>(processes * lines + 1));
    // The fragment reads as a line of its own with no entry, so the first append began on a new
    // line instead of joining it.
    EXPECT_FALSE(read->front().entry); // the remains of the cut-off writer
    std::set<std::string> seen;
    for (std::size_t i = 1; i < read->size(); ++i) {
        ASSERT_TRUE((*read)[i].entry) << "line " << (*read)[i].number << ": " << (*read)[i].reason;
        seen.insert((*read)[i].entry->source_path);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(processes * lines));
}

// The batch writes one line per input: converted, failed and skipped alike, with digests that match.
TEST_F(Verify, TheBatchWritesOneManifestLinePerInput) {
    TempDir dir("manifest_batch");
    const std::string a = Line(dir, "a.sgy"), b = Line(dir, "b.sgy", 2);
    const std::string out = dir / "out", manifest = dir / "m.jsonl";
    fs::create_directories(out);
    ConversionSettings s;
    s.create_noise_file = true;
    // Lines are recorded under the command `encode`, with options derived from `s`; those options
    // appear as the settings field checked below.
    ManifestRecorder recorder(manifest, "encode", settings_as_options(s, true));
    RecordingObserver seen;
    // The batch records whatever outcome the engine reports for its last conversion.
    const auto convert = [&out](ConversionEngine& e, const std::string& p) {
        e.convert_segy_to_jp2(p, out);
        return e.last_outcome();
    };
    const BatchResult r =
        run_batch({a, b, dir / "missing.sgy"}, out, s, 2, seen, convert, nullptr, false, &recorder);
    EXPECT_EQ(r.converted, 2);
    EXPECT_EQ(r.failed, 1);
    // With no-clobber set, the output of `a` already exists, so the second run skips it and
    // appends a fourth line to the same manifest.
    run_batch({a}, out, s, 1, seen, convert, nullptr, true, &recorder); // no-clobber: skipped
    const auto read = read_manifest(manifest);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 4u);
    std::map<std::string, int> statuses;
    for (const auto& l : *read) {
        ASSERT_TRUE(l.entry) << l.reason;
        const manifest_entry& e = *l.entry;
        ++statuses[e.status];
        // Lines that did not succeed must still say why, and carry no digests to check.
        if (e.status != "ok") {
            EXPECT_FALSE(e.reason.empty());
            continue;
        }
        // Digests and sizes are recomputed from the files on disk, so the recorded values must
        // describe the files as they were written.
        EXPECT_EQ(e.source_sha256, sha256_of_file(e.source_path));
        EXPECT_EQ(e.output_sha256, sha256_of_file(e.output_path));
        EXPECT_EQ(e.output_bytes, static_cast<std::int64_t>(fs::file_size(e.output_path)));
        EXPECT_TRUE(e.bits_per_sample && e.ratio && e.snr_db) << e.source_path;
        EXPECT_GT(*e.snr_db, 20.0);
        EXPECT_EQ(e.settings, "--max-bits 21 --ratio 10 --layers 10");
        EXPECT_TRUE(fs::path(e.source_path).is_absolute());
    }
    EXPECT_EQ(statuses["ok"], 2);
    EXPECT_EQ(statuses["failed"], 1);
    EXPECT_EQ(statuses["skipped"], 1);
}
