// kelpie-cli: the conversion engine from the command line, for batch archiving.
#include "cli_commands.h"
#include "cli_common.h"

#include "pipelines/engine_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

// Dispatches on the first argument: the general help, the version, or the command whose name
// matches exactly; anything else ends with the overview on stderr and status kUsage.
int main(int argc, char** argv) {
    using namespace kelpie::cli;
    const auto commands = all_commands();
    auto overview = [&](FILE* out) {
        std::fprintf(out,
                     "Usage: kelpie-cli COMMAND [OPTION]... [FILE]...\n"
                     "Archive SEG-Y files as JPEG 2000 images with their headers, and back.\n\nCommands:\n");
        for (const auto& c : commands)
            std::fprintf(out, "  %-8s %s\n", c->name(), c->summary());
        std::fprintf(out, "\n'kelpie-cli COMMAND --help' describes a command.\n");
    };
    // With no command at all, the overview goes to stderr with kUsage, because this is a usage
    // error and not a request for help.
    if (argc < 2) {
        overview(stderr);
        return kUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        overview(stdout);
        return kOk;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("kelpie-cli %s\n", KELPIE_VERSION);
        return kOk;
    }
    for (const auto& c : commands)
        if (c->name() == std::string(argv[1])) {
            // The command is handed only the words after its name.
            std::vector<std::string> args(argv + 2, argv + argc);
            // A help or version flag anywhere among the command's words wins over running it,
            // whatever else is given.
            if (std::find(args.begin(), args.end(), "--help") != args.end() ||
                std::find(args.begin(), args.end(), "-h") != args.end()) {
                std::fputs(c->usage().c_str(), stdout);
                return kOk;
            }
            if (std::find(args.begin(), args.end(), "--version") != args.end()) {
                std::printf("kelpie-cli %s\n", KELPIE_VERSION);
                return kOk;
            }
            // Catch order matters: bad_alloc derives from std::exception and must come first.
            // UsageError is a plain struct, so only its own handler catches it; the other failures
            // pass through final_status, which gives 128 plus the signal's number if an interrupt
            // came, else kFileFailed.
            try {
                return c->run(args);
            } catch (const UsageError& e) {
                std::fprintf(stderr, "kelpie-cli %s: %s\n%s", c->name(), e.text.c_str(), c->usage().c_str());
                return kUsage;
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "kelpie-cli %s: not enough memory\n", c->name());
                return final_status(kFileFailed);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kelpie-cli %s: %s\n", c->name(), e.what());
                return final_status(kFileFailed);
            }
        }
    // Reached only when no command's name matched argv[1].
    std::fprintf(stderr, "kelpie-cli: unknown command '%s'\n", argv[1]);
    overview(stderr);
    return kUsage;
}
