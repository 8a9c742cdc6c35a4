#include "jp2/codestream_info.h"

#include "jp2/JPEG2000_Manage.h"
#include "jp2/big_endian.h"
#include "jp2/stream_util.h"

#include <array>
#include <fstream>

namespace kelpie {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// SOC, then SIZ with at least one component: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz,
// then Ssiz XRsiz YRsiz per component.
constexpr std::int64_t kSizBytes = 2 + 2 + 2 + 2 + 8 * 4 + 2 + 3;

} // namespace

std::optional<codestream_info> read_codestream_info(std::istream& stream) {
    JPEG2000_Manage walker;
    if (!io::seek(stream, 0))
        return std::nullopt;
    bool first = true;
    for (;;) {
        const std::int64_t start = io::position(stream);
        const auto label = walker.get_next_box_header(stream);
        if (!label)
            return std::nullopt;
        // Only a file that starts with the signature box is a JP2 file.
        if (first && *label != "jP  ")
            return std::nullopt;
        first = false;
        if (*label != "jp2c") {
            if (!walker.skip_box_contents(stream))
                return std::nullopt;
            continue;
        }
        // A codestream box cut off by the end of the file is no codestream: its header may still read, but
        // the image it promises is not all there.
        if (walker.box_length > io::length(stream) - start)
            return std::nullopt;
        codestream_info info;
        const std::int64_t header = walker.xl_box ? 16 : 8;
        info.position = start + header;
        info.length = walker.box_length - header;
        std::array<std::uint8_t, kSizBytes> m{};
        if (info.length < kSizBytes || !io::read_exact(stream, m.data(), kSizBytes))
            return std::nullopt;
        if (read_u16(&m[0]) != 0xFF4F || read_u16(&m[2]) != 0xFF51)
            return std::nullopt;
        const std::uint32_t xsiz = be::read_u32(&m[8]), ysiz = be::read_u32(&m[12]);
        const std::uint32_t xosiz = be::read_u32(&m[16]), yosiz = be::read_u32(&m[20]);
        const std::uint16_t csiz = read_u16(&m[40]);
        if (xsiz <= xosiz || ysiz <= yosiz || csiz == 0 || read_u16(&m[4]) < 38 + 3 * csiz)
            return std::nullopt;
        info.width = xsiz - xosiz;
        info.height = ysiz - yosiz;
        info.components = csiz;
        // Columns of one tile when tiles span the whole height from the grid's origin, as ours do.
        const std::uint32_t xtsiz = be::read_u32(&m[24]), ytsiz = be::read_u32(&m[28]);
        const std::uint32_t xtosiz = be::read_u32(&m[32]), ytosiz = be::read_u32(&m[36]);
        if (xosiz == 0 && yosiz == 0 && xtosiz == 0 && ytosiz == 0 && xtsiz > 0 && ytsiz >= ysiz)
            info.tile_columns = xtsiz;
        info.precision = (m[42] & 0x7F) + 1;
        info.is_signed = (m[42] & 0x80) != 0;
        return info;
    }
}

std::optional<codestream_info> read_codestream_info(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return read_codestream_info(in);
}

} // namespace kelpie
