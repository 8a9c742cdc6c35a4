#pragma once
// An output file that appears under its name only when complete. The data go to an unnamed file
// in the destination folder (O_TMPFILE), so a run that fails or is killed leaves nothing behind;
// where the file system cannot do that, to a hidden temporary name that is removed on failure.
// commit() links the data under a temporary name and renames it over the destination.

#include <cstdio>
#include <string>

#include "codec/status.h"

namespace kelpie::codec {

class output_file {
  public:
    output_file() = default;
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens the temporary file for writing and reading back. `unnamed` false forces the hidden
    // temporary name, as on file systems without unnamed files.
    status open(const std::string& path, bool unnamed = true);
    // Writes under the destination's own name from the start (for a reader that follows the file as it
    // grows); the file is removed again when not committed.
    status open_in_place(const std::string& path);
    std::FILE* stream() const { return file_; }
    const std::string& path() const { return path_; }

    // Flushes, checks for earlier write errors and puts the file in place.
    status commit();

  private:
    void discard();
    // Buffered writing on the opened file; on failure it is closed and discarded.
    status attach(int fd);

    std::string path_;
    std::string temp_name_; // set when the data live under a temporary name
    bool in_place_ = false;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

} // namespace kelpie::codec
