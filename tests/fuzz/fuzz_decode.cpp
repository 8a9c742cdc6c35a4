// `kelpie-cli decode` on arbitrary JP2 files that carry an "sxml" box: the input is split into a
// document, a JP2 file without its document, and the image the codec hands back (see DecodeInput). The
// document goes into a real "sxml" box (gzip or plain), so the time goes into the decode logic rather
// than the box walk. The codec is replaced by a runner that writes the image where kdu_expand was told.
// Whatever the engine calls success must be a readable SEG-Y file, and nothing else may be left behind.
#include "codec/options.h"
#include "fuzz_support.h"
#include "inprocess_codec.h"
#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_info.h"
#include "pipelines/ConversionEngine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

using fuzz::Fail;

class ImageRunner : public ProcessRunner {
  public:
    ImageRunner(std::string_view image, bool fails) : m_image(image), m_fails(fails) {}
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_dir, const std::function<bool()>&) override {
        if (program != "kdu_expand")
            Fail("decoding ran " + program);
        const auto parsed = codec::parse_expand_arguments(arguments);
        if (!parsed.options)
            Fail("decoding gave kdu_expand arguments it refuses: " + parsed.error);
        fs::path in = parsed.options->input_path;
        if (in.is_relative())
            in = fs::path(working_dir) / in;
        // Like the real decoder: nothing without a codestream, and no image beyond memory (a forged
        // header can promise any size; kdu_expand fails allocating it).
        const auto image = read_codestream_info(in.string());
        if (m_fails || !image || std::uint64_t{image->width} * image->height > (std::uint64_t{1} << 24))
            return fuzz::Result(true, 1);
        fs::path out = parsed.options->output_path;
        if (out.is_relative())
            out = fs::path(working_dir) / out;
        std::ofstream(out, std::ios::binary)
            .write(m_image.data(), static_cast<std::streamsize>(m_image.size()));
        return fuzz::Result(true, 0);
    }

  private:
    std::string_view m_image;
    bool m_fails;
};

const fs::path& OutputFolder() {
    return fuzz::ScratchFolder("kelpie-fuzz-decode-XXXXXX");
}

std::vector<fs::path> Entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    return out;
}

void CheckOutput(const fs::path& path) {
    CSegyFileIn in;
    if (!in.Open(path.string()))
        Fail("decoding reported success for an unreadable SEG-Y file");
    CSegyTrace trace;
    in.Read(trace, 0);
    if (in.m_bAtEnd)
        Fail("decoding reported success for a SEG-Y file without traces");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::DecodeInput input = fuzz::SplitDecodeInput(data, size);
    // The JP2 file: the given boxes, then the document in an "sxml" box, gzip-compressed unless bit 3.
    std::string file(input.jp2);
    const bool plain = (input.mode & 8) != 0;
    std::vector<std::uint8_t> contents(input.document.begin(), input.document.end());
    if (!plain) {
        auto packed = gzip_compress(input.document);
        if (!packed)
            return 0;
        contents = std::move(*packed);
    }
    std::ostringstream box;
    JPEG2000_Manage::Write_Box_Header_to_MemoryStream("sxml", box, contents);
    box.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    file += box.str();
    const fuzz::MemoryFile jp2(file);
    if (!jp2.ok())
        return 0;

    const fs::path& dir = OutputFolder();
    ImageRunner runner(input.raw, (input.mode & 0x30) == 0x30);
    ConversionEngine engine;
    engine.runner = &runner;
    engine.settings.reverse_amplitudes = (input.mode & 4) != 0;
    bool ok = false;
    fs::path expected;
    switch (input.mode & 3) {
    case 0: // the whole file, as a batch
        ok = engine.Convert_Chosen_JP2_to_SEGY({jp2.path()}, dir.string()) == 0;
        expected = dir / (fs::path(jp2.path()).stem().string() + "_jp2.sgy");
        break;
    case 1: // a range of traces
        engine.settings.selection.time_window_mode = false;
        engine.settings.selection.start_trace = (input.mode >> 4) & 3;
        engine.settings.selection.end_trace = engine.settings.selection.start_trace + (input.mode >> 6) * 5;
        [[fallthrough]];
    default: // the file's own time window, when it has one: held whole (as the window holds it), or read
             // only for the section's traces by an engine that holds no document (as the command line)
        if ((input.mode & 3) >= 2) {
            ConversionEngine probe;
            ConversionEngine& reader = (input.mode & 3) == 2 ? engine : probe;
            if (!reader.UpdateDateTime(jp2.path()))
                break;
            engine.settings.selection = reader.settings.selection;
        }
        expected =
            dir / (fs::path(jp2.path()).stem().string() + partial_section_suffix(engine.settings.selection));
        ok = engine.convert_jp2_to_sgy(jp2.path(), expected.string());
        break;
    }
    const std::vector<fs::path> left = Entries(dir);
    if (ok) {
        CheckOutput(expected);
        if (left.size() != 1)
            Fail("decoding left more than its output behind");
    } else if (!left.empty()) {
        Fail("a failed decode left " + left.front().filename().string() + " behind");
    }
    for (const fs::path& p : left)
        fs::remove_all(p);
    return 0;
}
