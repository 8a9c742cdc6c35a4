#pragma once
// Result of a codec operation. Nothing in codec/ prints or throws across its interface: an
// operation returns a status whose message names the file and the reason, and passes
// non-fatal remarks to a message sink that the caller installs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kelpie::codec {

class status {
  public:
    status() = default;
    static status failure(std::string message) { return status(std::move(message)); }

    explicit operator bool() const { return !failed_; }
    const std::string& message() const { return message_; }

  private:
    explicit status(std::string message) : failed_(true), message_(std::move(message)) {}
    bool failed_ = false;
    std::string message_;
};

// Receives warnings; may be empty.
using message_sink = std::function<void(std::string_view)>;

// Told after each tile: tiles done and tiles in all. May be empty.
using progress_sink = std::function<void(std::int64_t done, std::int64_t total)>;

} // namespace kelpie::codec
