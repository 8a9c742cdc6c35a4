// kdu_expand: decodes a JP2 file to a raw image or a greyscale bitmap (see codec/expand.h).
#include <iostream>
#include <string>
#include <vector>

#include "codec/expand.h"

int main(int argc, char** argv) {
    namespace codec = kelpie::codec;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = codec::parse_expand_arguments(args);
    if (!parsed.options) {
        std::cerr << "kdu_expand: " << parsed.error << "\n(kdu_expand -h lists the options)\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << codec::expand_usage();
        return 0;
    }
    const auto warn = [](std::string_view text) { std::cerr << "kdu_expand: warning: " << text << '\n'; };
    // One line per tile, which the conversions read to move their progress bars.
    const auto progress = [](std::int64_t done, std::int64_t total) {
        std::cerr << "kdu_expand: tile " << done << " of " << total << " done" << std::endl;
    };
    if (const auto st = codec::expand(*parsed.options, warn, progress); !st) {
        std::cerr << "kdu_expand: " << st.message() << '\n';
        return 1;
    }
    return 0;
}
