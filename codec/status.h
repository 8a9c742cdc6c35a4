#pragma once
// The one result type of the libraries: an operation returns a `status` (success, or a failure with its
// reason) or a `result<T>` (a value, or a failure with its reason). Nothing in the libraries prints or throws
// across its interface; a failure's message names the file and the reason, and non-fatal remarks go to a
// message sink that the caller installs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelpie {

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

template <class T> class result {
  public:
    result(T value) : value_(std::move(value)) {}
    // From a failed status; a successful one here is a programming error and reads as a failure.
    result(const status& failed) : message_(failed ? std::string("no value") : failed.message()) {}
    static result failure(std::string message) { return result(status::failure(std::move(message))); }

    explicit operator bool() const { return value_.has_value(); }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T other) const { return value_ ? *value_ : std::move(other); }
    // The value, or nothing when it failed.
    const std::optional<T>& value() const { return value_; }
    const std::string& message() const { return message_; }

    // A value equals a result holding it; a failure equals nothing.
    friend bool operator==(const result& r, const T& v) { return r.value_ && *r.value_ == v; }
    friend bool operator==(const result& r, const std::optional<T>& v) { return r.value_ == v; }

  private:
    std::optional<T> value_;
    std::string message_;
};

namespace codec {

using kelpie::status;

// Receives warnings; may be empty.
using message_sink = std::function<void(std::string_view)>;

// Told after each tile: tiles done and tiles in all. May be empty.
using progress_sink = std::function<void(std::int64_t done, std::int64_t total)>;

} // namespace codec

} // namespace kelpie
