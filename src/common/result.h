// Errors as values. An Error is a text that grows by wrapping: each step puts its
// own words and ": " in front of the lower error's text, so the operator reads the
// whole path ("create pool: from RouterOS device: ..."). Its kind says what went
// wrong and is set where the error is made; wrapping keeps it. Decisions (is the
// router connection gone? which HTTP status?) read the kind, never the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

enum class ErrorKind : std::uint8_t {
  kInternal,           // a fault of ours, the database's or the system's
  kInvalidInput,       // the caller's input cannot be used
  kNotFound,           // a record of our own (a saved router profile) is missing
  kRouterNotFound,     // the router has no object of that name
  kRouterTrap,         // the router refused a command ("!trap", "!fatal")
  kRouterDropped,      // the router connection broke or is gone
  kRouterUnreachable,  // no connection to the router could be made
  kUpstream,           // another server we depend on failed (the update server)
  kUnavailable,        // no router session to run the request on
  kConflict,           // the request clashes with the current state
  kForbidden,          // the caller may not do this
  kUnauthenticated,    // the caller has not signed in, or the credentials are wrong
  kThrottled,          // too many attempts; the caller must wait
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kInternal;

  // "prefix: message"
  [[nodiscard]] Error Wrap(std::string_view prefix) const {
    std::string out;
    out.reserve(prefix.size() + 2 + message.size());
    out.append(prefix).append(": ").append(message);
    return Error{std::move(out), kind};
  }
  // The same text with another kind, for a step that knows better what the
  // failure means to its caller.
  [[nodiscard]] Error As(ErrorKind other) const { return Error{message, other}; }
  bool operator==(const Error&) const = default;
};

// A value or an Error; the small subset of std::expected that the project uses.
template <class T>
class [[nodiscard]] Result {
 public:
  // A default-constructed value, as std::expected does (coroutine plumbing needs it).
  Result() : v_(std::in_place_index<0>) {}
  // Constrained so that it never stands in for the copy or move constructor.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload,google-explicit-constructor)
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload,google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace corvane
