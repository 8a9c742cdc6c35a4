// Helpers shared by the engine tests: a fake program runner, an observer that records, and the fixture
// for tests that run the codec programs. Temporary folders, file reads and the codec programs on the
// search path come from the shared test support; the older names below forward to it.
#pragma once

#include "jp2/JPEG2000_Manage.h"
#include "pipelines/ConversionEngine.h"
#include "segy/SegyFile.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kelpie::test {

namespace fs = std::filesystem;

// A fresh folder under the test temp dir, removed afterwards; `path` as a member, as the engine tests
// have always used it.
struct TempDir : temp_folder {
    explicit TempDir(const std::string& name) : temp_folder("engine_" + name), path(temp_folder::path()) {}
    fs::path path;
};

inline std::vector<unsigned char> Slurp(const std::string& path) {
    return read_file(path);
}
inline void UseBuiltCodecs() {
    use_built_codecs();
}
inline bool HaveCodecs() {
    return have_built_codecs();
}

// Tests that convert through the codec programs of this build; they skip when those were not built.
class WithCodecs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_built_codecs())
            GTEST_SKIP() << "codec programs not built in " << program_folder();
        use_built_codecs();
    }
};

// A big-endian line at 1 ms in the given format, sample j of trace i from `value`.
inline void WriteLine(const std::string& path, int format, int traces, int samples,
                      const std::function<double(int, std::uint32_t)>& value) {
    CSegyFileOut out;
    ASSERT_TRUE(out.Open(path));
    out.m_pTapeHeader->format = static_cast<std::int16_t>(format);
    out.SetSamples(static_cast<std::int16_t>(samples));
    out.SetSampleInterval(1000);
    for (int i = 0; i < traces; ++i) {
        CSegyTrace t(samples);
        t.m_pHeader->sample_interval = 1000;
        for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(samples); ++j)
            t[j] = value(i, j);
        out.Write(t);
    }
}

// The lossless settings: the reversible transform at the full rate and precision.
inline ConversionSettings LosslessSettings() {
    ConversionSettings s;
    s.reversible = true;
    s.compression_ratio = 100;
    s.max_bits_per_sample = 24;
    return s;
}

// Records every run and answers with a scripted result; optionally creates an output file.
class FakeRunner : public ProcessRunner {
  public:
    struct Call {
        std::string program, arguments, working_dir;
    };
    std::vector<Call> calls;
    ProcessResult answer{true, false, 0, "", ""};
    std::string create_file; // relative to the working folder
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_dir, const std::function<bool()>&) override {
        calls.push_back({program, join_arguments(arguments), working_dir});
        if (!create_file.empty())
            std::ofstream(fs::path(working_dir) / create_file) << "partial";
        return answer;
    }
};

// Collects what the engine reports.
struct RecordingObserver : EngineObserver {
    std::vector<std::string> messages, errors, notes, stages;
    void on_message(const std::string& t) override { messages.push_back(t); }
    void on_error(const std::string& f, const std::string& r) override { errors.push_back(f + ": " + r); }
    void on_note(const std::string& f, const std::string& t) override { notes.push_back(f + ": " + t); }
    void on_stage(Stage s, const std::string&) override { stages.push_back(stage_caption(s)); }
};

// The bytes of `image` before its metadata box.
inline std::vector<unsigned char> BeforeDocument(const std::string& image) {
    std::vector<unsigned char> bytes = Slurp(image);
    JPEG2000_Manage m;
    EXPECT_TRUE(m.open(image));
    for (const jp2_box_data& b : m.get_box_data())
        if (b.box_label == "sxml")
            bytes.resize(static_cast<std::size_t>(b.position));
    return bytes;
}

// A copy of `image` with its metadata box replaced by `doc`, as a careful forger makes it: a document that
// records its own digest gets a fresh one.
inline void Forge(const std::string& image, JPEG2000_SEGY doc, const std::string& target) {
    if (doc.FileInfo && doc.FileInfo->fixity && doc.FileInfo->fixity->document_sha256)
        doc.FileInfo->fixity->document_sha256 = std::string();
    const std::vector<unsigned char> bytes = BeforeDocument(image);
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(target));
    m.go_to_end_of_file();
    ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", *m.filestream()));
}

} // namespace kelpie::test
