// The shared shell of the two codec programs: options, help, version, and every failure as a message and
// an exit status (1 for the work, 2 for the command line), never an abort.
#pragma once

#include <exception>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openjpeg.h>

namespace kelpie::codec {

template <class Parse, class Run>
int program_main(std::string_view name, int argc, char** argv, Parse parse, std::string (*usage)(), Run run) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-version")) {
        std::cout << name << " (Kelpie " << KELPIE_VERSION << ", OpenJPEG " << opj_version() << ")\n";
        return 0;
    }
    try {
        const auto parsed = parse(std::span<const std::string>(args));
        if (!parsed.options) {
            std::cerr << name << ": " << parsed.error << "\n(" << name << " -h lists the options)\n";
            return 2;
        }
        if (parsed.options->help) {
            std::cout << usage();
            return 0;
        }
        const auto warn = [name](std::string_view text) {
            std::cerr << name << ": warning: " << text << '\n';
        };
        // One line per tile, which the conversions read to move their progress bars.
        const auto progress = [name](std::int64_t done, std::int64_t total) {
            std::cerr << name << ": tile " << done << " of " << total << " done" << std::endl;
        };
        if (const auto st = run(*parsed.options, warn, progress); !st) {
            std::cerr << name << ": " << st.message() << '\n';
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::cerr << name << ": not enough memory for this image\n";
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << '\n';
    }
    return 1;
}

} // namespace kelpie::codec
