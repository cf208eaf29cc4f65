#include "routeros/vouchers.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "routeros/client.h"
#include "routeros/lookup.h"
#include "routeros/row_values.h"
#include "routeros/voucher_rows.h"
#include "routeros/voucher_words.h"
#include "vouchers/voucher_rules.h"

namespace corvane::routeros {

namespace asio = boost::asio;
using Clock = std::chrono::system_clock;

asio::awaitable<Result<std::vector<models::Voucher>>> ListVouchers(
    Client& client, std::shared_ptr<const ZoneRules> expiry_zone) {
  // Rows become vouchers as they arrive: a table of thousands of users is
  // never held as decoded sentences beside the records made from them, and
  // the work overlaps the router's sending.
  std::vector<models::Voucher> vouchers;
  ExpiryMemo expiries(std::move(expiry_zone));
  std::vector<std::string> users_cmd{"/ip/hotspot/user/print"};
  RunResult users =
      co_await client.RunStreaming(std::move(users_cmd), [&vouchers, &expiries](Sentence& user) {
        if (auto v = VoucherFromUser(user, expiries)) vouchers.push_back(std::move(*v));
      });
  if (users.error) co_return *users.error;

  // Live rates are a bonus: without them every voucher simply lists offline.
  LiveSessions active;
  std::vector<std::string> active_cmd{"/ip/hotspot/active/print"};
  RunResult sessions = co_await client.Run(std::move(active_cmd));
  if (!sessions.error) active = LiveSessionsOf(sessions.reply.re);

  const Clock::time_point listed_at = Clock::now();
  for (models::Voucher& v : vouchers) SetLiveState(v, active, listed_at);
  co_return vouchers;
}

asio::awaitable<Result<std::vector<std::string>>> PlanVoucherCodes(Client& client, int count) {
  vouchers::VoucherOptions defaults;
  co_return co_await PlanVoucherCodes(client, count, std::move(defaults));
}

asio::awaitable<Result<std::vector<std::string>>> PlanVoucherCodes(
    Client& client, int count, vouchers::VoucherOptions options) {
  // Only the names of the existing users matter here; they are taken from the
  // rows as these arrive rather than from a reply held whole.
  std::unordered_set<std::string> taken;
  std::vector<std::string> print{"/ip/hotspot/user/print"};
  RunResult users = co_await client.RunStreaming(
      std::move(print), [&taken](Sentence& u) { taken.insert(u.Take("name")); });
  if (users.error) co_return *users.error;
  // Six digits give a million codes: a router with many of them taken sees
  // repeats often, and one with nearly all taken would never find a free one.
  constexpr int kDrawsPerCode = 1000;
  std::vector<std::string> codes;
  codes.reserve(static_cast<std::size_t>(std::max(count, 0)));
  vouchers::CodeSource source(options.alphabet, options.length);
  for (int i = 0; i < count; ++i) {
    std::string code;
    int draws = 0;
    do {
      if (++draws > kDrawsPerCode) {
        co_return Error{"no unused voucher code left of " + std::to_string(options.length) +
                            " characters; choose a longer length or more characters",
                        ErrorKind::kConflict};
      }
      code = options.prefix;
      code += source.Next();
    } while (taken.contains(code));
    taken.insert(code);
    codes.push_back(std::move(code));
  }
  co_return codes;
}

asio::awaitable<GenerateResult> AddVouchers(Client& client, std::vector<std::string> codes,
                                            std::string profile, std::int64_t value,
                                            std::string unit,
                                            std::shared_ptr<const ZoneRules> expiry_zone) {
  vouchers::VoucherOptions defaults;
  co_return co_await AddVouchers(client, std::move(codes), std::move(profile), value,
                                 std::move(unit), std::move(expiry_zone), std::move(defaults));
}

asio::awaitable<GenerateResult> AddVouchers(Client& client, std::vector<std::string> codes,
                                            std::string profile, std::int64_t value,
                                            std::string unit,
                                            std::shared_ptr<const ZoneRules> expiry_zone,
                                            vouchers::VoucherOptions options) {
  GenerateResult out;
  // An expiry the clock cannot hold is refused before the router is touched,
  // rather than wrapped around into the past or clamped to some other date.
  const Result<Clock::time_point> expiry = vouchers::ExpiryInstant(unit, value, Clock::now());
  if (!expiry) {
    out.error = expiry.error();
    co_return out;
  }
  // The whole batch is made here at once, so its vouchers share one expiry:
  // the local-time text the router keeps, and the instant read back from it.
  std::string expiry_text;
  std::optional<Clock::time_point> expires_at;
  if (expiry_zone) {
    expiry_text = vouchers::FormatExpiry(*expiry, *expiry_zone);
    expires_at = vouchers::ParseExpiry(expiry_text, *expiry_zone);
  } else {
    expiry_text = vouchers::FormatExpiry(*expiry);
    expires_at = vouchers::ParseExpiry(expiry_text);
  }

  const std::string validity = vouchers::FormatValidity(value, unit);
  // Separate passwords come from a source of their own, so that no password
  // shares random bytes with a code.
  std::optional<vouchers::CodeSource> passwords;
  if (options.separate_password) passwords.emplace(options.alphabet, options.length);
  // The adds do not depend on each other's answers: they are made here and
  // sent as one pipelined batch below, each voucher beside its command.
  std::vector<std::vector<std::string>> adds;
  std::vector<models::Voucher> made;
  adds.reserve(codes.size());
  made.reserve(codes.size());
  for (std::string& code : codes) {
    std::string comment = vouchers::BuildComment(expiry_text, validity, profile);
    // A separate password is never the code itself (a chance of one in a
    // million with six digits), which would make it no separate password.
    std::string password;
    if (passwords) {
      do {
        password = passwords->Next();
      } while (password == code);
    }
    const std::string_view secret = passwords ? std::string_view(password) : std::string_view(code);

    std::vector<std::string> add = VoucherAddWords({.name = code,
                                                    .password = secret,
                                                    .profile = profile,
                                                    .comment = comment,
                                                    .limit_bytes_total = options.limit_bytes_total,
                                                    .limit_uptime = options.limit_uptime});
    adds.push_back(std::move(add));

    models::Voucher v;
    v.name = std::move(code);
    v.profile = profile;
    v.validity = validity;
    v.expires_at = expires_at;
    v.comment = std::move(comment);
    v.password = std::move(password);
    v.limit_bytes_total = options.limit_bytes_total.value_or(0);
    v.limit_uptime = options.limit_uptime.value_or(0);
    made.push_back(std::move(v));
  }

  // Every add the router accepted is a voucher, those answered after a
  // failure included; the first failure in the order asked is the report.
  std::vector<RunResult> results = co_await client.RunBatch(std::move(adds));
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].error) {
      if (!out.error)
        out.error = results[i].error->Wrap("failed to create voucher " + made[i].name);
      continue;
    }
    out.vouchers.push_back(std::move(made[i]));
  }
  co_return out;
}

asio::awaitable<GenerateResult> GenerateVouchers(Client& client, std::string profile, int count,
                                                 std::int64_t value, std::string unit,
                                                 std::shared_ptr<const ZoneRules> expiry_zone) {
  GenerateResult out;
  if (Result<Clock::time_point> check = vouchers::ExpiryInstant(unit, value, Clock::now());
      !check) {
    out.error = check.error();
    co_return out;
  }
  auto codes = co_await PlanVoucherCodes(client, count);
  if (!codes) {
    out.error = codes.error();
    co_return out;
  }
  co_return co_await AddVouchers(client, std::move(*codes), std::move(profile), value,
                                 std::move(unit), std::move(expiry_zone));
}

asio::awaitable<Result<std::vector<UserUsage>>> ReadUserUsage(
    Client& client, std::shared_ptr<const ZoneRules> expiry_zone) {
  std::vector<UserUsage> users;
  ExpiryMemo expiries(std::move(expiry_zone));
  std::vector<std::string> print{"/ip/hotspot/user/print",
                                 "=.proplist=name,bytes-in,bytes-out,uptime,comment"};
  RunResult r = co_await client.RunStreaming(std::move(print), [&](Sentence& u) {
    UserUsage usage;
    usage.name = u.Take("name");
    usage.used = ShowsAnyUse(u.Get("bytes-in")) || ShowsAnyUse(u.Get("bytes-out")) ||
                 ShowsAnyUse(u.Get("uptime"));
    const std::string_view comment = u.Get("comment");
    if (vouchers::IsVoucherComment(comment)) {
      usage.expires_at = expiries.Parse(vouchers::ReadComment(comment).expiry_text);
    }
    users.push_back(std::move(usage));
  });
  if (r.error) co_return *r.error;
  co_return users;
}

asio::awaitable<Status> DeleteVoucher(Client& client, std::string name) {
  co_return co_await RemoveByName(client, "/ip/hotspot/user", std::move(name), "voucher");
}

asio::awaitable<Status> BulkDeleteVouchers(Client& client, std::vector<std::string> names,
                                           std::vector<std::string>* removed) {
  if (removed) removed->clear();
  if (names.empty()) co_return Status{};
  // One listing of every user's id and name finds all the entries at once,
  // where a print per name would cost a round trip each.
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  std::unordered_map<std::string, std::string> ids;  // name -> .id, of the names asked for
  std::vector<std::string> print{"/ip/hotspot/user/print", "=.proplist=.id,name"};
  RunResult listed =
      co_await client.RunStreaming(std::move(print), [&wanted, &ids](Sentence& user) {
        std::string name = user.Take("name");
        if (wanted.contains(name)) ids.emplace(std::move(name), user.Take(".id"));
      });
  if (listed.error) co_return listed.error->Wrap("failed to delete " + names.front());

  // The removes up to the first name the router does not have, which is
  // reported once they are done; a name asked twice is not there the second
  // time, as it would not be when deleted one by one.
  std::vector<std::vector<std::string>> removes;
  removes.reserve(names.size());
  std::optional<Error> missing;
  for (const std::string& name : names) {
    auto it = ids.find(name);
    if (it == ids.end()) {
      missing = NotFound("voucher", name).Wrap("failed to delete " + name);
      break;
    }
    removes.push_back(CommandWords("/ip/hotspot/user/remove", "=.id=" + it->second));
    ids.erase(it);
  }
  std::vector<RunResult> results = co_await client.RunBatch(std::move(removes));
  std::optional<Error> failed;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].error) {
      if (!failed) failed = results[i].error->Wrap("failed to delete " + names[i]);
      continue;
    }
    if (removed) removed->push_back(names[i]);
  }
  if (failed) co_return *failed;
  if (missing) co_return *missing;
  co_return Status{};
}

}  // namespace corvane::routeros
