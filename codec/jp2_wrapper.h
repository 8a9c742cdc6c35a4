#pragma once
// The JP2 boxes around one raw codestream: signature, file type, a header with the image header
// and a greyscale colour specification, then the contiguous codestream box. The codestream is
// streamed in place and its box length filled in afterwards.

#include <cstdint>
#include <cstdio>

#include "codec/status.h"

namespace kelpie::codec {

struct jp2_image_info {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int precision = 8; // 1..38
    bool is_signed = false;
};

// Bytes in front of the codestream: 85, or 93 with an extended-length codestream box.
inline constexpr std::int64_t jp2_overhead(bool extended_length) {
    return extended_length ? 93 : 85;
}

// Writes the boxes up to the codestream box header at the current position (the file start);
// the codestream goes at the returned offset.
status begin_jp2(std::FILE* file, const jp2_image_info& info, bool extended_length,
                 std::int64_t& codestream_offset);

// Fills in the codestream box length once `codestream_length` bytes follow its header.
status end_jp2(std::FILE* file, std::int64_t codestream_offset, std::int64_t codestream_length,
               bool extended_length);

// Rewrites the sample precision and signedness in the codestream's SIZ marker (one component).
status set_codestream_precision(std::FILE* file, std::int64_t codestream_offset, int precision,
                                bool is_signed);

} // namespace kelpie::codec
