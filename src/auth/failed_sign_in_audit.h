// Which failed sign-ins the audit trail records. Anybody who reaches the box
// can fail a sign-in, so such rows are rationed: per minute at most 5 from one
// address (an IPv6 client by its /64) and 60 in all. The failures past that
// are counted in one "sign-in-failed-suppressed" row per minute instead, so
// that a flood from rotating addresses cannot push real history out of the
// trail's window.
//
// Not thread-safe: used on the event loop only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::auth {

// The operator name a failed sign-in is recorded under; what was typed goes
// into the detail (see FailedSignInDetail).
inline constexpr std::string_view kAnonymousOperator = "anonymous";

// The detail of a failed sign-in's row: "name " and what was typed, cut to
// 64 bytes (never inside a UTF-8 character) and with control characters
// shown as "?".
std::string FailedSignInDetail(std::string_view typed_name);

class FailedSignInAudit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit FailedSignInAudit(Clock now = [] { return std::chrono::steady_clock::now(); });

  struct Limits {
    int per_address = 5;
    int total = 60;
  };

  // What to do with one failure from `address`.
  struct Verdict {
    bool record = false;  // write its own row
    // Otherwise: the failures left out in this minute so far, this one
    // included, and the row that counts them (none yet: write it, then
    // remember it with CountedIn).
    std::int64_t suppressed = 0;
    std::optional<std::int64_t> counting_row;
  };
  Verdict Note(std::string_view address);
  // The row that counts this minute's left-out failures.
  void CountedIn(std::int64_t row) { counting_row_ = row; }

 private:
  void Roll();

  Clock now_;
  Limits limits_;
  std::int64_t minute_ = -1;
  int total_ = 0;
  std::unordered_map<std::string, int> per_address_;
  std::int64_t suppressed_ = 0;
  std::optional<std::int64_t> counting_row_;
};

}  // namespace corvane::auth
