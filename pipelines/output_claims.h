// The outputs one run has promised, so that two of its inputs never write one file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace kelpie {

// How the conversion of one file ended.
enum class FileOutcome { converted, skipped, failed };

// The output files promised within one run, shared by its workers, so that two inputs never write one
// file: the second input to ask for a name is refused and told the first. With no_clobber, files that
// existed before the run are not replaced either.
class OutputClaims {
  public:
    explicit OutputClaims(bool no_clobber = false) : m_noClobber(no_clobber) {}
    struct Result {
        enum Kind { granted, taken, exists } kind;
        std::string other_input; // for `taken`
    };
    Result claim(const std::filesystem::path& output, const std::string& input);

  private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_owner;
    bool m_noClobber;
};

} // namespace kelpie
