// Runs the codec programs' work in this process: the same option parsing and coding as kdu_compress
// and kdu_expand, with relative paths taken in the working folder as the programs would.
#pragma once

#include "codec/compress.h"
#include "codec/expand.h"
#include "pipelines/engine_support.h"

#include <filesystem>

namespace kelpie::fuzz {

// How a stand-in for a codec program ended.
inline ProcessResult Result(bool started, int exit_code, std::string error = {}) {
    ProcessResult r;
    r.started = started;
    r.exit_code = exit_code;
    r.error = std::move(error);
    return r;
}

class InProcessCodec : public ProcessRunner {
  public:
    ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::string& working_dir, const std::function<bool()>&) override {
        auto in_folder = [&](std::string& path) {
            if (!path.empty() && std::filesystem::path(path).is_relative())
                path = (std::filesystem::path(working_dir) / path).string();
        };
        // Either program: its options, paths in the working folder, one thread.
        auto code = [&](auto parsed, auto coder) {
            if (!parsed.options)
                return false;
            in_folder(parsed.options->input_path);
            in_folder(parsed.options->output_path);
            parsed.options->threads = 1;
            return static_cast<bool>(coder(*parsed.options));
        };
        bool ok = false;
        if (program == "kdu_compress")
            ok =
                code(codec::parse_compress_arguments(args), [](const auto& o) { return codec::compress(o); });
        else if (program == "kdu_expand")
            ok = code(codec::parse_expand_arguments(args), [](const auto& o) { return codec::expand(o); });
        else
            return Result(false, -1, program + ": no such program");
        return Result(true, ok ? 0 : 1);
    }
};

} // namespace kelpie::fuzz
