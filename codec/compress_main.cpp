// kdu_compress: encodes a raw image as a JP2 file (see codec/compress.h).
#include "codec/compress.h"
#include "codec/program_main.h"

int main(int argc, char** argv) {
    namespace codec = kelpie::codec;
    return codec::program_main("kdu_compress", argc, argv, codec::parse_compress_arguments,
                               codec::compress_usage,
                               [](const auto& options, const auto& warn, const auto& progress) {
                                   return codec::compress(options, warn, progress);
                               });
}
