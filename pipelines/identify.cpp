// Input identification, coded times and the small formulas of the conversions.
#include "pipelines/identify.h"

#include "jp2/JPEG2000_Manage.h"
#include "pipelines/engine_support.h"
#include "segy/SegyFile.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kelpie {

namespace fs = std::filesystem;

namespace {

// A 16-bit field of the file at `offset`, least significant byte first.
std::uint16_t read_le16(std::ifstream& in, std::int64_t offset) {
    // The buffer starts zeroed, so a read that fails or stops short leaves zeros in the missing
    // bytes and sets the stream's fail state; callers test the stream afterwards rather than
    // trusting the value.
    unsigned char b[2] = {0, 0};
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(b), 2);
    // Bytes 0x34 then 0x12 give 0x1234, whatever the host's byte order.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

// Where the 16-bit fields the identification reads start in the file.
constexpr std::int64_t kTraceSamplesAt = offsetof(SegyHeaderType, samples);
constexpr std::int64_t kFormatAt = offsetof(SegyTapeHeaderType, format);
constexpr std::int64_t kSamplesAt = offsetof(SegyTapeHeaderType, samples_per_trace);
// The smallest size a SEG-Y file can have: the file header plus one trace header, the 3840 bytes
// the refusal message quotes.
constexpr std::int64_t kSmallestFile = kFileHeaderBytes + kTraceHeaderBytes;

} // namespace

// Tests run in order: existence, opening, size, the binary header's byte order and format code,
// then a sample count. The first failure returns a refusal whose kind is missing, foreign or
// partly_segy. A file that passes every test gets the default result.
segy_check check_segy(const std::string& path) {
    using refusal = segy_check::refusal;
    // Refusals are partly_segy unless a kind is named, so only the missing-file case and the three
    // foreign cases below differ.
    const auto refuse = [](std::string why, refusal kind = refusal::partly_segy) {
        return segy_check{kind, std::move(why)};
    };
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return refuse("does not exist", refusal::missing);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return refuse("cannot be opened");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::int64_t>(in.tellg());
    // A Seismic Unix file is a sequence of traces without the 3600-byte file header.
    auto seismic_unix = [&in, size]() -> std::string {
        for (const bool su_big : {false, true}) {
            std::uint16_t ns = read_le16(in, kTraceSamplesAt);
            if (su_big)
                ns = swap(ns);
            if (in && size >= kTraceHeaderBytes && ns > 0 &&
                size % (kTraceHeaderBytes + 4 * std::int64_t{ns}) == 0)
                return "looks like a Seismic Unix file (traces of " + std::to_string(ns) +
                       " samples without the 3600-byte SEG-Y file header), which is not supported";
            // Clearing the fail state lets the second try and the reads after the lambda work even
            // when a read ran past the end.
            in.clear();
        }
        return {};
    };
    // Only files below the minimum size are tested here; a larger file is tested for Seismic Unix
    // only once its format code has failed.
    if (const std::string su = size < kSmallestFile ? seismic_unix() : std::string(); !su.empty())
        return refuse(su);
    if (size < kSmallestFile)
        return refuse("is too short for a SEG-Y file (" + std::to_string(size) +
                          " bytes; a file header and one trace header take 3840)",
                      refusal::foreign);
    unsigned char binary[kBinaryHeaderBytes] = {};
    in.seekg(kTextHeaderBytes);
    in.read(reinterpret_cast<char*>(binary), sizeof binary);
    // The byte order comes from the binary header as a whole. The format code is read least
    // significant byte first and swapped only for a big-endian file.
    const bool big = FileIsBigEndian(binary);
    const std::uint16_t lsb_first = read_le16(in, kFormatAt);
    const std::uint16_t format = big ? swap(lsb_first) : lsb_first;
    // Format 4 is SEG-Y, if obsolete: the reader refuses it by name, as a failure rather than a foreign file.
    if (BytesPerSample(format) == 0 && format != kFormatFixedPointWithGain) {
        if (const std::string su = seismic_unix(); !su.empty())
            return refuse(su);
        // When the header could not even be read, the message gives no codes, since the bytes read
        // would be the buffer's zeros.
        if (!in)
            return refuse("is not a SEG-Y file", refusal::foreign);
        return refuse("is not a SEG-Y file: no known sample format code in bytes 3225-3226 (" +
                          std::to_string(lsb_first) + " little-endian, " + std::to_string(swap(lsb_first)) +
                          " big-endian)",
                      refusal::foreign);
    }
    // The file header's count, else the first trace header's.
    std::uint16_t samples = read_le16(in, kSamplesAt);
    if (big)
        samples = swap(samples);
    if (samples == 0) {
        samples = read_le16(in, kFileHeaderBytes + kTraceSamplesAt);
        if (big)
            samples = swap(samples);
    }
    // Tested once, after both possible reads, so a short file fails here before its zero count is
    // reported.
    if (!in)
        return refuse("cannot be read");
    // A zero or negative sample interval leaves the samples' times unknown, not their values: such files
    // are converted, with a note.
    if (samples == 0)
        return refuse("gives no sample count (0 in bytes 3221-3222 and in the first trace header)");
    return {};
}

// The reason is written only on refusal and only when a string was supplied; it is moved out of
// the result.
bool isSEGY(const std::string& path, std::string* reason) {
    segy_check c = check_segy(path);
    if (!c.taken() && reason)
        *reason = std::move(c.reason);
    return c.taken();
}

// Answers with is_jp2_file's test alone.
bool check_sxml_content(const std::string& path) {
    return is_jp2_file(path);
}

// A file that cannot be opened is not JP2; otherwise the box reader's validity test decides, and
// the file is closed before returning.
bool is_jp2_file(const std::string& path) {
    JPEG2000_Manage box;
    if (!box.open(path))
        return false;
    const bool ok = box.is_valid_jp2();
    box.close();
    return ok;
}

// t is split by decimal positions: year above 1e9, then three digits of day of year, two of hour,
// two of minute, and seconds with their fraction. For example, 2023045123456.5 gives year 2023,
// day 45, hour 12, minute 34 and 56.5 seconds.
CodedTimeResult convert_coded_time(double t) {
    using namespace std::chrono;
    CodedTimeResult r;
    double year = std::floor(t / 1e9);
    t -= year * 1e9;
    double day = std::floor(t / 1e6);
    t -= day * 1e6;
    const double hour = std::floor(t / 1e4);
    t -= hour * 1e4;
    double minute = std::floor(t / 100.0);
    const double seconds = t - minute * 100.0;
    // Years beyond the calendar's range are as good as no time at all.
    if (year <= 0.0 || year > 9999.0) {
        year = 1906;
        day = 1;
        minute = 1;
        r.no_time = true;
    }
    using ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const sys_days jan1 =
        year_month_day{std::chrono::year{static_cast<int>(year)}, January, std::chrono::day{1}};
    // The day of year counts from 1, hence day - 1; day 45 lands 44 days after January 1. Days,
    // hours or minutes beyond their range carry into the next month or year through the calendar
    // arithmetic.
    const auto offset =
        duration_cast<ticks>(duration<double>((day - 1) * 86400.0 + hour * 3600.0 + minute * 60.0 + seconds));
    const auto when = time_point<system_clock, ticks>(jan1) + offset;
    const sys_days date = floor<days>(when);
    const year_month_day ymd{date};
    hh_mm_ss<ticks> tod{when - date};
    r.time.year = static_cast<int>(ymd.year());
    r.time.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    r.time.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    r.time.hour = static_cast<int>(tod.hours().count());
    r.time.minute = static_cast<int>(tod.minutes().count());
    r.time.second = static_cast<int>(tod.seconds().count());
    r.time.ticks = static_cast<std::int32_t>(tod.subseconds().count());
    return r;
}

// The inverse of the day count above: days since January 1 of the same year plus 1, so January 1
// is 1 and February 1 is 32.
int day_of_year(const date_time& t) {
    using namespace std::chrono;
    const sys_days d = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                      day{static_cast<unsigned>(t.day)}};
    const sys_days jan1 = year_month_day{year{t.year}, January, day{1}};
    return static_cast<int>((d - jan1).count()) + 1;
}

std::string format_report_time(const date_time& t) {
    // Hours 0 and 12 show as 12, so 0 prints as 12 AM and 13 as 1 PM.
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buf[64];
    // The short date keeps four year digits: year 11 is "0011", not a two-digit year of some century.
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", t.month, t.day, t.year, h12, t.minute,
                  t.second, t.hour < 12 ? "AM" : "PM");
    return buf;
}

// Doc must hold FileInfo and its compression parameters, which are dereferenced unchecked. The
// output name falls back to the document's file name, then to empty. The rates are R and a tenth
// of R. Qstep is 2^-b, so b = 8 gives 0.00390625. Sdims is traces by padded length, with 0 traces
// when there is no bounding box.
std::string encoder_arguments(const JPEG2000_SEGY& doc, const ConversionSettings& s,
                              const std::string& output_name, int levels) {
    const JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    const JPEG2000CompressionParameters& cp = *info.jpeg2000_compression_parameters;
    const double R = static_cast<double>(cp.number_of_bits_per_sample_in_encoding);
    const int b = cp.number_of_significant_bits_in_input_stream;
    const bool unipolar = s.envelope || s.half_wave;
    std::string a =
        "-i \"segy.rawl\"  -o  \"" + (output_name.empty() ? info.file_name.value_or("") : output_name) + "\"";
    a += "  -rate  " + format_general(R) + "," + format_general(R * 0.1);
    a += " Clayers=" + std::to_string(s.quality_layers) + " Clevels=" + std::to_string(levels) +
         " Sprecision=" + std::to_string(b) + " Qstep=" + format_general(std::ldexp(1.0, -b)) + " Sdims={" +
         std::to_string(info.bounding_box ? info.bounding_box->number_of_traces : 0) + "," +
         std::to_string(cp.padded_trace_length) + "}";
    a += " -precise  -no_weights Cblk={64,64} ";
    // Envelope and half-wave data have no negative samples, so they are declared unsigned.
    a += unipolar ? " Ssigned=no " : " Ssigned=yes ";
    a += "  ORGgen_plt=yes -flush_period 1024 Corder=RPCL";
    if (s.reversible)
        a += " Creversible=yes ";
    a += "  -rotate -90";
    return a;
}

// The options are parsed back from the text line, so both come from the same string.
codec::parse_result<codec::compress_options> encoder_options(const JPEG2000_SEGY& doc,
                                                             const ConversionSettings& settings,
                                                             const std::string& output_name, int levels) {
    // Read from the line as written, so that every number is the one the line has always given.
    return codec::parse_compress_arguments(
        split_arguments(encoder_arguments(doc, settings, output_name, levels)));
}

std::string safe_file_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up are kept: they are the letters of names in other scripts (UTF-8).
        const bool unsafe =
            c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos;
        out += unsafe ? '_' : ch;
    }
    // A leading dot would hide the file; "." and ".." are no file names at all.
    for (char& c : out) {
        if (c != '.')
            break;
        c = '_';
    }
    // An empty name becomes "_".
    return out.empty() ? "_" : out;
}

// The first test that matches decides: missing, folder, unreadable, JP2 signature, a SEG-Y check
// refused as partly_segy, too small, and otherwise foreign.
unrecognised_file classify_unrecognised(const std::string& path) {
    using kind = unrecognised_file::kind;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found)
        return {kind::missing, "does not exist"};
    if (st.type() == fs::file_type::directory)
        return {kind::folder, "is a folder"};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {kind::unreadable, std::string("cannot be read: ") + std::strerror(errno)};
    char head[12] = {};
    in.read(head, sizeof head);
    const auto got = in.gcount();
    // Bytes 4 to 7 of a JP2 file are the type of its opening signature box; fewer than 12 bytes
    // read can never match.
    if (got >= 12 && std::string_view(head + 4, 4) == "jP  ")
        return {kind::jp2_without_document, "is a JP2 file without a readable Kelpie metadata document"};
    // A file that is SEG-Y in part (a Seismic Unix file, a header without a sample count) is named by the
    // check it failed.
    if (const segy_check segy = check_segy(path); segy.kind == segy_check::refusal::partly_segy)
        return {kind::partly_segy, "is neither a JP2 file nor a readable SEG-Y file: it " + segy.reason};
    // When the size cannot be read, ec is set and the size message is skipped for the general one.
    const auto size = fs::file_size(path, ec);
    if (!ec && size < kSmallestFile)
        return {kind::foreign, "is neither a JP2 file nor a SEG-Y file: " + std::to_string(size) +
                                   " bytes, less than a SEG-Y file header and one trace header (3840)"};
    return {kind::foreign,
            "is neither a JP2 file nor a SEG-Y file (no JP2 signature; the SEG-Y binary header "
            "has no usable sample format, sample count or sample interval)"};
}

std::string why_unrecognised(const std::string& path) {
    return classify_unrecognised(path).reason;
}

// The larger of traces and padded length is divided by 1500, with a floor of 1, and the result is
// log2 of that less 1, rounded and never negative. For example, 6000 gives log2 4 - 1 = 1 and
// 12000 gives 2, while 3000 or less gives 0.
int thumbnail_reduction(std::int64_t traces, std::int64_t padded) {
    const double m = static_cast<double>(std::max(traces, padded));
    const double x = std::max(m / 1500.0, 1.0);
    const double n = std::nearbyint(std::log2(x) - 1.0); // halves to even
    return n < 0.0 ? 0 : static_cast<int>(n);
}

} // namespace kelpie
