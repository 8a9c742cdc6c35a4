// `kelpie-cli verify` on arbitrary archive bytes, decoding in this process through the codec's own code.
// Whatever verify passes must hold what it recorded: a readable document, and the codestream its digest
// names; and no verification may leave its working folder behind.
#include "fuzz_support.h"
#include "inprocess_codec.h"
#include "jp2/codestream_info.h"
#include "jp2/sha256.h"
#include "pipelines/header_transcription.h"
#include "pipelines/verify.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

using fuzz::Fail;

// The in-process codec, refusing images beyond memory as the real decoder fails allocating them.
class BoundedCodec : public fuzz::InProcessCodec {
  public:
    ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_dir, const std::function<bool()>& cancelled) override {
        const auto image = read_codestream_info((fs::path(working_dir) / "input.jp2").string());
        if (!image || std::uint64_t{image->width} * image->height > (std::uint64_t{1} << 22))
            return fuzz::Result(true, 1);
        return InProcessCodec::run(program, arguments, working_dir, cancelled);
    }
};

const fs::path& WorkParent() {
    return fuzz::ScratchFolder("kelpie-fuzz-verify-XXXXXX");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile jp2(data, size);
    if (!jp2.ok())
        return 0;
    BoundedCodec codec;
    verify_options options;
    options.runner = &codec;
    const archive_verification v =
        verify_archive(jp2.path(), std::nullopt, WorkParent().string(), nullptr, options);
    if (!fs::is_empty(WorkParent()))
        Fail("verify left its working folder behind");
    if (v.passed != v.failures.empty())
        Fail("verify passed a file with failures, or failed one without");
    if (!v.passed)
        return 0;
    if (!v.decoded)
        Fail("verify passed a file it did not decode");
    const auto doc = extract_xml_header_class(jp2.path());
    const auto image = read_codestream_info(jp2.path());
    if (!doc || !doc->FileInfo || !image)
        Fail("verify passed a file without a readable document or codestream");
    const auto& fixity = doc->FileInfo->fixity;
    if (fixity && fixity->codestream_sha256 &&
        sha256_of_file(jp2.path(), image->position, image->length) != *fixity->codestream_sha256)
        Fail("verify passed a codestream that is not the one its digest names");
    return 0;
}
