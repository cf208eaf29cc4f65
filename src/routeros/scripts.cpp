/*
 * Manages router scripts and keeps the voucher expiry script and its scheduler entry in place, all
 * through Client::Run and the shared find helpers. Each step is one router command whose error is
 * returned at once, so a later step never runs after an earlier one fails. SetupExpiryScheduler
 * only adds what is missing, while RepairExpiryCleanup also rewrites a script or entry that
 * differs; both handle the script before the scheduler entry that names it.
 */
#include "routeros/scripts.h"

#include <utility>

#include "routeros/client.h"
#include "routeros/lookup.h"

namespace corvane::routeros {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<Script>>> ListScripts(Client& client) {
  std::vector<std::string> words{"/system/script/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  std::vector<Script> scripts;
  scripts.reserve(r.reply.re.size());
  for (const Sentence& s : r.reply.re) {
    scripts.push_back(Script{std::string(s.Get(".id")), std::string(s.Get("name")),
                             std::string(s.Get("source"))});
  }
  co_return scripts;
}

asio::awaitable<Status> CreateScript(Client& client, std::string name, std::string source) {
  std::vector<std::string> words{"/system/script/add", "=name=" + name, "=source=" + source};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> RunScript(Client& client, std::string name) {
  std::vector<std::string> words{"/system/script/run", "=name=" + name};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> DeleteScript(Client& client, std::string name) {
  co_return co_await RemoveByName(client, "/system/script", std::move(name), "script");
}

asio::awaitable<Result<std::optional<AttributeMap>>> GetScheduler(Client& client) {
  co_return co_await FindFirst(client, "/system/scheduler/print",
                               "?name=" + std::string(kExpirySchedulerName));
}

asio::awaitable<Status> SetupExpiryScheduler(Client& client) {
  auto script =
      co_await FindId(client, "/system/script/print", "?name=" + std::string(kExpiryScriptName));
  if (!script) co_return script.error().Wrap("check script");
  // Only a missing script is added; an existing one is left as it is, whatever its source.
  if (!script->has_value()) {
    std::vector<std::string> add{"/system/script/add", "=name=" + std::string(kExpiryScriptName),
                                 "=source=" + std::string(kVoucherCleanupScript)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return r.error->Wrap("create script");
  }

  auto entry = co_await FindId(client, "/system/scheduler/print",
                               "?name=" + std::string(kExpirySchedulerName));
  if (!entry) co_return entry.error().Wrap("check scheduler");
  if (!entry->has_value()) {
    // Runs once an hour and again each time the router starts, calling the script by its name.
    std::vector<std::string> add{
        "/system/scheduler/add", "=name=" + std::string(kExpirySchedulerName), "=interval=1h",
        "=start-time=startup", "=on-event=" + std::string(kExpiryScriptName)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return r.error->Wrap("create scheduler");
  }
  co_return Status{};
}

namespace {

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string WithoutCarriageReturns(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb", while a lone CR is
    // kept and still makes the sources differ.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

std::string ValueOr(const AttributeMap& row, const std::string& name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

bool IsExpiryScriptSource(std::string_view source) {
  // Both sides are trimmed, so a copy ending in "}\r\n" or "}  " still matches the constant ending
  // in "}".
  return TrimEnd(WithoutCarriageReturns(source)) == TrimEnd(kVoucherCleanupScript);
}

bool IsExpirySchedulerEntry(const AttributeMap& entry) {
  const std::string disabled = ValueOr(entry, "disabled");
  // A missing "disabled" reads as empty and so counts as enabled; only "true" or "yes" disable the
  // entry.
  return ValueOr(entry, "on-event") == kExpiryScriptName && disabled != "true" && disabled != "yes";
}

asio::awaitable<Result<ExpiryRepair>> RepairExpiryCleanup(Client& client) {
  ExpiryRepair done;
  const std::string script_name(kExpiryScriptName);
  const std::string scheduler_name(kExpirySchedulerName);

  auto script = co_await FindFirst(client, "/system/script/print", "?name=" + script_name);
  if (!script) co_return script.error().Wrap("check script");
  // Both cases go to SetOrAdd: with the row's id when a differing script exists, with none when
  // there is no script.
  if (!script->has_value() || !IsExpiryScriptSource(ValueOr(**script, "source"))) {
    std::optional<std::string> id;
    if (script->has_value()) id = ValueOr(**script, ".id");
    std::vector<std::string> attrs{"=source=" + std::string(kVoucherCleanupScript)};
    Status st = co_await SetOrAdd(client, "/system/script", id, "=name=" + script_name,
                                  std::move(attrs), "script");
    if (!st) co_return st.error();
    (id ? done.script_replaced : done.script_added) = true;
  }

  auto entry = co_await FindFirst(client, "/system/scheduler/print", "?name=" + scheduler_name);
  if (!entry) co_return entry.error().Wrap("check scheduler");
  if (!entry->has_value() || !IsExpirySchedulerEntry(**entry)) {
    std::optional<std::string> id;
    if (entry->has_value()) id = ValueOr(**entry, ".id");
    std::vector<std::string> attrs{"=interval=1h", "=start-time=startup",
                                   "=on-event=" + script_name, "=disabled=no"};
    Status st = co_await SetOrAdd(client, "/system/scheduler", id, "=name=" + scheduler_name,
                                  std::move(attrs), "scheduler");
    if (!st) co_return st.error();
    (id ? done.scheduler_replaced : done.scheduler_added) = true;
  }
  co_return done;
}

}  // namespace corvane::routeros
