// The codec's raw-image reader. The first bytes give the layout (rows, columns, precision, sign, byte
// order, quarter turns, shift; or rows to fit the file); the rest is the file. What reads without a shift
// must write back, turned the other way, to the very same bytes.
#include "codec/raw_image.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelpie;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Consumer c(data, size);
    codec::raw_layout layout;
    layout.rows = 1 + c.byte() % 64;
    layout.cols = 1 + c.byte() % 64;
    layout.precision = 1 + c.byte() % 32;
    const std::uint8_t flags = c.byte();
    layout.is_signed = (flags & 1) != 0;
    layout.big_endian = (flags & 2) != 0;
    const int turns = (flags >> 2) & 3;
    const int shift = c.byte() % layout.precision;
    std::string_view bytes = c.rest();
    // Mostly a file of the right size, so the time goes into the samples; else the size check.
    if (flags & 16) {
        const std::int64_t row = layout.cols * layout.bytes_per_sample();
        layout.rows = std::max<std::int64_t>(
            1, std::min<std::int64_t>(64, static_cast<std::int64_t>(bytes.size()) / row));
        bytes = bytes.substr(0, static_cast<std::size_t>(layout.file_size()));
    }
    const fuzz::MemoryFile file(bytes);
    if (!file.ok())
        return 0;

    std::int64_t height = 0, width = 0;
    codec::rotated_size(layout.rows, layout.cols, turns, height, width);
    std::vector<std::int32_t> samples(static_cast<std::size_t>(height * width));
    const codec::plane dest{samples.data(), width, height};
    if (!codec::read_raw_image(file.path(), layout, turns, dest, shift, 1) || shift != 0)
        return 0;

    // Back to the file's layout: the remaining quarter turns.
    std::vector<char> out(bytes.size() + 1);
    std::FILE* f = fmemopen(out.data(), out.size(), "w");
    if (!f)
        return 0;
    const codec::status st = codec::write_raw_image(f, "round trip", layout, (4 - turns) % 4, dest, 1);
    std::fclose(f);
    if (!st || std::memcmp(out.data(), bytes.data(), bytes.size()) != 0) {
        std::fprintf(stderr, "a raw image read does not write back to the same bytes: %s\n",
                     st.message().c_str());
        std::abort();
    }
    return 0;
}
