// The fixity manifest: one line per input of an `encode` or `decode` run, appended to a file that any
// number of workers, processes and hosts may share.
//
// Format: JSON lines (one object per line, UTF-8, "\n" ends every line). Keys, always all present:
// clang-format off
//   time            UTC time the line was written, "2026-12-13T04:05:06Z"
//   host            host name of the worker
//   command         "encode" or "decode"
//   status          "ok", "failed" or "skipped"
//   reason          why it failed or was skipped ("" when ok)
//   source_path     the input, as an absolute path
//   source_bytes    its size, or null when it could not be read
//   source_sha256   its SHA-256 in lower-case hex, or "" when it could not be read
//   output_path     the file written, absolute ("" when none)
//   output_bytes    its size, or null
//   output_sha256   its SHA-256 (of the bytes written, taken before the file was published), or ""
//   settings        the options that shaped the output, as kelpie-cli options ("--ratio 10 --max-bits 21 ...")
//   bits_per_sample bits per sample of the archive's image, or null
//   ratio           SEG-Y bytes over JP2 bytes, or null
//   snr_db          SNR of the decoded samples against the source where it was computed (encode with a
//                   rejected-energy file), else null; the string "inf" when they are equal
// clang-format on
// Strings carry file names byte for byte; quotes, backslashes and control characters are escaped, and so
// is each byte that is not part of valid UTF-8: byte XX (80 to FF) as \udcXX, the escape of a lone low
// surrogate, which no valid text holds, so every line is valid UTF-8 and reading undoes the escape. (Python
// reads such a name back with os.fsencode(json.loads(line)["source_path"]).)
//
// Appending: the line is written with one write under an exclusive POSIX record lock (fcntl), which local
// file systems and NFS honour across processes and hosts, after a newline if an interrupted writer left a
// line unfinished. A write that fails (a full disk) is cut off again, so the file never holds half a line.
//
// Error contract: nothing is thrown or printed; failures come back as reasons.
#pragma once

#include "codec/status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct manifest_entry {
    std::string time;
    std::string host;
    std::string command;
    std::string status;
    std::string reason;
    std::string source_path;
    std::optional<std::int64_t> source_bytes;
    std::string source_sha256;
    std::string output_path;
    std::optional<std::int64_t> output_bytes;
    std::string output_sha256;
    std::string settings;
    std::optional<int> bits_per_sample;
    std::optional<double> ratio;
    std::optional<double> snr_db;

    bool operator==(const manifest_entry&) const = default;
};

// The entry as one line, "\n" included.
std::string manifest_line(const manifest_entry& entry);
// One line back into an entry (without its "\n"); nothing, with the reason, when it is not one.
std::optional<manifest_entry> parse_manifest_line(std::string_view line, std::string& reason);

// Appends one line to the manifest, creating it. The reason when it could not be appended.
status append_manifest_line(const std::string& path, const std::string& line);

struct manifest_line_read {
    std::int64_t number = 0; // counted from 1
    std::optional<manifest_entry> entry;
    std::string reason; // when entry is empty
};
// Every line of a manifest; nothing when the file cannot be read.
std::optional<std::vector<manifest_line_read>> read_manifest(const std::string& path);

// A string as a quoted JSON string, with the escapes the manifest uses (bytes that are not UTF-8 too).
std::string json_string(std::string_view text);

// The current UTC time and host name, as entries record them.
std::string manifest_time_now();
std::string manifest_host();

} // namespace kelpie
