#include "pipelines/manifest.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpie {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (no overlong forms, surrogates or code points
// past U+10FFFF), 0 when its first byte begins none.
std::size_t utf8_sequence(std::string_view s) {
    // s must not be empty, because b(0) is read before any length check.
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // C0 and C1 could only encode code points below 0x80 in two bytes, so two-byte leads start at
    // C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0 or above, which refuses overlong three-byte forms;
        // after ED it must be 9F or below, which refuses the surrogates D800 to DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 the second byte starts at 90, which refuses overlong four-byte forms; after F4
        // it stops at 8F, so nothing passes U+10FFFF. Leads F5 and above fall to the else.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so b(1) is never read past the end of a truncated sequence.
    if (s.size() < length || b(1) < low || b(1) > high)
        return 0;
    // Only the second byte has a narrowed range; the third and fourth need only be continuation
    // bytes, 80 to BF.
    for (std::size_t k = 2; k < length; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF)
            return 0;
    return length;
}

// File names are bytes: valid UTF-8 is written as it is; each byte that is not part of it is written as
// \udcXX, the escape of a lone low surrogate that no valid text holds, so the line stays UTF-8 and the
// reader gets the very bytes back.
void put_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const char ch = s[i];
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80) {
            const std::size_t length = utf8_sequence(s.substr(i));
            if (length == 0) {
                char b[8];
                std::snprintf(b, sizeof b, "\\udc%02x", u);
                out += b;
                ++i;
            } else {
                out.append(s.substr(i, length));
                i += length;
            }
            continue;
        }
        // Below 0x80 each byte stands alone, so the index moves on by one before its escape is
        // chosen.
        ++i;
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", u);
                out += b;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// NaN has no JSON number, so it becomes null like an absent value, and infinities become the
// strings "inf" and "-inf", which to_double reads back. %.6g keeps six significant digits, so
// 12.3456789 is written as 12.3457.
void put_number(std::string& out, const std::optional<double>& v) {
    if (!v || std::isnan(*v)) {
        out += "null";
    } else if (std::isinf(*v)) {
        out += *v > 0 ? "\"inf\"" : "\"-inf\"";
    } else {
        char b[32];
        std::snprintf(b, sizeof b, "%.6g", *v);
        out += b;
    }
}

template <class T> void put_integer(std::string& out, const std::optional<T>& v) {
    out += v ? std::to_string(*v) : "null";
}

// A flat JSON object: string keys, values that are strings, numbers, null, true or false.
struct flat_value {
    bool is_null = false;
    bool is_string = false;
    std::string text; // the string, or the number's text
};

// Reads exactly one flat object from a line. A nested object or array is refused, since a bracket
// is neither a quote, null nor a number character. Values are kept as raw text, and to_int and
// to_double check their types.
class flat_parser {
  public:
    explicit flat_parser(std::string_view s) : s_(s) {}

    bool parse(std::vector<std::pair<std::string, flat_value>>& out, std::string& why) {
        skip();
        if (!eat('{'))
            return fail(why, "not a JSON object");
        skip();
        if (eat('}'))
            return end(why);
        for (;;) {
            std::string key;
            skip();
            if (!string(key))
                return fail(why, "a key is not a string");
            skip();
            if (!eat(':'))
                return fail(why, "a key has no value");
            skip();
            flat_value v;
            // The first character alone chooses the form of a value: a quote, the four letters
            // null, or a run of number characters.
            if (peek() == '"') {
                v.is_string = true;
                if (!string(v.text))
                    return fail(why, "a string is not closed");
            } else if (s_.substr(i_, 4) == "null") {
                v.is_null = true;
                i_ += 4;
            } else {
                const std::size_t start = i_;
                // The run also takes the letters of true and false, so those stay plain text;
                // whether the text is a valid number is decided later by to_int or to_double.
                while (i_ < s_.size() && std::strchr("+-.0123456789eEtruefals", s_[i_]))
                    ++i_;
                v.text = std::string(s_.substr(start, i_ - start));
                if (v.text.empty())
                    return fail(why, "a value is not a string, number or null");
            }
            out.emplace_back(std::move(key), std::move(v));
            skip();
            if (eat('}'))
                return end(why);
            if (!eat(','))
                return fail(why, "values are not separated by commas");
        }
    }

  private:
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool eat(char c) {
        if (peek() != c)
            return false;
        ++i_;
        return true;
    }
    // Newlines are not skipped, because read_manifest splits on them, so a line never holds one.
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    bool end(std::string& why) {
        skip();
        // Anything but blanks after the closing brace makes the whole line unreadable.
        return i_ == s_.size() ? true : fail(why, "text follows the object");
    }
    static bool fail(std::string& why, const char* text) {
        why = text;
        return false;
    }
    bool hex4(unsigned& v) {
        // from_chars must consume all four characters, so a short or non-hex escape fails instead
        // of reading fewer digits.
        if (i_ + 4 > s_.size() ||
            std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16).ptr != s_.data() + i_ + 4)
            return false;
        i_ += 4;
        return true;
    }
    bool string(std::string& out) {
        if (!eat('"'))
            return false;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the string unclosed.
            if (i_ >= s_.size())
                return false;
            const char e = s_[i_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned v = 0;
                if (!hex4(v))
                    return false;
                if (v >= 0xDC80 && v <= 0xDCFF) { // a byte that was not UTF-8
                    out += static_cast<char>(v - 0xDC00);
                    break;
                }
                if (v >= 0xD800 && v <= 0xDBFF) { // the first half of a pair
                    unsigned second = 0;
                    if (!eat('\\') || !eat('u') || !hex4(second) || second < 0xDC00 || second > 0xDFFF)
                        return false;
                    v = 0x10000 + ((v - 0xD800) << 10) + (second - 0xDC00);
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    return false;
                }
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else if (v < 0x800) {
                    out += static_cast<char>(0xC0 | (v >> 6));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else if (v < 0x10000) {
                    out += static_cast<char>(0xE0 | (v >> 12));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (v >> 18));
                    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
                break;
            }
            default:
                out += e;
            }
        }
        // Reaching the end of the text without a closing quote fails.
        return false;
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

// A null clears the value. A quoted number is refused, and from_chars must consume the whole text,
// so "12x" and "+12" both fail.
bool to_int(const flat_value& v, std::optional<std::int64_t>& out) {
    if (v.is_null) {
        out.reset();
        return true;
    }
    std::int64_t x = 0;
    const auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
    if (v.is_string || r.ec != std::errc() || r.ptr != v.text.data() + v.text.size())
        return false;
    out = x;
    return true;
}

bool to_double(const flat_value& v, std::optional<double>& out) {
    if (v.is_null) {
        out.reset();
        return true;
    }
    // Only the strings "inf" and "-inf" are taken as quoted values, matching what put_number
    // writes for infinities.
    if (v.is_string && (v.text == "inf" || v.text == "-inf")) {
        out = v.text == "inf" ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity();
        return true;
    }
    char* end = nullptr;
    const double x = std::strtod(v.text.c_str(), &end);
    // strtod must consume the whole text; any other string and empty text are refused.
    if (v.is_string || v.text.empty() || end != v.text.c_str() + v.text.size())
        return false;
    out = x;
    return true;
}

// Threads of one process share its record locks: they take turns here first.
std::mutex process_lock;

} // namespace

std::string manifest_line(const manifest_entry& e) {
    std::string out = "{";
    // A comma goes before every key except the first, since out holds only "{" until then.
    auto key = [&out](const char* k) {
        if (out.size() > 1)
            out += ',';
        put_string(out, k);
        out += ':';
    };
    // The keys are written in a fixed order, all fifteen every time, with absent numbers written
    // as null.
    key("time"), put_string(out, e.time);
    key("host"), put_string(out, e.host);
    key("command"), put_string(out, e.command);
    key("status"), put_string(out, e.status);
    key("reason"), put_string(out, e.reason);
    key("source_path"), put_string(out, e.source_path);
    key("source_bytes"), put_integer(out, e.source_bytes);
    key("source_sha256"), put_string(out, e.source_sha256);
    key("output_path"), put_string(out, e.output_path);
    key("output_bytes"), put_integer(out, e.output_bytes);
    key("output_sha256"), put_string(out, e.output_sha256);
    key("settings"), put_string(out, e.settings);
    key("bits_per_sample"), put_integer(out, e.bits_per_sample);
    key("ratio"), put_number(out, e.ratio);
    key("snr_db"), put_number(out, e.snr_db);
    return out + "}\n";
}

std::optional<manifest_entry> parse_manifest_line(std::string_view line, std::string& reason) {
    std::vector<std::pair<std::string, flat_value>> fields;
    if (!flat_parser(line).parse(fields, reason))
        return std::nullopt;
    manifest_entry e;
    std::optional<std::int64_t> bits;
    // The ten string fields are matched through member pointers, so one loop fills them all.
    struct text_key {
        const char* name;
        std::string manifest_entry::*member;
    };
    static const text_key texts[] = {
        {"time", &manifest_entry::time},
        {"host", &manifest_entry::host},
        {"command", &manifest_entry::command},
        {"status", &manifest_entry::status},
        {"reason", &manifest_entry::reason},
        {"source_path", &manifest_entry::source_path},
        {"source_sha256", &manifest_entry::source_sha256},
        {"output_path", &manifest_entry::output_path},
        {"output_sha256", &manifest_entry::output_sha256},
        {"settings", &manifest_entry::settings},
    };
    std::size_t known = 0;
    // Unknown keys are ignored; a known key whose value has the wrong type stops parsing and is
    // named in the reason.
    for (const auto& [k, v] : fields) {
        bool ok = true;
        bool matched = false;
        for (const text_key& t : texts)
            if (k == t.name) {
                matched = true;
                ok = v.is_string;
                e.*t.member = v.text;
            }
        if (k == "source_bytes")
            matched = true, ok = to_int(v, e.source_bytes);
        else if (k == "output_bytes")
            matched = true, ok = to_int(v, e.output_bytes);
        else if (k == "bits_per_sample")
            matched = true, ok = to_int(v, bits);
        else if (k == "ratio")
            matched = true, ok = to_double(v, e.ratio);
        else if (k == "snr_db")
            matched = true, ok = to_double(v, e.snr_db);
        if (!ok) {
            reason = "the value of \"" + k + "\" is not of its type";
            return std::nullopt;
        }
        known += matched;
    }
    // known counts the fields that have a known key, so fewer than 15 means at least one key is
    // absent.
    if (known < 15) {
        reason = "keys are missing";
        return std::nullopt;
    }
    // bits_per_sample is read as int64 and narrowed to int only when it is present.
    if (bits)
        e.bits_per_sample = static_cast<int>(*bits);
    return e;
}

status append_manifest_line(const std::string& path, const std::string& line) {
    // fcntl record locks belong to a process, so two threads of one process would both be granted
    // the file lock; this mutex keeps them apart.
    const std::lock_guard<std::mutex> guard(process_lock);
    // O_APPEND places each write at the end of the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return status::failure(std::string("cannot be opened: ") + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); } // also releases the lock
    } close_at_end{fd};
    // l_start and l_len stay zero, so the lock covers the whole file however far it grows;
    // F_SETLKW waits for it and is retried when a signal interrupts it.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return status::failure(std::string("cannot be locked: ") + std::strerror(errno));
    // The size, taken under the lock, is both where the last byte is read and the length to cut
    // back to if the write fails.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return status::failure(std::string("cannot be examined: ") + std::strerror(errno));
    std::string text = line;
    char last = '\n';
    // If the last byte cannot be read, last stays '\n' and no newline is added.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        text.insert(text.begin(),
                    '\n'); // a writer was cut off mid-line: its remains stay a line of their own
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as a full disk.
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            if (::ftruncate(fd, st.st_size) != 0) {
                // Nothing more can be done: the reader skips the half line as unreadable.
            }
            return status::failure(std::string("cannot be written: ") + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // EINVAL means the file does not support syncing, which is not counted as a failure.
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        return status::failure(std::string("cannot be written: ") + std::strerror(errno));
    return {};
}

std::optional<std::vector<manifest_line_read>> read_manifest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<manifest_line_read> out;
    std::string line;
    std::int64_t number = 0;
    // number counts every line, blank ones too, so it matches the line's place in the file; lines
    // that do not parse are kept with their reason.
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        manifest_line_read r;
        r.number = number;
        r.entry = parse_manifest_line(line, r.reason);
        out.push_back(std::move(r));
    }
    // bad() reports a read error; reaching end of file sets only eof and fail, so a complete read
    // still returns its lines.
    if (in.bad())
        return std::nullopt;
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    put_string(out, text);
    return out;
}

std::string manifest_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char b[32];
    // The time is in UTC to the second, with a trailing Z.
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return b;
}

std::string manifest_host() {
    // The buffer is zeroed and one byte is held back, so the name ends in a NUL even if
    // gethostname truncates it without one.
    char b[256] = {};
    if (::gethostname(b, sizeof b - 1) != 0)
        return "unknown";
    return b;
}

} // namespace kelpie
