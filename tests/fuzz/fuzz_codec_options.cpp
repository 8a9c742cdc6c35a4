// The codec programs' command lines: an argument string split as the engine quotes it, parsed by
// kdu_compress's or kdu_expand's parser (the first byte chooses), then planned as kdu_compress would.
#include "codec/compress.h"
#include "codec/options.h"
#include "pipelines/engine_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelpie;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string arguments(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> args = split_arguments(arguments);
    if (data[0] & 1) {
        const auto parsed = codec::parse_expand_arguments(args);
        if (parsed.options.has_value() == !parsed.error.empty())
            std::abort();
        if (parsed.options)
            (void)codec::file_extension(parsed.options->output_path);
        return 0;
    }
    const auto parsed = codec::parse_compress_arguments(args);
    if (parsed.options.has_value() == !parsed.error.empty()) {
        std::fprintf(stderr, "a parse must give options or an error, not both or neither\n");
        std::abort();
    }
    if (!parsed.options || parsed.options->help)
        return 0;
    const codec::compress_options& o = *parsed.options;
    // What the parser accepts, the coder must be able to plan: an image within the sample limit, the
    // layers' rates ascending.
    if (o.rows < 1 || o.cols < 1 || o.rows > codec::max_image_samples / o.cols) {
        std::fprintf(stderr, "accepted an image of %lld x %lld\n", static_cast<long long>(o.rows),
                     static_cast<long long>(o.cols));
        std::abort();
    }
    const codec::coding_plan plan = codec::plan_coding(o);
    if (plan.width * plan.height != o.rows * o.cols || plan.coded_precision < 1 ||
        plan.coded_precision > o.precision) {
        std::fprintf(stderr, "the plan does not fit the options\n");
        std::abort();
    }
    for (std::size_t i = 1; i < plan.layer_bpp.size(); ++i)
        if (plan.layer_bpp[i] != 0.0 && plan.layer_bpp[i] < plan.layer_bpp[i - 1]) { // 0: unbounded
            std::fprintf(stderr, "layer rates descend\n");
            std::abort();
        }
    return 0;
}
