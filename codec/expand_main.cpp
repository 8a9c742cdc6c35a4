// kdu_expand: decodes a JP2 file to a raw image or a greyscale bitmap (see codec/expand.h).
#include "codec/expand.h"
#include "codec/program_main.h"

int main(int argc, char** argv) {
    namespace codec = kelpie::codec;
    return codec::program_main("kdu_expand", argc, argv, codec::parse_expand_arguments, codec::expand_usage,
                               [](const auto& options, const auto& warn, const auto& progress) {
                                   return codec::expand(options, warn, progress);
                               });
}
