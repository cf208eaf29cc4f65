#include "routeros/vouchers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "routeros/client.h"
#include "vouchers/voucher_rules.h"

namespace corvane::routeros {

namespace asio = boost::asio;
using Clock = std::chrono::system_clock;

namespace {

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
    std::optional<Clock::time_point> instant = vouchers::parseExpiry(text);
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
  if (comment_attr == nullptr || !vouchers::isVoucherComment(*comment_attr)) return std::nullopt;

  models::Voucher v;
  v.Comment = std::move(*comment_attr);
  // Views into v.Comment, which stays where it is from here on.
  const vouchers::CommentParts parts = vouchers::readComment(v.Comment);
  v.Validity = parts.validity;
  // The comment's profile wins over the user's own.
  v.Profile = parts.profile.value_or(profile);
  if (!parts.expiry_text.empty()) v.ExpiresAt = expiries.Parse(parts.expiry_text);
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

asio::awaitable<Result<std::vector<models::Voucher>>> ListVouchers(Client& client) {
  // Rows become vouchers as they arrive: a table of thousands of users is
  // never held as decoded sentences beside the records made from them, and
  // the work overlaps the router's sending.
  std::vector<models::Voucher> vouchers;
  ExpiryMemo expiries;
  std::vector<std::string> users_cmd{"/ip/hotspot/user/print"};
  RunResult users =
      co_await client.RunStreaming(std::move(users_cmd), [&vouchers, &expiries](Sentence& user) {
        if (auto v = voucherFromUser(user, expiries)) vouchers.push_back(std::move(*v));
      });
  if (users.error) co_return *users.error;

  // Live rates are a bonus: without them every voucher simply lists offline.
  std::unordered_map<std::string, ActiveSession> active;
  std::vector<std::string> active_cmd{"/ip/hotspot/active/print"};
  RunResult sessions = co_await client.Run(std::move(active_cmd));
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

asio::awaitable<GenerateResult> GenerateVouchers(Client& client, std::string profile, int count,
                                                 std::int64_t value, std::string unit) {
  GenerateResult out;
  // An expiry the clock cannot hold is refused before the router is touched,
  // rather than wrapped around into the past or clamped to some other date.
  if (Result<Clock::time_point> check = vouchers::expiryInstant(unit, value, Clock::now());
      !check) {
    out.error = check.error();
    co_return out;
  }

  // Only the names of the existing users matter here; they are taken from the
  // rows as these arrive rather than from a reply held whole.
  std::unordered_set<std::string> taken;
  std::vector<std::string> print{"/ip/hotspot/user/print"};
  RunResult users = co_await client.RunStreaming(
      std::move(print), [&taken](Sentence& u) { taken.insert(u.Take("name")); });
  if (users.error) {
    out.error = *users.error;
    co_return out;
  }
  taken.reserve(taken.size() + static_cast<std::size_t>(std::max(count, 0)));

  const std::string validity = vouchers::formatValidity(value, unit);
  vouchers::CodeSource codes;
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
    Result<Clock::time_point> expiry = vouchers::expiryInstant(unit, value, Clock::now());
    if (!expiry) {
      out.error = expiry.error().Wrap("failed to create voucher " + code);
      co_return out;
    }
    if (*expiry != last_expiry) {
      last_expiry = *expiry;
      expiry_text = vouchers::formatExpiry(*expiry);
      expires_at = vouchers::parseExpiry(expiry_text);
    }
    std::string comment = vouchers::buildComment(expiry_text, validity, profile);

    std::vector<std::string> add{"/ip/hotspot/user/add", "=name=" + code, "=password=" + code,
                                 "=profile=" + profile, "=comment=" + comment};
    RunResult r = co_await client.Run(std::move(add));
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

asio::awaitable<Status> DeleteVoucher(Client& client, std::string name) {
  std::vector<std::string> query{"/ip/hotspot/user/print", "?name=" + name};
  RunResult found = co_await client.Run(std::move(query));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"voucher " + name + " not found", ErrorKind::kRouterNotFound};

  std::vector<std::string> remove{"/ip/hotspot/user/remove",
                                  "=.id=" + std::string(found.reply.re.front().Get(".id"))};
  RunResult r = co_await client.Run(std::move(remove));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> BulkDeleteVouchers(Client& client, std::vector<std::string> names) {
  for (const std::string& name : names) {
    Status st = co_await DeleteVoucher(client, name);
    if (!st) co_return st.error().Wrap("failed to delete " + name);
  }
  co_return Status{};
}

}  // namespace corvane::routeros
