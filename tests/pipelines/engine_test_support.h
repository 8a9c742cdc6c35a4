// Helpers shared by the engine tests: temporary folders, the codec programs on the search path, and a fake
// program runner.
#pragma once

#include "jp2/JPEG2000_Manage.h"
#include "pipelines/ConversionEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelpie::test {

namespace fs = std::filesystem;

// A fresh folder under the test temp dir, removed afterwards.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name)
    {
        path = fs::path(::testing::TempDir()) / ("kelpie_engine_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& leaf) const { return (path / leaf).string(); }
};

inline std::vector<unsigned char> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the freshly built codec programs first on the search path, as the tool does for itself.
inline void UseBuiltCodecs()
{
    static const bool done = [] {
        const char* old = std::getenv("PATH");
        const std::string path = std::string(KELPIE_BIN_DIR) + ":" + (old ? old : "");
        setenv("PATH", path.c_str(), 1);
        return true;
    }();
    (void)done;
}

inline bool HaveCodecs()
{
    return fs::exists(fs::path(KELPIE_BIN_DIR) / "kdu_compress") && fs::exists(fs::path(KELPIE_BIN_DIR) / "kdu_expand");
}

// Tests that run the real codec programs: skipped when they are not built, found first on the search path.
class WithCodecs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveCodecs())
            GTEST_SKIP() << "codec programs not built in " << KELPIE_BIN_DIR;
        UseBuiltCodecs();
    }
};

// Records every run and answers with a scripted result; optionally creates an output file.
class FakeRunner : public ProcessRunner {
public:
    struct Call {
        std::string program, arguments, working_dir;
    };
    std::vector<Call> calls;
    ProcessResult answer{true, false, 0, "", ""};
    std::string create_file; // relative to the working folder
    ProcessResult run(const std::string& program, const std::string& arguments, const std::string& working_dir,
                      const std::function<bool()>&) override
    {
        calls.push_back({program, arguments, working_dir});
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
    void on_stage(const std::string& s, const std::string&) override { stages.push_back(s); }
};

// A copy of `image` with its metadata box replaced by `doc`.
inline void Forge(const std::string& image, const JPEG2000_SEGY& doc, const std::string& target)
{
    std::vector<unsigned char> bytes = Slurp(image);
    {
        JPEG2000_Manage m;
        ASSERT_TRUE(m.open(image));
        for (const jp2_box_data& b : m.get_box_data())
            if (b.box_label == "sxml")
                bytes.resize(static_cast<std::size_t>(b.position));
    }
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    JPEG2000_Manage m;
    ASSERT_TRUE(m.open(target));
    m.go_to_end_of_file();
    ASSERT_TRUE(JPEG2000_Manage::write_compressed_xml_box(doc, "sxml", *m.filestream()));
}

} // namespace kelpie::test
