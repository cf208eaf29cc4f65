// The options of a batch of vouchers: how their codes and passwords are drawn
// and what each guest is limited to. A caller names them as the API does
// (RequestedOptions); CheckOptions holds the rules and turns them into the
// VoucherOptions that the router session works from. Absent options keep the
// vouchers made before there were options: eight characters of
// kVoucherAlphabet, the code also the password, limited only by time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vouchers/voucher_rules.h"

namespace corvane::vouchers {

inline constexpr std::size_t kMinCodeLength = 6;
inline constexpr std::size_t kMaxCodeLength = 16;
inline constexpr std::size_t kMaxPrefixLength = 6;

// Digits only, for keypads.
inline constexpr std::string_view kDigitsAlphabet = "0123456789";
// All capital letters and all digits.
inline constexpr std::string_view kUpperAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Small letters without l and o, then the digits 2 to 9: easy to read and to
// type on a phone, 32 characters like kVoucherAlphabet.
inline constexpr std::string_view kReadableAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// The alphabet of a charset name: "default", "digits", "upper", "readable";
// none for any other.
std::optional<std::string_view> AlphabetNamed(std::string_view charset);

struct VoucherOptions {
  std::string_view alphabet = kVoucherAlphabet;  // one of the constants above
  std::size_t length = kVoucherCodeLength;       // of the random part
  std::string prefix = {};                       // before the random part
  // The code is the user's name; its password is the code too, or a random
  // text of the same alphabet and length.
  bool separate_password = false;
  std::optional<std::int64_t> limit_bytes_total = {};  // bytes, above 0
  std::optional<std::int64_t> limit_uptime = {};       // seconds, above 0
};

// What a caller asked for; absent members take their defaults.
struct RequestedOptions {
  std::optional<std::int64_t> length = {};
  std::optional<std::string> charset = {};
  std::optional<std::string> prefix = {};
  std::optional<std::string> password = {};  // "same" or "separate"
  std::optional<std::int64_t> limit_bytes_total = {};
  std::optional<std::int64_t> limit_uptime = {};
};

// The options asked for, or an invalid-input error whose message names the
// first member that breaks its rule ("length must be between 6 and 16").
Result<VoucherOptions> CheckOptions(const RequestedOptions& requested);

}  // namespace corvane::vouchers
