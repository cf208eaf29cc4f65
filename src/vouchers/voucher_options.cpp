/*
 * Validates a caller's requested voucher options one member at a time, in a fixed order, and fills
 * a VoucherOptions whose defaults stand in for every absent member. The first member that breaks
 * its rule ends the check with an invalid-input error, so the members after it are not looked at.
 */
#include "vouchers/voucher_options.h"

#include <algorithm>

namespace corvane::vouchers {

namespace {

Error Invalid(std::string message) {
  return Error{std::move(message), ErrorKind::kInvalidInput};
}

// ASCII letters and digits only, compared directly rather than through the locale.
bool LetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// Exact, case-sensitive match, so "Digits" or " digits" has no alphabet.
std::optional<std::string_view> AlphabetNamed(std::string_view charset) {
  if (charset == "default") return kVoucherAlphabet;
  if (charset == "digits") return kDigitsAlphabet;
  if (charset == "upper") return kUpperAlphabet;
  if (charset == "readable") return kReadableAlphabet;
  return std::nullopt;
}

Result<VoucherOptions> CheckOptions(const RequestedOptions& requested) {
  VoucherOptions out;
  if (requested.length) {
    const std::int64_t length = *requested.length;
    // Compared as int64 before narrowing, so a negative length such as -1 is refused instead of
    // wrapping to a huge size_t.
    if (length < static_cast<std::int64_t>(kMinCodeLength) ||
        length > static_cast<std::int64_t>(kMaxCodeLength)) {
      return Invalid("length must be between " + std::to_string(kMinCodeLength) + " and " +
                     std::to_string(kMaxCodeLength));
    }
    out.length = static_cast<std::size_t>(length);
  }
  if (requested.charset) {
    const std::optional<std::string_view> alphabet = AlphabetNamed(*requested.charset);
    if (!alphabet) return Invalid("charset must be one of default, digits, upper, readable");
    out.alphabet = *alphabet;
  }
  if (requested.prefix) {
    const std::string& prefix = *requested.prefix;
    if (prefix.size() > kMaxPrefixLength ||
        !std::all_of(prefix.begin(), prefix.end(), LetterOrDigit)) {
      return Invalid("prefix must be at most " + std::to_string(kMaxPrefixLength) +
                     " letters or digits");
    }
    out.prefix = prefix;
  }
  // "same" keeps the default of false; any text other than the two names is refused.
  if (requested.password) {
    if (*requested.password == "separate") {
      out.separate_password = true;
    } else if (*requested.password != "same") {
      return Invalid("password must be same or separate");
    }
  }
  if (requested.limit_bytes_total) {
    // Zero is refused like a negative value, so leaving the member out is the only way to ask for
    // no limit.
    if (*requested.limit_bytes_total <= 0) {
      return Invalid("limit_bytes_total must be a whole number above 0");
    }
    out.limit_bytes_total = requested.limit_bytes_total;
  }
  if (requested.limit_uptime) {
    if (*requested.limit_uptime <= 0) {
      return Invalid("limit_uptime must be a whole number of seconds above 0");
    }
    out.limit_uptime = requested.limit_uptime;
  }
  return out;
}

}  // namespace corvane::vouchers
