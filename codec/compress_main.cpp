// kdu_compress: encodes a raw image as a JP2 file (see codec/compress.h).
#include <iostream>
#include <string>
#include <vector>

#include "codec/compress.h"

int main(int argc, char** argv) {
    namespace codec = kelpie::codec;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = codec::parse_compress_arguments(args);
    if (!parsed.options) {
        std::cerr << "kdu_compress: " << parsed.error << "\n(kdu_compress -h lists the options)\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << codec::compress_usage();
        return 0;
    }
    const auto warn = [](std::string_view text) { std::cerr << "kdu_compress: warning: " << text << '\n'; };
    // One line per tile, which the conversions read to move their progress bars.
    const auto progress = [](std::int64_t done, std::int64_t total) {
        std::cerr << "kdu_compress: tile " << done << " of " << total << " done" << std::endl;
    };
    if (const auto st = codec::compress(*parsed.options, warn, progress); !st) {
        std::cerr << "kdu_compress: " << st.message() << '\n';
        return 1;
    }
    return 0;
}
