#include "codec/tile_subset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelpie::codec {

// A file seen through a list of pieces: byte ranges of the real file and short runs held in memory.
class spliced_file {
  public:
    explicit spliced_file(std::FILE* file) : file_(file, &std::fclose) {}
    std::FILE* handle() const { return file_.get(); }

    void add_range(std::int64_t offset, std::int64_t length) {
        if (length > 0)
            add({size_, offset, length, {}});
    }
    void add_bytes(std::vector<unsigned char> bytes) {
        const auto length = static_cast<std::int64_t>(bytes.size());
        if (length > 0)
            add({size_, 0, length, std::move(bytes)});
    }
    std::int64_t size() const { return size_; }

    // Up to `n` bytes from `position` on; how many came, 0 at the end, -1 when the file fails.
    std::int64_t read(unsigned char* out, std::int64_t n) {
        std::int64_t done = 0;
        while (done < n && position < size_) {
            const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), position,
                                             [](std::int64_t at, const piece& p) { return at < p.start; });
            const piece& p = *(it - 1);
            const std::int64_t within = position - p.start;
            const std::int64_t take = std::min(n - done, p.length - within);
            if (!p.bytes.empty()) {
                std::memcpy(out + done, p.bytes.data() + within, static_cast<std::size_t>(take));
            } else if (fseeko(file_.get(), p.offset + within, SEEK_SET) != 0 ||
                       std::fread(out + done, 1, static_cast<std::size_t>(take), file_.get()) !=
                           static_cast<std::size_t>(take)) {
                return -1;
            }
            done += take;
            position += take;
        }
        return done;
    }

    std::int64_t position = 0;

  private:
    struct piece {
        std::int64_t start;  // in the spliced file
        std::int64_t offset; // in the real file, when not held in `bytes`
        std::int64_t length;
        std::vector<unsigned char> bytes;
    };
    void add(piece p) {
        size_ += p.length;
        pieces_.push_back(std::move(p));
    }

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
    std::vector<piece> pieces_;
    std::int64_t size_ = 0;
};

namespace {

constexpr unsigned marker_sot = 0xFF90, marker_eoc = 0xFFD9, marker_siz = 0xFF51, marker_soc = 0xFF4F,
                   marker_sod = 0xFF93;

// Markers the stand-in keeps as they are. Those that describe every tile-part in order (TLM, PLM, PPM) are
// not among them: dropping tiles would break them. Nor is any marker the library does not know: it skips
// one by looking for a known marker two bytes at a time, so what it finds after it depends on where the
// following bytes lie, and the stand-in moves them.
bool kept_in_main_header(unsigned marker) {
    switch (marker) {
    case 0xFF50: // CAP
    case 0xFF52: // COD
    case 0xFF53: // COC
    case 0xFF59: // CPF
    case 0xFF5C: // QCD
    case 0xFF5D: // QCC
    case 0xFF5E: // RGN
    case 0xFF5F: // POC
    case 0xFF63: // CRG
    case 0xFF64: // COM
    case 0xFF74: // MCT
    case 0xFF75: // MCC
    case 0xFF77: // MCO
    case 0xFF78: // CBD
        return true;
    default:
        return false;
    }
}

bool kept_in_tile_part_header(unsigned marker) {
    switch (marker) {
    case 0xFF52: // COD
    case 0xFF53: // COC
    case 0xFF5C: // QCD
    case 0xFF5D: // QCC
    case 0xFF5E: // RGN
    case 0xFF5F: // POC
    case 0xFF58: // PLT
    case 0xFF61: // PPT
    case 0xFF64: // COM
        return true;
    default:
        return false;
    }
}

std::uint64_t big_endian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void put_big_endian(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v & 0xFF);
}

bool read_at(std::FILE* f, std::int64_t offset, unsigned char* out, std::size_t n) {
    return fseeko(f, offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

struct box {
    std::int64_t header = 8, length = 0;
    std::array<unsigned char, 4> type{};
    bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// The box at `pos`, which must end by `end`.
bool read_box(std::FILE* f, std::int64_t pos, std::int64_t end, box& b) {
    std::array<unsigned char, 16> h{};
    if (end - pos < 8 || !read_at(f, pos, h.data(), 8))
        return false;
    std::memcpy(b.type.data(), h.data() + 4, 4);
    const std::uint64_t length = big_endian(h.data(), 4);
    b.header = 8;
    if (length == 1) {
        if (end - pos < 16 || !read_at(f, pos + 8, h.data() + 8, 8))
            return false;
        b.header = 16;
        const std::uint64_t wide = big_endian(h.data() + 8, 8);
        if (wide > static_cast<std::uint64_t>(end - pos))
            return false;
        b.length = static_cast<std::int64_t>(wide);
    } else {
        b.length = length == 0 ? end - pos : static_cast<std::int64_t>(length);
    }
    return b.length >= b.header && b.length <= end - pos;
}

// Where the JP2 file's codestream lies, where its box starts, and where the image header's height and
// width are.
struct jp2_layout {
    std::int64_t box_start = -1, start = -1, end = -1, ihdr = -1;
};

bool find_codestream(std::FILE* f, std::int64_t size, jp2_layout& out) {
    for (std::int64_t pos = 0; pos < size;) {
        box b;
        if (!read_box(f, pos, size, b))
            return false;
        if (b.is("jp2h")) {
            for (std::int64_t child = pos + b.header; child < pos + b.length;) {
                box c;
                if (!read_box(f, child, pos + b.length, c))
                    return false;
                if (c.is("ihdr") && c.length >= c.header + 14)
                    out.ihdr = child + c.header;
                child += c.length;
            }
        } else if (b.is("jp2c")) {
            if (out.ihdr < 0)
                return false;
            out.box_start = pos;
            out.start = pos + b.header;
            out.end = pos + b.length;
            return true;
        }
        pos += b.length;
    }
    return false;
}

struct tile_part {
    std::int64_t offset, length;
    unsigned index;
};

// The tile-part's header, from its SOT to its SOD, holds only markers the stand-in keeps, within its length.
bool plain_tile_part(std::FILE* f, const tile_part& p) {
    const std::int64_t end = p.offset + p.length;
    for (std::int64_t pos = p.offset + 12;;) {
        std::array<unsigned char, 4> m{};
        if (end - pos < 2 || !read_at(f, pos, m.data(), 2))
            return false;
        const auto marker = static_cast<unsigned>(big_endian(m.data(), 2));
        if (marker == marker_sod)
            return true;
        if (end - pos < 4 || !read_at(f, pos, m.data(), m.size()) || !kept_in_tile_part_header(marker))
            return false;
        const auto length = static_cast<std::int64_t>(big_endian(m.data() + 2, 2));
        if (length < 2)
            return false;
        pos += 2 + length;
    }
}

// The image and tile grid from SIZ, on the reference grid.
struct grid {
    std::int64_t x1, y1, x0, y0, tile_w, tile_h, tile_x0, tile_y0;
    std::int64_t across() const { return (x1 - tile_x0 + tile_w - 1) / tile_w; }
    std::int64_t down() const { return (y1 - tile_y0 + tile_h - 1) / tile_h; }
    bool valid() const {
        return tile_w > 0 && tile_h > 0 && tile_x0 <= x0 && tile_y0 <= y0 && x0 < x1 && y0 < y1 &&
               tile_x0 + tile_w > x0 && tile_y0 + tile_h > y0 && across() <= 65535 && down() <= 65535 &&
               across() * down() <= 65535; // each count first: their product can pass 64 bits
    }
};

} // namespace

tile_subset::tile_subset(token) {}
tile_subset::~tile_subset() = default;

std::unique_ptr<tile_subset> tile_subset::open(const std::string& path, codestream_format format,
                                               const area_choice& choose) {
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (!raw)
        return nullptr;
    auto file = std::make_unique<spliced_file>(raw);
    std::FILE* f = file->handle();
    if (fseeko(f, 0, SEEK_END) != 0)
        return nullptr;
    const std::int64_t size = ftello(f);
    jp2_layout jp2;
    if (format == codestream_format::jp2) {
        if (!find_codestream(f, size, jp2))
            return nullptr;
    } else {
        jp2.start = 0;
        jp2.end = size;
    }

    // The main header: SOC, SIZ (whose image and tile origins are rewritten), then markers up to the
    // first tile-part.
    std::array<unsigned char, 6> head{};
    if (!read_at(f, jp2.start, head.data(), head.size()) || big_endian(head.data(), 2) != marker_soc ||
        big_endian(head.data() + 2, 2) != marker_siz)
        return nullptr;
    const auto siz_length = static_cast<std::int64_t>(big_endian(head.data() + 4, 2));
    const std::int64_t after_siz = jp2.start + 4 + siz_length;
    if (siz_length < 41 || after_siz > jp2.end)
        return nullptr;
    std::vector<unsigned char> siz(static_cast<std::size_t>(2 + siz_length));
    if (!read_at(f, jp2.start + 2, siz.data(), siz.size()))
        return nullptr;
    // One component on the full grid, as archives have: with subsampling, a component's samples would
    // not keep their places when the image origin moves.
    if (big_endian(siz.data() + 38, 2) != 1 || siz[41] != 1 || siz[42] != 1)
        return nullptr;
    const auto field = [&](int at) { return static_cast<std::int64_t>(big_endian(siz.data() + at, 4)); };
    const grid g{field(6), field(10), field(14), field(18), field(22), field(26), field(30), field(34)};
    if (!g.valid())
        return nullptr;
    std::int64_t first_tile_part = after_siz;
    for (;;) {
        std::array<unsigned char, 4> m{};
        if (jp2.end - first_tile_part < 4 || !read_at(f, first_tile_part, m.data(), m.size()))
            return nullptr;
        const auto marker = static_cast<unsigned>(big_endian(m.data(), 2));
        if (marker == marker_sot)
            break;
        const auto length = static_cast<std::int64_t>(big_endian(m.data() + 2, 2));
        if (length < 2 || !kept_in_main_header(marker))
            return nullptr;
        first_tile_part += 2 + length;
    }

    // Every tile-part's place, from the lengths in their SOT markers, up to EOC at the codestream's end.
    const std::int64_t tiles = g.across() * g.down();
    std::vector<tile_part> parts;
    for (std::int64_t pos = first_tile_part;;) {
        std::array<unsigned char, 12> sot{};
        if (jp2.end - pos < 2 || !read_at(f, pos, sot.data(), 2))
            return nullptr;
        const auto marker = static_cast<unsigned>(big_endian(sot.data(), 2));
        if (marker == marker_eoc && pos + 2 == jp2.end)
            break;
        if (marker != marker_sot || jp2.end - pos < 12 || !read_at(f, pos, sot.data(), sot.size()))
            return nullptr;
        const auto index = static_cast<std::int64_t>(big_endian(sot.data() + 4, 2));
        const auto length = static_cast<std::int64_t>(big_endian(sot.data() + 6, 4));
        if (big_endian(sot.data() + 2, 2) != 10 || index >= tiles || length < 14 ||
            length > jp2.end - 2 - pos)
            return nullptr;
        parts.push_back({pos, length, static_cast<unsigned>(index)});
        pos += length;
    }

    // The tiles the region meets.
    const rect r = choose(g.x1 - g.x0, g.y1 - g.y0);
    if (r.x0 < 0 || r.y0 < 0 || r.width <= 0 || r.height <= 0 || r.x0 + r.width > g.x1 - g.x0 ||
        r.y0 + r.height > g.y1 - g.y0)
        return nullptr;
    const std::int64_t ax0 = g.x0 + r.x0, ay0 = g.y0 + r.y0;
    const std::int64_t first_x = (ax0 - g.tile_x0) / g.tile_w, first_y = (ay0 - g.tile_y0) / g.tile_h;
    const std::int64_t end_x = (ax0 + r.width - 1 - g.tile_x0) / g.tile_w + 1;
    const std::int64_t end_y = (ay0 + r.height - 1 - g.tile_y0) / g.tile_h + 1;
    if (first_x == 0 && first_y == 0 && end_x == g.across() && end_y == g.down())
        return nullptr;

    // The stand-in codestream: its image and tile grid begin at the first tile kept.
    grid kept = g;
    kept.tile_x0 = g.tile_x0 + first_x * g.tile_w;
    kept.tile_y0 = g.tile_y0 + first_y * g.tile_h;
    kept.x0 = std::max(g.x0, kept.tile_x0);
    kept.y0 = std::max(g.y0, kept.tile_y0);
    kept.x1 = std::min(g.x1, g.tile_x0 + end_x * g.tile_w);
    kept.y1 = std::min(g.y1, g.tile_y0 + end_y * g.tile_h);
    put_big_endian(siz.data() + 6, static_cast<std::uint64_t>(kept.x1), 4);
    put_big_endian(siz.data() + 10, static_cast<std::uint64_t>(kept.y1), 4);
    put_big_endian(siz.data() + 14, static_cast<std::uint64_t>(kept.x0), 4);
    put_big_endian(siz.data() + 18, static_cast<std::uint64_t>(kept.y0), 4);
    put_big_endian(siz.data() + 30, static_cast<std::uint64_t>(kept.tile_x0), 4);
    put_big_endian(siz.data() + 34, static_cast<std::uint64_t>(kept.tile_y0), 4);

    std::vector<unsigned char> start = {0xFF, 0x4F};
    start.insert(start.end(), siz.begin(), siz.end());
    std::int64_t codestream_length =
        static_cast<std::int64_t>(start.size()) + (first_tile_part - after_siz) + 2;
    std::vector<tile_part> chosen;
    for (const tile_part& p : parts) {
        const std::int64_t x = p.index % g.across(), y = p.index / g.across();
        if (x < first_x || x >= end_x || y < first_y || y >= end_y)
            continue;
        if (!plain_tile_part(f, p))
            return nullptr;
        chosen.push_back(
            {p.offset, p.length, static_cast<unsigned>((y - first_y) * (end_x - first_x) + x - first_x)});
        codestream_length += p.length;
    }

    if (format == codestream_format::jp2) {
        // The boxes before the codestream as they are, but for the image size in the image header.
        std::vector<unsigned char> size_fields(8);
        put_big_endian(size_fields.data(), static_cast<std::uint64_t>(kept.y1 - kept.y0), 4);
        put_big_endian(size_fields.data() + 4, static_cast<std::uint64_t>(kept.x1 - kept.x0), 4);
        file->add_range(0, jp2.ihdr);
        file->add_bytes(std::move(size_fields));
        file->add_range(jp2.ihdr + 8, jp2.box_start - jp2.ihdr - 8);
        std::vector<unsigned char> box_header(8);
        if (codestream_length + 8 <= INT64_C(0xFFFFFFFF)) {
            put_big_endian(box_header.data(), static_cast<std::uint64_t>(codestream_length + 8), 4);
        } else {
            box_header.resize(16);
            put_big_endian(box_header.data(), 1, 4);
            put_big_endian(box_header.data() + 8, static_cast<std::uint64_t>(codestream_length + 16), 8);
        }
        std::memcpy(box_header.data() + 4, "jp2c", 4);
        file->add_bytes(std::move(box_header));
    }
    file->add_bytes(std::move(start));
    file->add_range(after_siz, first_tile_part - after_siz);
    for (const tile_part& p : chosen) {
        std::vector<unsigned char> sot(12);
        if (!read_at(f, p.offset, sot.data(), sot.size()))
            return nullptr;
        put_big_endian(sot.data() + 4, p.index, 2);
        file->add_bytes(std::move(sot));
        file->add_range(p.offset + 12, p.length - 12);
    }
    file->add_bytes({0xFF, 0xD9});

    auto subset = std::make_unique<tile_subset>(token{});
    subset->area_ = {ax0 - kept.x0, ay0 - kept.y0, r.width, r.height};
    subset->stream_.reset(opj_stream_create(1 << 20, OPJ_TRUE));
    if (!subset->stream_)
        return nullptr;
    opj_stream_t* s = subset->stream_.get();
    opj_stream_set_user_data(s, file.get(), nullptr);
    opj_stream_set_user_data_length(s, static_cast<OPJ_UINT64>(file->size()));
    opj_stream_set_read_function(s, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        const std::int64_t got = static_cast<spliced_file*>(user)->read(static_cast<unsigned char*>(buffer),
                                                                        static_cast<std::int64_t>(n));
        return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
    });
    opj_stream_set_skip_function(s, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* t = static_cast<spliced_file*>(user);
        const std::int64_t from = t->position;
        t->position = std::clamp<std::int64_t>(from + n, 0, t->size());
        return t->position - from;
    });
    opj_stream_set_seek_function(s, [](OPJ_OFF_T pos, void* user) -> OPJ_BOOL {
        auto* t = static_cast<spliced_file*>(user);
        if (pos < 0 || pos > t->size())
            return OPJ_FALSE;
        t->position = pos;
        return OPJ_TRUE;
    });
    subset->file_ = std::move(file);
    return subset;
}

} // namespace kelpie::codec
