/*
 * Converts between raw sample files and 32-bit sample planes, turning the image by clockwise
 * quarter turns on the way. Raw samples take 1 to 4 bytes, in either byte order, signed or
 * unsigned. raw_reader::read and raw_writer::write map the requested rectangle into the file's
 * rows and columns with turned_rect, then walk it in chunks of rows held in a region_pass.
 * transfer() moves a chunk between the file and one shared byte buffer, while for_each_part splits
 * the chunk among threads. On reading, each thread unpacks and scatters one block of rows at a
 * time; on writing, it gathers and packs. Samples are range-checked, and optionally shifted down,
 * only when reading.
 */
#include "codec/raw_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace kelpie::codec {
namespace {

// Assembles B bytes into the low bits of u. With B=2, the bytes 0x01 0x02 give 0x0102 (258)
// big-endian and 0x0201 (513) little-endian.
template <int B, bool BigEndian> std::uint32_t load(const unsigned char* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < B; ++i) {
        const int shift = BigEndian ? 8 * (B - 1 - i) : 8 * i;
        u |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return u;
}

// Writes the low B bytes of u and drops any higher bytes. A negative sample therefore keeps its
// two's-complement low bytes, which unpack sign-extends back.
template <int B, bool BigEndian> void store(unsigned char* p, std::uint32_t u) {
    for (int i = 0; i < B; ++i) {
        const int shift = BigEndian ? 8 * (B - 1 - i) : 8 * i;
        p[i] = static_cast<unsigned char>(u >> shift);
    }
}

// What happens to each sample after unpacking: the range it must lie in, and an optional
// rounding shift into a narrower range.
struct sample_rule {
    std::int64_t lo, hi;             // accepted range
    int shift;                       // 0: stored as read
    std::int64_t coded_lo, coded_hi; // range after the shift
};

// Unpacks n samples; returns the index of the first one outside the rule's range, or n.
template <int B, bool BigEndian, bool Shift>
std::size_t unpack(const unsigned char* in, std::int32_t* out, std::size_t n, bool is_signed,
                   const sample_rule& rule) {
    // For signed samples, the top stored bit is moved into bit 31 and shifted back arithmetically:
    // with B=2, 0xFFFE becomes 0xFFFE0000 and then -2.
    constexpr int unused = 32 - 8 * B;
    // half rounds the shift to nearest. It is computed only when Shift holds, because a shift of 0
    // would make it 1 << -1.
    const std::int64_t half = Shift ? std::int64_t{1} << (rule.shift - 1) : 0;
    for (std::size_t i = 0; i < n; ++i, in += B) {
        const std::uint32_t u = load<B, BigEndian>(in);
        std::int64_t v = is_signed
                             ? static_cast<std::int64_t>(static_cast<std::int32_t>(u << unused) >> unused)
                             : static_cast<std::int64_t>(u);
        // The check uses the declared precision, which can be narrower than B bytes. The samples
        // before index i have already been stored in out.
        if (v < rule.lo || v > rule.hi)
            return i;
        if constexpr (Shift)
            v = std::clamp((v + half) >> rule.shift, rule.coded_lo, rule.coded_hi);
        out[i] = static_cast<std::int32_t>(v);
    }
    return n;
}

template <int B, bool BigEndian> void pack(const std::int32_t* in, unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, out += B)
        store<B, BigEndian>(out, static_cast<std::uint32_t>(in[i]));
}

// Turns the run-time shift and byte order into one of four instantiations, so the per-sample loop
// carries no such branches.
template <int B>
std::size_t unpack_any(const raw_layout& layout, const unsigned char* in, std::int32_t* out, std::size_t n,
                       const sample_rule& rule) {
    const bool s = layout.is_signed;
    if (rule.shift > 0)
        return layout.big_endian ? unpack<B, true, true>(in, out, n, s, rule)
                                 : unpack<B, false, true>(in, out, n, s, rule);
    return layout.big_endian ? unpack<B, true, false>(in, out, n, s, rule)
                             : unpack<B, false, false>(in, out, n, s, rule);
}

std::size_t unpack_row(const raw_layout& layout, const unsigned char* in, std::int32_t* out, std::size_t n,
                       const sample_rule& rule) {
    // Any sample size other than 1 to 3 bytes takes the 4-byte path, here and in pack_row.
    switch (layout.bytes_per_sample()) {
    case 1:
        return unpack_any<1>(layout, in, out, n, rule);
    case 2:
        return unpack_any<2>(layout, in, out, n, rule);
    case 3:
        return unpack_any<3>(layout, in, out, n, rule);
    default:
        return unpack_any<4>(layout, in, out, n, rule);
    }
}

// Packing mirrors unpacking but checks nothing: each sample is cut down to its low bytes.
void pack_row(const raw_layout& layout, const std::int32_t* in, unsigned char* out, std::size_t n) {
    const bool be = layout.big_endian;
    switch (layout.bytes_per_sample()) {
    case 1:
        return be ? pack<1, true>(in, out, n) : pack<1, false>(in, out, n);
    case 2:
        return be ? pack<2, true>(in, out, n) : pack<2, false>(in, out, n);
    case 3:
        return be ? pack<3, true>(in, out, n) : pack<3, false>(in, out, n);
    default:
        return be ? pack<4, true>(in, out, n) : pack<4, false>(in, out, n);
    }
}

} // namespace

// Gives a count of quarter turns in [0, 3]. For example, -90 gives -1 and then 3, and 450 gives 1.
// Degrees that are not a multiple of 90 are first truncated toward zero.
int quarter_turns(int degrees) {
    return ((degrees / 90) % 4 + 4) % 4;
}

// Writes each source sample (r, c) straight to its clockwise-turned index; for odd turns the
// result is sw high and sh wide. In a 2 x 3 image, turn 1 sends (0, 0) to index 0*2+1, which is
// row 0, column 1 of the 3 x 2 result. Any turns value other than 0 to 2 acts as 3.
std::vector<std::int32_t> rotate_copy(const plane& src, int turns) {
    const std::int64_t sh = src.height;
    const std::int64_t sw = src.width;
    std::vector<std::int32_t> out(static_cast<std::size_t>(sh * sw));
    for (std::int64_t r = 0; r < sh; ++r) {
        for (std::int64_t c = 0; c < sw; ++c) {
            std::int64_t index = 0;
            switch (turns) {
            case 0:
                index = r * sw + c;
                break;
            case 1:
                index = c * sh + (sh - 1 - r);
                break;
            case 2:
                index = (sh - 1 - r) * sw + (sw - 1 - c);
                break;
            default:
                index = (sw - 1 - c) * sh + r;
                break;
            }
            out[static_cast<std::size_t>(index)] = src.data[r * sw + c];
        }
    }
    return out;
}

namespace {

// Expects a >= 0 and b > 0, and gives 0 for a = 0.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// Splits [0, count) into up to `threads` contiguous parts made of whole `grain`s and runs
// fn(begin, end, part) on each, the first part on the calling thread.
template <class F> void for_each_part(std::int64_t count, std::int64_t grain, int threads, F fn) {
    // Part bounds fall on multiples of grain, so no block straddles two parts. For example, count
    // 100, grain 16 and 3 threads give 7 grains and bounds 0, 32, 64, 100. A count of 0 gives one
    // empty part.
    const std::int64_t grains = ceil_div(count, grain);
    const auto parts = static_cast<int>(std::clamp<std::int64_t>(grains, 1, std::max(threads, 1)));
    const auto bound = [&](int part) { return std::min(count, grains * part / parts * grain); };
    std::vector<std::thread> workers;
    for (int part = 1; part < parts; ++part) {
        try {
            // Each worker gets its own copy of fn, but the lambdas passed in capture by reference.
            // The parts therefore share the caller's buffers and must touch only their own rows
            // and slots.
            workers.emplace_back(fn, bound(part), bound(part + 1), part);
        } catch (const std::system_error&) {
            fn(bound(part), bound(part + 1), part); // no thread to be had: do it here
        }
    }
    // The caller runs part 0 after starting the others and then joins them all, so every buffer
    // that fn fills is complete when this returns.
    fn(bound(0), bound(1), 0);
    for (auto& t : workers)
        t.join();
}

// As for the codec: the request, else OPJ_NUM_THREADS when it is a count, else every core.
int thread_count(int requested) {
    if (requested > 0)
        return requested;
    if (const char* env = std::getenv("OPJ_NUM_THREADS")) {
        // atoi gives 0 for text that is not a number, which falls through to the core count.
        // Larger counts are capped at 1024.
        const int n = std::atoi(env);
        if (n > 0)
            return std::min(n, 1024);
    }
    // hardware_concurrency may report 0, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Rows per scatter or gather block (its 32-bit samples stay in cache), and rows per chunk of file
// read or written at once (a whole number of blocks).
std::int64_t unit_rows(std::int64_t cols) {
    // Aims for about 2^20 samples a block, kept between 1 and 64 rows: 4096 columns give 256,
    // clamped to 64, and 100000 columns give 10.
    return std::clamp<std::int64_t>((1 << 20) / std::max<std::int64_t>(cols, 1), 1, 64);
}
std::int64_t chunk_rows(std::int64_t unit, std::int64_t row_bytes) {
    // Aims for about 16 MiB of file data per chunk, rounded down to whole blocks but never below
    // one block. Rows of 8192 bytes with a unit of 64 give 2048 / 64 = 32 blocks, which is 2048
    // rows.
    return unit *
           std::max<std::int64_t>(1, (std::int64_t{16} << 20) / std::max<std::int64_t>(row_bytes, 1) / unit);
}

// The buffers and sizes of one pass over a region of the raw file: rows go in chunks of whole blocks, each
// block unpacked or packed by one thread.
struct region_pass {
    // Members are initialized in declaration order, and each initializer here uses earlier
    // members: sub_bytes needs w and b, chunk needs unit and sub_bytes, and bytes needs chunk. The
    // field order below must therefore not change. unit follows the region's width, not the
    // file's, and chunk never exceeds the region's height.
    region_pass(const raw_layout& layout, const rect& r, int threads)
        : b(layout.bytes_per_sample()), row_bytes(layout.cols * b), cols(layout.cols), area(r), w(r.width),
          sub_bytes(w * b), unit(unit_rows(w)), chunk(std::min(chunk_rows(unit, sub_bytes), r.height)),
          parts(thread_count(threads)), bytes(static_cast<std::size_t>(chunk * sub_bytes)),
          blocks(static_cast<std::size_t>(parts)) {}

    // Moves rows first..first+n of the region between the file and `bytes` with io(offset, buffer, count):
    // in one piece when the region spans whole rows, else row by row.
    template <class Io> bool transfer(std::int64_t first, std::int64_t n, const Io& io) {
        // A region as wide as the file starts at column 0, and its rows lie back to back with
        // sub_bytes equal to row_bytes, so one call covers them all.
        if (w == cols)
            return io((area.y0 + first) * row_bytes, bytes.data(), n * row_bytes);
        // Otherwise each region row lies row_bytes further on, plus the region's left edge in
        // bytes. In the buffer, the rows are packed sub_bytes apart.
        for (std::int64_t k = 0; k < n; ++k)
            if (!io((area.y0 + first + k) * row_bytes + area.x0 * b, bytes.data() + k * sub_bytes, sub_bytes))
                return false;
        return true;
    }

    int b;
    std::int64_t row_bytes, cols;
    rect area;
    std::int64_t w, sub_bytes, unit, chunk;
    int parts;
    std::vector<unsigned char> bytes;
    // Holds one sample block per part, each used only by its own thread.
    std::vector<std::vector<std::int32_t>> blocks;
};

// Puts the n raw rows in `block` (rows r0.. of an h x w raw image) into their turned places.
void scatter(const std::int32_t* src, std::int64_t r0, std::int64_t n, std::int64_t h, std::int64_t w,
             int turns, const plane& dest) {
    // dest is the turned region, so its width is w for turns 0 and 2 and h for turns 1 and 3. Raw
    // row r0+k lands on dest row r0+k or h-1-r0-k, or in dest column h-1-r0-k or r0+k.
    const std::int64_t dw = dest.width;
    switch (turns) {
    case 0:
        std::copy(src, src + n * w, dest.data + r0 * dw);
        break;
    case 2:
        for (std::int64_t k = 0; k < n; ++k)
            std::reverse_copy(src + k * w, src + (k + 1) * w, dest.data + (h - 1 - r0 - k) * dw);
        break;
    case 1: // (r, c) -> (c, h-1-r)
        for (std::int64_t c = 0; c < w; ++c) {
            // For one raw column c, the n rows fill dest row c from right to left, hence d[-k].
            std::int32_t* d = dest.data + c * dw + (h - 1 - r0);
            for (std::int64_t k = 0; k < n; ++k)
                d[-k] = src[k * w + c];
        }
        break;
    default: // (r, c) -> (w-1-c, r)
        for (std::int64_t c = 0; c < w; ++c) {
            std::int32_t* d = dest.data + (w - 1 - c) * dw + r0;
            for (std::int64_t k = 0; k < n; ++k)
                d[k] = src[k * w + c];
        }
        break;
    }
}

// Fills `out` with n rows (from o0) of the turned image, w samples each.
void gather(const plane& src, int turns, std::int64_t o0, std::int64_t n, std::int64_t w, std::int32_t* out) {
    // src is the unturned region, and out receives rows in the file's orientation. For odd turns,
    // each output row is a column of src.
    const std::int64_t sh = src.height;
    const std::int64_t sw = src.width;
    switch (turns) {
    case 0:
        std::copy(src.data + o0 * sw, src.data + (o0 + n) * sw, out);
        break;
    case 2: // out (o, j) = src (sh-1-o, sw-1-j)
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int32_t* s = src.data + (sh - 1 - o0 - k) * sw;
            std::reverse_copy(s, s + sw, out + k * w);
        }
        break;
    case 1: // out (o, j) = src (sh-1-j, o)
        for (std::int64_t j = 0; j < w; ++j) {
            // Output row o0+k takes column o0+k of src, read from the bottom row upward as j
            // grows.
            const std::int32_t* s = src.data + (sh - 1 - j) * sw + o0;
            for (std::int64_t k = 0; k < n; ++k)
                out[k * w + j] = s[k];
        }
        break;
    default: // out (o, j) = src (j, sw-1-o)
        for (std::int64_t j = 0; j < w; ++j) {
            // Output row o0+k takes src column sw-1-o0-k, so s[-k] moves left along row j.
            const std::int32_t* s = src.data + j * sw + (sw - 1 - o0);
            for (std::int64_t k = 0; k < n; ++k)
                out[k * w + j] = s[-k];
        }
        break;
    }
}

} // namespace

// Takes a rect ordered {x0, y0, width, height} in an h x w image and gives its place after that
// many clockwise quarter turns; width and height swap for odd turns. For example, with h = 10, {2,
// 3, 4, 5} turned once becomes {10-3-5, 2, 5, 4}, which is {2, 2, 5, 4}.
rect turned_rect(const rect& r, std::int64_t h, std::int64_t w, int turns) {
    switch (turns) {
    case 0:
        return r;
    case 1:
        return {h - r.y0 - r.height, r.x0, r.height, r.width}; // (row, col) -> (col, h-1-row)
    case 2:
        return {w - r.x0 - r.width, h - r.y0 - r.height, r.width, r.height};
    default:
        return {r.y0, w - r.x0 - r.width, r.height, r.width}; // (row, col) -> (w-1-col, row)
    }
}

namespace {

bool inside(const rect& r, std::int64_t h, std::int64_t w) {
    // Comparing width with w - x0 means x0 + width is never formed and so cannot overflow. Empty
    // rectangles fail the check.
    return r.x0 >= 0 && r.y0 >= 0 && r.width > 0 && r.height > 0 && r.width <= w - r.x0 &&
           r.height <= h - r.y0;
}

} // namespace

raw_reader::~raw_reader() {
    if (file_)
        std::fclose(file_);
}

status raw_reader::open(const std::string& path, const raw_layout& layout, int turns, int shift,
                        int threads) {
    if (file_)
        std::fclose(file_);
    path_ = path;
    layout_ = layout;
    turns_ = turns;
    shift_ = shift;
    threads_ = threads;
    rotated_size(layout.rows, layout.cols, turns, height_, width_);
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return status::failure(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0)
        return status::failure(path + ": cannot read its size: " + std::strerror(errno));
    // The file must be exactly the size the layout demands, so a truncated or padded file is
    // rejected before any sample is read.
    if (static_cast<std::int64_t>(st.st_size) != layout.file_size())
        return status::failure(path + ": holds " + std::to_string(st.st_size) + " bytes, but " +
                               std::to_string(layout.rows) + " rows of " + std::to_string(layout.cols) +
                               " samples of " + std::to_string(layout.bytes_per_sample()) + " bytes need " +
                               std::to_string(layout.file_size()));
    // The shift must leave at least one coded bit, so with precision p it lies in [0, p-1].
    if (shift < 0 || shift >= layout.precision)
        return status::failure(path + ": invalid sample shift");
    return {};
}

status raw_reader::read(const rect& region, plane dest) {
    if (!file_)
        return status::failure(path_ + ": not open");
    // region is given in the turned image of height_ by width_, and dest must match the region's
    // size exactly.
    if (!inside(region, height_, width_) || dest.width != region.width || dest.height != region.height ||
        dest.data == nullptr)
        return status::failure(path_ + ": destination does not match the turned image size");

    const int p = layout_.precision;
    // Signed p bits give [-2^(p-1), 2^(p-1)-1] and unsigned p bits give [0, 2^p-1]; for example,
    // 12-bit signed is [-2048, 2047].
    const auto range = [&](int bits, std::int64_t& lo, std::int64_t& hi) {
        lo = layout_.is_signed ? -(std::int64_t{1} << (bits - 1)) : 0;
        hi = layout_.is_signed ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
    };
    sample_rule rule{0, 0, shift_, 0, 0};
    range(p, rule.lo, rule.hi);
    // With shift 0, the coded range equals the accepted range and unpack stores samples unchanged.
    range(p - shift_, rule.coded_lo, rule.coded_hi);

    // The raw rows and columns that make up the region.
    const rect raw = turned_rect(region, height_, width_, (4 - turns_) % 4);
    region_pass pass(layout_, raw, threads_);
    const std::int64_t w = pass.w, unit = pass.unit, chunk = pass.chunk, sub_bytes = pass.sub_bytes;
    const int parts = pass.parts;
    auto& bytes = pass.bytes;
    auto& blocks = pass.blocks;
    // Has one slot per part, so no two threads write the same element.
    std::vector<std::int64_t> first_bad(static_cast<std::size_t>(parts));

    const auto read_at = [&](std::int64_t offset, unsigned char* to, std::int64_t n) {
        return fseeko(file_, offset, SEEK_SET) == 0 &&
               std::fread(to, 1, static_cast<std::size_t>(n), file_) == static_cast<std::size_t>(n);
    };
    // Each chunk is read into the shared byte buffer and fully unpacked before the next read
    // overwrites it, because for_each_part returns only after all parts finish.
    for (std::int64_t r0 = 0; r0 < raw.height; r0 += chunk) {
        const std::int64_t n = std::min(chunk, raw.height - r0);
        if (!pass.transfer(r0, n, read_at))
            return status::failure(path_ + ": read failed at row " + std::to_string(raw.y0 + r0));
        // INT64_MAX marks a part that found no bad sample.
        std::fill(first_bad.begin(), first_bad.end(), INT64_MAX);
        for_each_part(n, unit, parts, [&](std::int64_t begin, std::int64_t end, int part) {
            auto& block = blocks[static_cast<std::size_t>(part)];
            block.resize(static_cast<std::size_t>(unit * w));
            for (std::int64_t k0 = begin; k0 < end; k0 += unit) {
                const std::int64_t m = std::min(unit, end - k0);
                const auto count = static_cast<std::size_t>(m * w);
                const std::size_t bad =
                    unpack_row(layout_, bytes.data() + k0 * sub_bytes, block.data(), count, rule);
                if (bad != count) {
                    // The index counts samples from the start of the chunk, so the row is index /
                    // w and the column is index % w. This part stops here, while the other parts
                    // finish their own rows.
                    first_bad[static_cast<std::size_t>(part)] = k0 * w + static_cast<std::int64_t>(bad);
                    return;
                }
                scatter(block.data(), r0 + k0, m, raw.height, w, turns_, dest);
            }
        });
        // Parts cover rows in increasing order, so the smallest index is the chunk's first bad
        // sample in file order. Samples before it may already be placed in dest.
        const std::int64_t bad = *std::min_element(first_bad.begin(), first_bad.end());
        if (bad != INT64_MAX) {
            return status::failure(path_ + ": sample at row " + std::to_string(raw.y0 + r0 + bad / w) +
                                   ", column " + std::to_string(raw.x0 + bad % w) + " lies outside the " +
                                   std::to_string(p) + "-bit " + (layout_.is_signed ? "signed" : "unsigned") +
                                   " range [" + std::to_string(rule.lo) + ", " + std::to_string(rule.hi) +
                                   "]");
        }
    }
    return {};
}

raw_writer::raw_writer(std::FILE* out, std::string name, const raw_layout& layout, int turns, int threads)
    : out_(out), name_(std::move(name)), layout_(layout), turns_(turns), threads_(threads) {
    // Offsets are taken relative to where the stream stood at construction, so the raw data can
    // follow earlier output. ftello gives -1 on a stream that cannot seek, and the base then
    // becomes 0.
    base_ = out ? ftello(out) : 0;
    if (base_ < 0)
        base_ = 0;
    // position_ is the offset just past the last write, or -1 when unknown. A whole-image write
    // starting at offset 0 proceeds chunk after chunk without calling fseeko.
    position_ = 0;
}

status raw_writer::write(const rect& region, const plane& src) {
    std::int64_t sh = 0, sw = 0; // the image before the turn
    // sh and sw give the size of the image before the turn, which is the space that region and src
    // are in.
    rotated_size(layout_.rows, layout_.cols, turns_, sh, sw);
    if (!inside(region, sh, sw) || src.width != region.width || src.height != region.height ||
        src.data == nullptr)
        return status::failure(name_ + ": raw layout does not match the turned image size");

    // o is the region's place in the file's rows and columns.
    const rect o = turned_rect(region, sh, sw, turns_);
    region_pass pass(layout_, o, threads_);
    const std::int64_t w = pass.w, unit = pass.unit, chunk = pass.chunk, sub_bytes = pass.sub_bytes;
    auto& bytes = pass.bytes;
    auto& blocks = pass.blocks;

    const auto write_at = [&](std::int64_t offset, const unsigned char* from, std::int64_t n) {
        if (position_ != offset && fseeko(out_, base_ + offset, SEEK_SET) != 0)
            return false;
        // position_ is marked unknown before fwrite, so that after a short write the next call
        // seeks.
        position_ = -1;
        if (std::fwrite(from, 1, static_cast<std::size_t>(n), out_) != static_cast<std::size_t>(n))
            return false;
        position_ = offset + n;
        return true;
    };
    for (std::int64_t o0 = 0; o0 < o.height; o0 += chunk) {
        const std::int64_t n = std::min(chunk, o.height - o0);
        // All parts finish packing the chunk before transfer() writes the buffer.
        for_each_part(n, unit, pass.parts, [&](std::int64_t begin, std::int64_t end, int part) {
            auto& block = blocks[static_cast<std::size_t>(part)];
            block.resize(static_cast<std::size_t>(unit * w));
            for (std::int64_t k0 = begin; k0 < end; k0 += unit) {
                const std::int64_t m = std::min(unit, end - k0);
                // o0 + k0 is the row within o; gather fetches the src samples that belong there.
                gather(src, turns_, o0 + k0, m, w, block.data());
                pack_row(layout_, block.data(), bytes.data() + k0 * sub_bytes,
                         static_cast<std::size_t>(m * w));
            }
        });
        if (!pass.transfer(o0, n, write_at))
            return status::failure(name_ + ": write failed: " + std::strerror(errno));
    }
    return {};
}

status read_raw_image(const std::string& path, const raw_layout& layout, int turns, plane dest, int shift,
                      int threads) {
    raw_reader reader;
    if (auto st = reader.open(path, layout, turns, shift, threads); !st)
        return st;
    // Reads the whole turned image as the rect {0, 0, width, height}.
    return reader.read({0, 0, reader.width(), reader.height()}, dest);
}

status write_raw_image(std::FILE* out, const std::string& name, const raw_layout& layout, int turns,
                       const plane& src, int threads) {
    raw_writer writer(out, name, layout, turns, threads);
    // Writes the whole plane as the rect {0, 0, width, height} of the image before the turn.
    return writer.write({0, 0, src.width, src.height}, src);
}

} // namespace kelpie::codec
