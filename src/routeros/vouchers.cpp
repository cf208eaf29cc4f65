#include "routeros/vouchers.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/log.h"
#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;
using Clock = std::chrono::system_clock;

static_assert(kVoucherAlphabet.size() == 32, "a byte must map onto the alphabet evenly");

namespace {

// Random bytes as characters of the alphabet, in place.
void toAlphabet(std::string& code) {
  for (char& c : code) {
    // 256 is a multiple of 32, so the low five bits pick every character
    // equally often.
    c = kVoucherAlphabet[static_cast<unsigned char>(c) % kVoucherAlphabet.size()];
  }
}

Result<std::string> randomOrFatal(std::size_t n) {
  Result<std::string> bytes = RandomBytes(n);
  // Codes are the guests' passwords: without a working CSPRNG there is no safe
  // fallback, and OpenSSL only fails here when the OS offers no entropy at all.
  if (!bytes) Fatal("voucher code: " + bytes.error().message);
  return bytes;
}

// Codes for one batch, cut from larger draws of the same generator: one call
// into OpenSSL costs far more than the eight bytes a code needs, and a batch
// needs hundreds of codes.
class CodeSource {
 public:
  std::string Next() {
    if (pool_.size() - used_ < kVoucherCodeLength) {
      pool_ = std::move(*randomOrFatal(kVoucherCodeLength * kCodesPerDraw));
      used_ = 0;
    }
    std::string code = pool_.substr(used_, kVoucherCodeLength);
    used_ += kVoucherCodeLength;
    toAlphabet(code);
    return code;
  }

 private:
  static constexpr std::size_t kCodesPerDraw = 64;
  std::string pool_;
  std::size_t used_ = 0;
};

}  // namespace

std::string generateCode(std::size_t length) {
  std::string code = std::move(*randomOrFatal(length));
  toAlphabet(code);
  return code;
}

std::chrono::seconds unitLength(std::string_view unit) {
  using std::chrono::seconds;
  if (unit == "minutes") return seconds(60);
  if (unit == "days") return seconds(86'400);
  if (unit == "months") return seconds(30 * 86'400);
  if (unit == "years") return seconds(365 * 86'400);
  return seconds(0);
}

Result<Clock::time_point> expiryInstant(std::string_view unit, std::int64_t value,
                                        Clock::time_point now) {
  using Rep = Clock::duration::rep;
  static_assert(std::numeric_limits<Rep>::digits >= 63, "the clock counts in 64 bits");
  constexpr Rep kTicksPerSecond =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  const Rep base =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() * kTicksPerSecond;
  Rep offset_seconds = 0;
  Rep offset = 0;
  Rep expiry = 0;
  if (__builtin_mul_overflow(value, unitLength(unit).count(), &offset_seconds) ||
      __builtin_mul_overflow(offset_seconds, kTicksPerSecond, &offset) ||
      __builtin_add_overflow(base, offset, &expiry)) {
    return Error{"validity of " + std::to_string(value) + " " + std::string(unit) +
                 " is out of range"};
  }
  return Clock::time_point(Clock::duration(expiry));
}

namespace {

std::string buildComment(std::string_view expiry_text, std::string_view validity,
                         std::string_view profile) {
  std::string comment;
  comment.reserve(4 + expiry_text.size() + 10 + validity.size() + 9 + profile.size());
  comment.append("exp:").append(expiry_text);
  comment.append("|validity:").append(validity);
  comment.append("|profile:").append(profile);
  return comment;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int twoDigits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool leapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Router counters are decimal signed 64-bit numbers; anything else reads as 0.
std::int64_t parseCount(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return 0;
  return v;
}

struct ActiveSession {
  std::int64_t upRate = 0;
  std::int64_t downRate = 0;
};

constexpr std::string_view kCommentAttr = "comment";
constexpr std::string_view kNameAttr = "name";
constexpr std::string_view kProfileAttr = "profile";
constexpr std::string_view kBytesInAttr = "bytes-in";
constexpr std::string_view kBytesOutAttr = "bytes-out";
constexpr std::string_view kExpPrefix = "exp:";
constexpr std::string_view kValidityPrefix = "validity:";
constexpr std::string_view kProfilePrefix = "profile:";

// The instants of expiry texts read during one listing. Vouchers made in one
// batch share their expiry text, so a listing holds far fewer distinct texts
// than vouchers; each is converted from local time once. Only valid while the
// time zone stays as it is, so it lives no longer than one listing.
class ExpiryMemo {
 public:
  std::optional<Clock::time_point> Parse(std::string_view text) {
    // Texts that are not 19 characters never parse; nothing to remember.
    if (text.size() != 19) return std::nullopt;
    if (auto it = known_.find(text); it != known_.end()) return it->second;
    std::optional<Clock::time_point> instant = parseExpiry(text);
    known_.emplace(std::string(text), instant);
    return instant;
  }

 private:
  // Looked up by string_view, so a hit allocates nothing.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::optional<Clock::time_point>, TextHash, std::equal_to<>>
      known_;
};

// A hotspot user print row as a voucher, or nothing when its comment does not
// mark it as one. The row's texts are moved into the voucher. What depends on
// the moment of listing and on the active sessions (Expired, Online and the
// rates) is left for setLiveState.
std::optional<models::Voucher> voucherFromUser(Sentence& user, ExpiryMemo& expiries) {
  // One pass over the row's attributes (names are unique within a sentence)
  // instead of a search per attribute.
  std::string* comment_attr = nullptr;
  std::string* name_attr = nullptr;
  std::string_view profile;
  std::string_view bytes_in;
  std::string_view bytes_out;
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
    }
  }
  if (comment_attr == nullptr || !comment_attr->starts_with(kExpPrefix)) return std::nullopt;

  models::Voucher v;
  v.Comment = std::move(*comment_attr);
  const std::string_view comment = v.Comment;
  std::string_view expiry_text;
  for (std::size_t start = 0; start <= comment.size();) {
    const std::size_t bar = std::min(comment.find('|', start), comment.size());
    const std::string_view piece = comment.substr(start, bar - start);
    if (piece.starts_with(kExpPrefix)) {
      expiry_text = piece.substr(kExpPrefix.size());
    } else if (piece.starts_with(kValidityPrefix)) {
      v.Validity = piece.substr(kValidityPrefix.size());
    } else if (piece.starts_with(kProfilePrefix)) {
      profile = piece.substr(kProfilePrefix.size());
    }
    start = bar + 1;
  }
  v.Profile = profile;
  if (!expiry_text.empty()) v.ExpiresAt = expiries.Parse(expiry_text);
  v.BytesUp = parseCount(bytes_in);
  v.BytesDown = parseCount(bytes_out);
  if (name_attr != nullptr) v.Name = std::move(*name_attr);
  return v;
}

void setLiveState(models::Voucher& v, const std::unordered_map<std::string, ActiveSession>& active,
                  Clock::time_point listed_at) {
  v.Expired = v.ExpiresAt.has_value() && listed_at > *v.ExpiresAt;
  if (auto it = active.find(v.Name); it != active.end()) {
    v.Online = true;
    v.UpRate = it->second.upRate;
    v.DownRate = it->second.downRate;
  }
}

}  // namespace

Result<std::string> expiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile, Clock::time_point now) {
  Result<Clock::time_point> expiry = expiryInstant(unit, value, now);
  if (!expiry) return expiry.error();
  return buildComment(formatExpiry(*expiry), formatValidity(value, unit), profile);
}

Result<std::string> expiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile) {
  return expiryComment(unit, value, profile, Clock::now());
}

std::string formatValidity(std::int64_t value, std::string_view unit) {
  if (value == 1) {
    std::string_view singular = unit;
    if (singular.ends_with('s')) singular.remove_suffix(1);
    return "1 " + std::string(singular);
  }
  return std::to_string(value) + " " + std::string(unit);
}

std::string formatExpiry(Clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const auto when = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

namespace {

// The local zone's offset from UTC, in seconds, at `t`.
std::optional<long> utcOffsetAt(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

// The instant at which local clocks read `wall` (seconds since 1970-01-01
// 00:00:00 of the wall clock). The offsets a day before and a day after give
// the candidates; one that shows the same reading is the answer. When clocks
// go back, an hour's readings happen twice: the earlier instant counts, every
// time (mktime's choice would depend on the readings it converted before).
// A reading the clocks skip counts with the offset from before the change.
std::optional<std::time_t> localInstant(std::int64_t wall) {
  const auto before = utcOffsetAt(static_cast<std::time_t>(wall - 86400));
  const auto after = utcOffsetAt(static_cast<std::time_t>(wall + 86400));
  if (!before || !after) return std::nullopt;
  const auto first = static_cast<std::time_t>(wall - *before);
  const auto second = static_cast<std::time_t>(wall - *after);
  const bool first_shows = utcOffsetAt(first) == before;
  const bool second_shows = utcOffsetAt(second) == after;
  if (first_shows && second_shows) return std::min(first, second);
  if (second_shows) return second;
  return first;
}

}  // namespace

std::optional<Clock::time_point> parseExpiry(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS"
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    if (!allDigits(text.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  }
  const int year = twoDigits(text, 0) * 100 + twoDigits(text, 2);
  const int month = twoDigits(text, 5);
  const int day = twoDigits(text, 8);
  const int hour = twoDigits(text, 11);
  const int minute = twoDigits(text, 14);
  const int second = twoDigits(text, 17);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // The wall-clock reading counted as if it were UTC; the instant is this less
  // the zone's offset from UTC at that instant.
  const auto days = std::chrono::sys_days(std::chrono::year(year) / month / day);
  const std::int64_t wall = std::int64_t{days.time_since_epoch().count()} * 86400 +
                            std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  const std::optional<std::time_t> at = localInstant(wall);
  if (!at) return std::nullopt;
  const std::time_t t = *at;

  using std::chrono::seconds;
  constexpr auto kMax = std::chrono::floor<seconds>(Clock::time_point::max()).time_since_epoch();
  constexpr auto kMin = std::chrono::ceil<seconds>(Clock::time_point::min()).time_since_epoch();
  const seconds since_epoch(static_cast<seconds::rep>(t));
  if (since_epoch > kMax || since_epoch < kMin) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

asio::awaitable<Result<std::vector<models::Voucher>>> Client::ListVouchers() {
  // Rows become vouchers as they arrive: a table of thousands of users is
  // never held as decoded sentences beside the records made from them, and
  // the work overlaps the router's sending.
  std::vector<models::Voucher> vouchers;
  ExpiryMemo expiries;
  std::vector<std::string> users_cmd{"/ip/hotspot/user/print"};
  RunResult users =
      co_await RunStreaming(std::move(users_cmd), [&vouchers, &expiries](Sentence& user) {
        if (auto v = voucherFromUser(user, expiries)) vouchers.push_back(std::move(*v));
      });
  if (users.error) co_return *users.error;

  // Live rates are a bonus: without them every voucher simply lists offline.
  std::unordered_map<std::string, ActiveSession> active;
  std::vector<std::string> active_cmd{"/ip/hotspot/active/print"};
  RunResult sessions = co_await Run(std::move(active_cmd));
  if (!sessions.error) {
    for (const Sentence& s : sessions.reply.re) {
      const std::string_view user = s.Get("user");
      if (user.empty()) continue;
      active[std::string(user)] =
          ActiveSession{parseCount(s.Get("rx-rate")), parseCount(s.Get("tx-rate"))};
    }
  }

  const Clock::time_point listed_at = Clock::now();
  for (models::Voucher& v : vouchers) setLiveState(v, active, listed_at);
  co_return vouchers;
}

asio::awaitable<Client::GenerateResult> Client::GenerateVouchers(std::string profile, int count,
                                                                 std::int64_t value,
                                                                 std::string unit) {
  GenerateResult out;
  // An expiry the clock cannot hold is refused before the router is touched,
  // rather than wrapped around into the past or clamped to some other date.
  if (Result<Clock::time_point> check = expiryInstant(unit, value, Clock::now()); !check) {
    out.error = check.error();
    co_return out;
  }

  // Only the names of the existing users matter here; they are taken from the
  // rows as these arrive rather than from a reply held whole.
  std::unordered_set<std::string> taken;
  std::vector<std::string> print{"/ip/hotspot/user/print"};
  RunResult users = co_await RunStreaming(std::move(print),
                                          [&taken](Sentence& u) { taken.insert(u.Take("name")); });
  if (users.error) {
    out.error = *users.error;
    co_return out;
  }
  taken.reserve(taken.size() + static_cast<std::size_t>(std::max(count, 0)));

  const std::string validity = formatValidity(value, unit);
  CodeSource codes;
  // The vouchers of a batch are made within a few seconds, so most share their
  // expiry second with the one before: its local-time text and the instant read
  // back from that text are worked out once per second, not once per voucher.
  std::optional<Clock::time_point> last_expiry;
  std::string expiry_text;
  std::optional<Clock::time_point> expires_at;
  for (int i = 0; i < count; ++i) {
    std::string code;
    do {
      code = codes.Next();
    } while (taken.contains(code));
    taken.insert(code);

    // Each voucher's clock starts when it is made, not when the batch started.
    Result<Clock::time_point> expiry = expiryInstant(unit, value, Clock::now());
    if (!expiry) {
      out.error = expiry.error().Wrap("failed to create voucher " + code);
      co_return out;
    }
    if (*expiry != last_expiry) {
      last_expiry = *expiry;
      expiry_text = formatExpiry(*expiry);
      expires_at = parseExpiry(expiry_text);
    }
    std::string comment = buildComment(expiry_text, validity, profile);

    std::vector<std::string> add{"/ip/hotspot/user/add", "=name=" + code, "=password=" + code,
                                 "=profile=" + profile, "=comment=" + comment};
    RunResult r = co_await Run(std::move(add));
    if (r.error) {
      out.error = r.error->Wrap("failed to create voucher " + code);
      co_return out;
    }

    models::Voucher v;
    v.Name = std::move(code);
    v.Profile = profile;
    v.Validity = validity;
    v.ExpiresAt = expires_at;
    v.Comment = std::move(comment);
    out.vouchers.push_back(std::move(v));
  }
  co_return out;
}

asio::awaitable<Status> Client::DeleteVoucher(std::string name) {
  std::vector<std::string> query{"/ip/hotspot/user/print", "?name=" + name};
  RunResult found = co_await Run(std::move(query));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"voucher " + name + " not found", ErrorKind::kRouterNotFound};

  std::vector<std::string> remove{"/ip/hotspot/user/remove",
                                  "=.id=" + std::string(found.reply.re.front().Get(".id"))};
  RunResult r = co_await Run(std::move(remove));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> Client::BulkDeleteVouchers(std::vector<std::string> names) {
  for (const std::string& name : names) {
    Status st = co_await DeleteVoucher(name);
    if (!st) co_return st.error().Wrap("failed to delete " + name);
  }
  co_return Status{};
}

}  // namespace corvane::routeros
