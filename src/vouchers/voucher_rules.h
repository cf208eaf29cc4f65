// What makes a hotspot user a voucher: its random code, the comment that
// records its expiry, and the arithmetic of expiry and validity. No router
// code: the router session writes and reads these texts, and anything else
// that deals in vouchers (a sales record, a printout) can use the same rules.
//
// The comment is the only store of a voucher's expiry, and the router's cleanup
// script reads characters 4 to 22 of it, so its shape is fixed:
// "exp:YYYY-MM-DD HH:MM:SS|validity:<text>|profile:<name>", the time being a
// wall-clock time without zone or fraction: of this machine's zone, or of the
// router's when that is known to differ (the router reads it in its own).
//
// Instants are nanosecond counts (std::chrono::system_clock), so expiries are
// limited to that clock's range (about the years 1678 to 2262); the functions
// below refuse anything outside it instead of wrapping around.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/zone_rules.h"

namespace corvane::vouchers {

// Capital letters without I and O, then the digits 2 to 9: 32 characters that
// a guest cannot confuse when typing a code.
inline constexpr std::string_view kVoucherAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kVoucherCodeLength = 8;

// A code of `length` characters of kVoucherAlphabet drawn from OpenSSL's
// CSPRNG, which seeds itself from the operating system's entropy in every
// process.
std::string GenerateCode(std::size_t length);

// Codes for one batch, cut from larger draws of the same generator as
// GenerateCode: one call into OpenSSL costs far more than the eight bytes a
// code needs, and a batch needs hundreds of codes.
//
// Every character of the alphabet is equally likely. An alphabet whose size
// divides 256 (the default one and any of 32 characters) maps each random
// byte onto a character; any other drops the bytes at the top of the range
// that would favour its first characters, and draws again when it runs out.
class CodeSource {
 public:
  // Codes of kVoucherCodeLength from kVoucherAlphabet.
  CodeSource() = default;
  // Codes of `length` (at least 1) from `alphabet` (2 to 256 characters),
  // which must outlive the source.
  CodeSource(std::string_view alphabet, std::size_t length);

  std::string Next();

 private:
  static constexpr std::size_t kCodesPerDraw = 64;
  void refill();

  std::string_view alphabet_ = kVoucherAlphabet;
  std::size_t length_ = kVoucherCodeLength;
  // Bytes at or above this are dropped; 256 when every byte maps evenly.
  unsigned limit_ = 256;
  std::string pool_;
  std::size_t used_ = 0;
};

// The length of one validity unit ("minutes", "days", "months" = 30 days,
// "years" = 365 days; exact and case-sensitive). Any other unit has no length,
// so its vouchers expire the moment they are made.
std::chrono::seconds UnitLength(std::string_view unit);

// `now` plus `value` units, with the fraction of a second dropped; an error when
// the offset or the result leaves the nanosecond clock's range.
Result<std::chrono::system_clock::time_point> ExpiryInstant(
    std::string_view unit, std::int64_t value, std::chrono::system_clock::time_point now);

// The voucher comment for a voucher made at `now` (the current instant when
// omitted). Errors as ExpiryInstant.
Result<std::string> ExpiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile);
Result<std::string> ExpiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile,
                                  std::chrono::system_clock::time_point now);

// The comment from its three parts as they are written: `expiry_text` as
// FormatExpiry gives it, `validity` as FormatValidity gives it.
std::string BuildComment(std::string_view expiry_text, std::string_view validity,
                         std::string_view profile);

// Whether a hotspot user's comment marks it as a voucher: it begins with "exp:"
// (exactly, in that case, at the first character).
bool IsVoucherComment(std::string_view comment);

// The parts of a voucher comment, as views into it. The comment is read as
// "|"-separated pieces in any order; a piece that begins with "exp:",
// "validity:" or "profile:" gives that part, a later piece of the same kind
// replaces an earlier one, and other pieces are ignored.
struct CommentParts {
  std::string_view expiry_text;             // empty when absent
  std::string_view validity;                // empty when absent
  std::optional<std::string_view> profile;  // absent: no "profile:" piece
};
CommentParts ReadComment(std::string_view comment);

// "1 day", "7 days", "1 minute", "-3 days": the unit loses one final "s" only
// when the value is exactly 1.
std::string FormatValidity(std::int64_t value, std::string_view unit);

// The 19-character local wall-clock text of `t`; fractions are dropped.
std::string FormatExpiry(std::chrono::system_clock::time_point t);
// The inverse of FormatExpiry, read in the local time zone. Anything that is
// not exactly that form, or lies outside the clock's range, has no instant.
std::optional<std::chrono::system_clock::time_point> ParseExpiry(std::string_view text);

// The same two in the zone `zone` instead of this machine's. A wall-clock time
// that the zone skips or repeats reads as ZoneRules::ToInstant says, which is
// how the local readers treat them too.
std::string FormatExpiry(std::chrono::system_clock::time_point t, const ZoneRules& zone);
std::optional<std::chrono::system_clock::time_point> ParseExpiry(std::string_view text,
                                                                 const ZoneRules& zone);

}  // namespace corvane::vouchers
