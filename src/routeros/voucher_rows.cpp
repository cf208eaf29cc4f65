/*
 * Turns "/ip/hotspot/user/print" rows into voucher records and adds live state from the active
 * sessions. A listing calls VoucherFromUser on each row with one shared ExpiryMemo, so rows of one
 * batch parse their common expiry text once. It then builds LiveSessions from the active rows and
 * calls SetLiveState on each voucher with a single listing instant. A row's comment, name and
 * password are moved out of the sentence, so the sentence must not be read for them afterwards.
 */
#include "routeros/voucher_rows.h"

#include <utility>

#include "routeros/durations.h"
#include "routeros/row_values.h"
#include "vouchers/voucher_rules.h"

namespace corvane::routeros {

using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kCommentAttr = "comment";
constexpr std::string_view kNameAttr = "name";
constexpr std::string_view kProfileAttr = "profile";
constexpr std::string_view kBytesInAttr = "bytes-in";
constexpr std::string_view kBytesOutAttr = "bytes-out";
constexpr std::string_view kPasswordAttr = "password";
constexpr std::string_view kLimitBytesTotalAttr = "limit-bytes-total";
constexpr std::string_view kLimitUptimeAttr = "limit-uptime";
constexpr std::string_view kUptimeAttr = "uptime";

}  // namespace

std::optional<Clock::time_point> ExpiryMemo::Parse(std::string_view text) {
  // Texts that are not 19 characters never parse; nothing to remember.
  if (text.size() != 19) return std::nullopt;
  // A failed parse is also cached, so a malformed text repeated across rows is tried only once.
  if (auto it = known_.find(text); it != known_.end()) return it->second;
  std::optional<Clock::time_point> instant =
      zone_ ? vouchers::ParseExpiry(text, *zone_) : vouchers::ParseExpiry(text);
  // Storing nullopt as well as instants keeps a miss from ever reaching ParseExpiry twice for the
  // same text.
  known_.emplace(std::string(text), instant);
  return instant;
}

std::optional<models::Voucher> VoucherFromUser(Sentence& user, ExpiryMemo& expiries) {
  // One pass over the row's attributes (names are unique within a sentence)
  // instead of a search per attribute.
  std::string* comment_attr = nullptr;
  // Comment, name and password are held as pointers so their strings can be moved into the voucher
  // later; the other attributes are only read, so views are enough.
  std::string* name_attr = nullptr;
  std::string_view profile;
  std::string_view bytes_in;
  std::string_view bytes_out;
  std::string* password_attr = nullptr;
  std::string_view limit_bytes_total;
  std::string_view limit_uptime;
  std::string_view uptime;
  for (auto& [attr_name, value] : user.attributes()) {
    const std::string_view name = attr_name;
    if (name == kCommentAttr) {
      comment_attr = &value;
    } else if (name == kNameAttr) {
      name_attr = &value;
    } else if (name == kProfileAttr) {
      profile = value;
    } else if (name == kBytesInAttr) {
      bytes_in = value;
    } else if (name == kBytesOutAttr) {
      bytes_out = value;
    } else if (name == kPasswordAttr) {
      password_attr = &value;
    } else if (name == kLimitBytesTotalAttr) {
      limit_bytes_total = value;
    } else if (name == kLimitUptimeAttr) {
      limit_uptime = value;
    } else if (name == kUptimeAttr) {
      uptime = value;
    }
  }
  // Non-voucher rows leave here before anything is moved, so their sentence stays whole.
  if (comment_attr == nullptr || !vouchers::IsVoucherComment(*comment_attr)) return std::nullopt;

  models::Voucher v;
  v.comment = std::move(*comment_attr);
  // Views into v.comment, which stays where it is from here on.
  const vouchers::CommentParts parts = vouchers::ReadComment(v.comment);
  v.validity = parts.validity;
  // The comment's profile wins over the user's own.
  v.profile = parts.profile.value_or(profile);
  // An empty expiry text leaves expires_at unset, and such a voucher never counts as expired.
  if (!parts.expiry_text.empty()) v.expires_at = expiries.Parse(parts.expiry_text);
  v.bytes_up = ParseDecimal(bytes_in);
  v.bytes_down = ParseDecimal(bytes_out);
  // RouterOS shows a limit that is not set as absent or as zero; both are none.
  v.limit_bytes_total = ParseDecimal(limit_bytes_total);
  v.has_uptime = ShowsAnyUse(uptime);
  // A limit text that does not parse as a duration becomes 0, the same as no limit.
  if (!limit_uptime.empty()) v.limit_uptime = ParseDuration(limit_uptime).value_or(0);
  if (name_attr != nullptr) v.name = std::move(*name_attr);
  // The name is moved first so this compares against v.name; a password that is empty or equal to
  // the code is no separate password and stays unset.
  if (password_attr != nullptr && !password_attr->empty() && *password_attr != v.name) {
    v.password = std::move(*password_attr);
  }
  return v;
}

LiveSessions LiveSessionsOf(const std::vector<Sentence>& active) {
  LiveSessions sessions;
  for (const Sentence& s : active) {
    const std::string_view user = s.Get("user");
    if (user.empty()) continue;
    // A later row for the same user overwrites an earlier one; "rx-rate" is the upload rate.
    sessions[std::string(user)] =
        SessionRates{ParseDecimal(s.Get("rx-rate")), ParseDecimal(s.Get("tx-rate"))};
  }
  return sessions;
}

void SetLiveState(models::Voucher& v, const LiveSessions& active, Clock::time_point listed_at) {
  // The comparison is strict, so at exactly the expiry instant a voucher is not yet expired.
  v.expired = v.expires_at.has_value() && listed_at > *v.expires_at;
  // A voucher with no active session keeps its online flag and rates as they already were.
  if (auto it = active.find(v.name); it != active.end()) {
    v.online = true;
    v.up_rate = it->second.up_rate;
    v.down_rate = it->second.down_rate;
  }
}

}  // namespace corvane::routeros
