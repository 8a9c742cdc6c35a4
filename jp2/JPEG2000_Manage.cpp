/*
 * Opens a JP2 file or adopts a caller's stream, then walks its boxes header by header. It can also
 * list them, copy one, read one's contents (inflating gzip data), patch a trailing LBox of 0, and
 * write a short box header. Every walk is a get_next_box_header call that records `box_length`,
 * `xl_box` and `zero_length_box`, followed by a skip_box_contents or read that relies on those
 * fields. The pair must therefore run in that order on the same stream. Public walks start from
 * the top and leave the stream at a stated place (top or end) so the next call starts from a known
 * position.
 */
#include "jp2/JPEG2000_Manage.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "jp2/big_endian.h"
#include "jp2/stream_util.h"

namespace kelpie {

namespace fs = std::filesystem;

JPEG2000_Manage::JPEG2000_Manage(JPEG2000_Manage&&) noexcept = default;
JPEG2000_Manage& JPEG2000_Manage::operator=(JPEG2000_Manage&&) noexcept = default;
JPEG2000_Manage::~JPEG2000_Manage() = default;

// Text is dropped when no sink was installed.
void JPEG2000_Manage::message(const std::string& text) const {
    if (sink_)
        sink_(text);
}

bool JPEG2000_Manage::open(const std::string& path) {
    filename = path;
    return open();
}

bool JPEG2000_Manage::open() {
    // An empty name fails before close(), so an already open stream stays open.
    if (!filename)
        return false;
    close();

    std::error_code ec;
    const fs::path path(*filename);
    // The error_code overload keeps status from throwing; a missing file or a failed status both
    // read as not existing and fail without a message.
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st))
        return false;
    if (fs::is_directory(st)) {
        message(*filename + ": " + std::generic_category().message(EISDIR));
        return false;
    }

    // A file without any write permission bit is the read-only attribute: do not even try writing.
    constexpr auto any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const bool write_protected = (st.permissions() & any_write) == fs::perms::none;

    // Tries read-write first, then falls back to read-only; `read_only` records which of the two
    // opens succeeded.
    auto file = std::make_unique<std::fstream>();
    if (!write_protected)
        file->open(path, std::ios::in | std::ios::out | std::ios::binary);
    read_only = !file->is_open();
    if (read_only) {
        // errno is cleared before the open so the text reported describes this open and not an
        // earlier call; when the library leaves errno at 0 a generic reason is used.
        errno = 0;
        file->open(path, std::ios::in | std::ios::binary);
        const int err = errno;
        if (!file->is_open()) {
            message(*filename + ": " +
                    (err != 0 ? std::generic_category().message(err) : std::string("cannot be opened")));
            return false;
        }
    }
    filestream_ = std::move(file);
    from_stream_ = false;
    input_file_is_open_ = true;
    return true;
}

// A stream that is null or already failed is rejected before close(), so the current file stays
// open.
bool JPEG2000_Manage::open(std::unique_ptr<std::iostream> stream) {
    if (!stream || stream->fail())
        return false;
    close();
    filestream_ = std::move(stream);
    filename = "Stream input";
    read_only = false;
    from_stream_ = true;
    input_file_is_open_ = true;
    return true;
}

bool JPEG2000_Manage::close() {
    filestream_.reset();
    input_file_is_open_ = false;
    from_stream_ = false;
    return true;
}

void JPEG2000_Manage::go_to_top_of_file() {
    if (!input_file_is_open_)
        return;
    // Flags left by a read past the end would make the seeks fail, so they are cleared first; both
    // get and put positions move because a string stream keeps them apart.
    filestream_->clear();
    filestream_->seekg(0, std::ios::beg);
    filestream_->seekp(0, std::ios::beg);
}

void JPEG2000_Manage::go_to_end_of_file() {
    if (!input_file_is_open_)
        return;
    filestream_->clear();
    filestream_->seekg(0, std::ios::end);
    filestream_->seekp(0, std::ios::end);
}

bool JPEG2000_Manage::is_valid_jp2() {
    if (!input_file_is_open_)
        return false;
    // The signature box must be the first box, so the header is read from offset 0, and the
    // position is reset either way.
    go_to_top_of_file();
    const auto label = get_next_box_header(*filestream_);
    go_to_top_of_file();
    return label && *label == "jP  ";
}

std::optional<std::string> JPEG2000_Manage::get_next_box_header() {
    if (!input_file_is_open_)
        return std::nullopt;
    return get_next_box_header(*filestream_);
}

std::optional<std::string> JPEG2000_Manage::get_next_box_header(std::istream& stream) {
    // A header that does not read describes no box: leave no flags behind from the one before.
    xl_box = false;
    zero_length_box = false;
    const std::int64_t start = io::position(stream);
    if (start < 0)
        return std::nullopt;
    const std::int64_t end = io::length(stream);
    if (start >= end)
        return std::nullopt;

    std::array<std::uint8_t, 4> lbox{};
    if (!io::read_exact(stream, lbox.data(), 4))
        return std::nullopt;
    box_length = be::read_u32(lbox.data());
    // LBox 0 becomes the bytes left from this header's start, so later skips and copies see a real
    // length.
    if (box_length == 0) {
        zero_length_box = true;
        box_length = end - start;
    }

    if (!io::read_exact(stream, box_type_.data(), 4))
        return std::nullopt;
    // The zero_length_box guard keeps a computed to-end length from being taken for the XL marker.
    if (box_length == 1 && !zero_length_box) {
        xl_box = true;
        if (!io::read_exact(stream, box_XL_.data(), 8))
            return std::nullopt;
        const std::uint64_t xl = be::read_u64(box_XL_.data());
        // Lengths above the int64 range are refused so the cast below cannot turn negative.
        if (xl > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        // An extended length of 0 means "to the end of the file", like LBox 0.
        box_length = (xl == 0) ? end - start : static_cast<std::int64_t>(xl);
    }
    // A length shorter than the header cannot describe a box; following it would walk into the
    // middle of the header and read garbage as boxes.
    if (box_length < header_size())
        return std::nullopt;

    // The type is cut at its first zero byte, so a type padded with zeros compares equal to a
    // shorter string.
    std::string label;
    for (const std::uint8_t c : box_type_) {
        if (c == 0)
            break;
        label.push_back(static_cast<char>(c));
    }
    return label;
}

bool JPEG2000_Manage::skip_box_contents() {
    if (!input_file_is_open_)
        return false;
    return skip_box_contents(*filestream_);
}

// Must run with the stream just past the header read last, because header_size() and box_length
// come from that read.
bool JPEG2000_Manage::skip_box_contents(std::istream& stream) {
    const std::int64_t pos = io::position(stream);
    if (pos < 0)
        return false;
    const std::int64_t end = io::length(stream);
    if (box_length == 0) {
        io::seek_end(stream);
        box_length = end - (pos - header_size());
        return true;
    }
    // Example: box_length 20 with an 8-byte header and pos 108 gives contents 12, so the stream
    // moves to 120.
    const std::int64_t contents = box_length - header_size();
    // A box ending exactly at the end of the stream also takes this branch and reports false,
    // because no further box can follow.
    if (contents < 0 || contents >= end - pos) {
        io::seek_end(stream);
        return false;
    }
    io::seek(stream, pos + contents);
    return true;
}

bool JPEG2000_Manage::find_box(std::string_view type) {
    // is_valid_jp2 both checks the signature and leaves the stream at the top, where the walk
    // below starts.
    if (!input_file_is_open_ || !is_valid_jp2())
        return false;
    std::istream& s = *filestream_;
    // Every header read plus skip moves forward by a whole box or ends at the end of the file.
    while (const auto label = get_next_box_header(s)) {
        if (*label == type) {
            go_to_top_of_file();
            return true;
        }
        // The result of the skip is ignored because a failed skip leaves the stream at the end,
        // and the next header read then returns null and ends the loop.
        skip_box_contents(s);
    }
    go_to_top_of_file();
    return false;
}

std::vector<jp2_box_data> JPEG2000_Manage::get_box_data() {
    std::vector<jp2_box_data> boxes;
    if (!input_file_is_open_)
        return boxes;
    go_to_top_of_file();
    std::istream& s = *filestream_;
    const std::int64_t end = io::length(s);
    std::int64_t pos = io::position(s);
    while (pos >= 0 && pos < end) {
        jp2_box_data entry;
        // The position is taken before the header read, so it names the box's LBox.
        entry.position = pos;
        entry.box_label = get_next_box_header(s);
        entry.xl_box = xl_box;
        entry.zero_length_box = zero_length_box;
        if (!entry.box_label) {
            // Nothing after a broken header can be trusted to be a box boundary.
            entry.box_length = end - pos;
            boxes.push_back(std::move(entry));
            break;
        }
        entry.box_length = box_length;
        boxes.push_back(std::move(entry));
        skip_box_contents(s);
        const std::int64_t next = io::position(s);
        // Stops if a skip did not move the stream forward, so the walk cannot loop forever on the
        // same bytes.
        if (next <= pos)
            break;
        pos = next;
    }
    io::seek_end(s);
    return boxes;
}

bool JPEG2000_Manage::fix_zero_length_box() {
    if (!input_file_is_open_)
        return false;
    // get_box_data leaves the stream at the end; the seeks below return both positions to the last
    // box.
    const std::vector<jp2_box_data> boxes = get_box_data();
    if (boxes.empty())
        return true;
    const jp2_box_data& last = boxes.back();
    std::iostream& s = *filestream_;
    io::seek(s, last.position);
    s.seekp(static_cast<std::streamoff>(last.position), std::ios::beg);
    if (!last.box_label)
        return false;
    if (!last.zero_length_box)
        return true;
    // The length must fit the 4-byte LBox; longer boxes would need the XL form, which this does
    // not write.
    if (read_only || last.box_length > std::numeric_limits<std::uint32_t>::max())
        return false;

    // Example: a last box at 1000 in a 1500-byte file has box_length 500, so the bytes 00 00 01 F4
    // replace the zero LBox.
    const auto lbox = be::u32_bytes(static_cast<std::uint32_t>(last.box_length));
    const bool written = io::write_all(s, lbox.data(), 4) && !s.flush().fail();
    // The flags are cleared after the write so the seek below still works when the write or flush
    // failed.
    s.clear();
    io::seek(s, last.position + 4);
    return written;
}

bool JPEG2000_Manage::copy_box(std::istream& input, std::ostream& output, std::int64_t buffer_size) {
    const std::int64_t start = io::position(input);
    // The header is read only to learn the length; seeking back to start copies the header along
    // with the contents.
    const auto label = get_next_box_header(input);
    io::seek(input, start);
    if (!label || buffer_size < 1)
        return false;

    const std::int64_t end = io::length(input);
    const std::int64_t length = (box_length == 0) ? end - start : box_length;
    if (length > end - start)
        return false;

    // Example: a 12,000,000-byte box with a 5,000,000-byte buffer gives two full passes and one
    // pass of 2,000,000.
    const std::int64_t chunk = std::min(buffer_size, length);
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    const std::int64_t full = length / chunk;
    const std::int64_t rest = length % chunk;
    auto pass = [&](std::int64_t n) {
        return io::read_exact(input, buffer.data(), n) && io::write_all(output, buffer.data(), n);
    };
    for (std::int64_t i = 0; i < full; ++i)
        if (!pass(chunk))
            return false;
    if (rest != 0 && !pass(rest))
        return false;
    return true;
}

JPEG2000_Manage::box_contents JPEG2000_Manage::read_contents(std::string_view type, std::istream& stream,
                                                             std::int64_t max_bytes, bool inflate) {
    box_contents result;
    // Skips boxes of other types until one matches or a header fails; a failed header leaves the
    // status at no_box.
    for (;;) {
        const auto label = get_next_box_header(stream);
        if (!label)
            return result;
        if (*label == type)
            break;
        skip_box_contents(stream);
    }

    const std::int64_t contents = box_length - header_size();
    const std::int64_t pos = io::position(stream);
    const std::int64_t available = io::length(stream) - pos;
    // Checking against the bytes really left prevents a large declared length from sizing the
    // buffer.
    if (contents > available) {
        io::seek_end(stream);
        result.status = contents_status::cut_off;
        return result;
    }
    if (contents > max_bytes) {
        // A box that is too large is skipped so the stream ends after it, the same place a
        // successful read leaves it.
        io::seek(stream, pos + contents);
        result.status = contents_status::too_large;
        return result;
    }

    result.bytes.resize(static_cast<std::size_t>(contents));
    if (!io::read_exact(stream, result.bytes.data(), contents)) {
        result.bytes.clear();
        result.status = contents_status::cut_off;
        return result;
    }
    result.compressed = has_gzip_magic(result.bytes);
    if (!result.compressed || !inflate) {
        result.status = contents_status::ok;
        return result;
    }

    std::vector<std::uint8_t> inflated;
    // Inflation is bounded by gzip_inflate_limit over the stored size and max_bytes, so small gzip
    // data cannot grow without limit.
    switch (gzip_decompress(result.bytes, gzip_inflate_limit(contents, max_bytes), inflated)) {
    case gunzip_status::ok:
        result.status = contents_status::ok;
        result.bytes = std::move(inflated);
        break;
    case gunzip_status::too_large:
        result.status = contents_status::too_large;
        result.bytes.clear();
        break;
    case gunzip_status::corrupt:
        result.status = contents_status::damaged;
        result.bytes.clear();
        break;
    }
    return result;
}

std::optional<std::vector<std::uint8_t>>
JPEG2000_Manage::read_box_contents(std::string_view type, std::istream& stream, std::int64_t max_bytes) {
    box_contents c = read_contents(type, stream, max_bytes);
    // Every status other than ok collapses to an empty optional; callers that need the reason use
    // read_contents.
    if (c.status != contents_status::ok)
        return std::nullopt;
    return std::move(c.bytes);
}

void JPEG2000_Manage::Write_Box_Header_to_MemoryStream(std::string_view type, std::ostream& writer,
                                                       std::span<const std::uint8_t> contents) {
    // The limit is uint32 max minus 8 so that adding the 8-byte header cannot wrap.
    if (type.size() != 4 || contents.size() > std::numeric_limits<std::uint32_t>::max() - 8) {
        writer.setstate(std::ios::failbit);
        return;
    }
    // Example: 100 bytes of contents give LBox 108. Only the header is written; the caller writes
    // the contents after it.
    const auto lbox = be::u32_bytes(static_cast<std::uint32_t>(contents.size() + 8));
    io::write_all(writer, lbox.data(), 4);
    io::write_all(writer, type.data(), 4);
}

} // namespace kelpie
