/*
 * Decides which failed sign-ins get their own audit row, and formats what was typed for the
 * detail. FailedSignInAudit keeps one minute's counts. Every Note first rolls them over when the
 * minute changes, then either admits the failure or adds it to the suppressed count, handing back
 * the counting row that CountedIn remembered.
 */
#include "auth/failed_sign_in_audit.h"

#include <utility>

#include "auth/throttle.h"

namespace corvane::auth {

std::string FailedSignInDetail(std::string_view typed_name) {
  constexpr std::size_t kMaxBytes = 64;
  std::string_view name = typed_name;
  if (name.size() > kMaxBytes) {
    std::size_t cut = kMaxBytes;
    // Back to the first byte of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string out = "name ";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  return out;
}

FailedSignInAudit::FailedSignInAudit(Clock now) : now_(std::move(now)) {}

void FailedSignInAudit::Roll() {
  const std::int64_t minute =
      std::chrono::duration_cast<std::chrono::minutes>(now_().time_since_epoch()).count();
  if (minute == minute_) return;
  minute_ = minute;
  total_ = 0;
  per_address_.clear();
  suppressed_ = 0;
  counting_row_.reset();
}

FailedSignInAudit::Verdict FailedSignInAudit::Note(std::string_view address) {
  Roll();
  // The table holds at most the minute's recorded addresses.
  if (total_ < limits_.total) {
    int& from = per_address_[SignInThrottle::AddressKey(address)];
    if (from < limits_.per_address) {
      ++from;
      ++total_;
      return {.record = true, .suppressed = 0, .counting_row = std::nullopt};
    }
  }
  ++suppressed_;
  return {.record = false, .suppressed = suppressed_, .counting_row = counting_row_};
}

}  // namespace corvane::auth
