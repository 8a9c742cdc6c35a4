// What encoding and decoding share: the observer and runner in use, working folders, codec runs, and the
// outputs a conversion claims and publishes.
#include "jp2/sha256.h"
#include "pipelines/ConversionEngine.h"

#include <filesystem>

namespace kelpie {

namespace fs = std::filesystem;

// Without an observer, the member m_quiet answers, so callers always get a valid reference.
EngineObserver& ConversionEngine::obs() {
    return observer ? *observer : m_quiet;
}

// Without an injected runner, the member m_defaultRunner is used.
ProcessRunner& ConversionEngine::run() {
    return runner ? *runner : m_defaultRunner;
}

ScopedFolder ConversionEngine::make_work_dir(const std::string& output_dir) {
    return make_work_folder(output_dir);
}

// The first pass rejects an output that is the input itself; when `equivalent` fails, for example
// because the output does not exist yet, it counts as different. Each output's current identity is
// recorded under its absolute, normalized path before any claim in the run is made, so those
// records stay even when a later check rejects the file.
bool ConversionEngine::claim_outputs(const std::vector<fs::path>& outputs, const std::string& input) {
    for (const fs::path& out : outputs) {
        std::error_code ec;
        if (fs::equivalent(out, input, ec)) {
            obs().on_error(input, "not converted: its output " + out.string() + " is the input itself");
            return false;
        }
        // Publishing later replaces only what the name holds now.
        m_claimed[fs::absolute(out, ec).lexically_normal().string()] = identity_of(out);
    }
    if (!claims)
        return true; // a single conversion outside any run
    for (const fs::path& out : outputs) {
        // `taken` means another input of this run claims the same output, which is an error.
        // `exists` is the no-clobber case, which is a note and sets the file's outcome to skipped.
        const OutputClaims::Result r = claims->claim(out, input);
        if (r.kind == OutputClaims::Result::taken) {
            obs().on_error(input, "not converted: its output " + out.string() + " is written by " +
                                      r.other_input + " in this run");
            return false;
        }
        if (r.kind == OutputClaims::Result::exists) {
            m_lastSkipReason = "skipped: " + out.string() + " exists (no-clobber)";
            obs().on_note(input, m_lastSkipReason);
            m_lastOutcome = FileOutcome::skipped;
            return false;
        }
    }
    return true;
}

ProcessResult ConversionEngine::run_codec(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const std::string& working_dir,
                                          const std::function<void(std::int64_t, std::int64_t)>& progress) {
    ProcessRunner& r = run();
    // The callback captures `program` and `progress` by reference. It is cleared after run
    // returns, so it never outlives them. Tile progress lines go to `progress`; all other lines go
    // to the observer, prefixed with the program's name.
    r.on_output_line = [this, &program, &progress](const std::string& line) {
        std::int64_t done = 0, total = 0;
        if (!parse_tile_progress(line, done, total))
            obs().on_tool_output(m_currentFile, program + ": " + line);
        else if (progress)
            progress(done, total);
    };
    ProcessResult pr =
        r.run(program, arguments, working_dir, [this] { return cancel_requested() || m_abortCodec; });
    r.on_output_line = nullptr;
    return pr;
}

std::optional<file_identity> ConversionEngine::claimed_state(const fs::path& output) const {
    std::error_code ec;
    const auto it = m_claimed.find(fs::absolute(output, ec).lexically_normal().string());
    // The identity recorded by claim_outputs is used; an output never claimed falls back to its
    // present identity.
    return it != m_claimed.end() ? it->second : identity_of(output);
}

bool ConversionEngine::digest_output(const fs::path& finished) {
    std::error_code ec;
    m_lastOutputDigest = sha256_of_file(finished.string()).value();
    m_lastOutputBytes = static_cast<std::int64_t>(fs::file_size(finished, ec));
    // Succeeds only when both a digest and the file size were obtained.
    return m_lastOutputDigest && !ec;
}

bool ConversionEngine::publish_one(const std::string& file, const fs::path& from, const fs::path& to,
                                   bool main_output) {
    // Only the main output is digested, and it is read from `from` before publishing moves it.
    if (main_output && digest_outputs) {
        if (!digest_output(from)) {
            obs().on_error(file, "cannot be read back to take its digest");
            return false;
        }
    }
    // publish_files receives the state the target held at claim time. On failure the digest is
    // cleared so no digest is reported for an unpublished file.
    if (const status published = publish_files({{from, to, claimed_state(to)}}); !published) {
        obs().on_error(file, published.message());
        m_lastOutputDigest.reset();
        return false;
    }
    return true;
}

} // namespace kelpie
