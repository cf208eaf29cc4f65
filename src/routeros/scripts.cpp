#include "routeros/scripts.h"

#include <string>
#include <utility>
#include <vector>

#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

std::vector<std::string> findByName(const char* print, std::string_view name) {
  return {print, "?name=" + std::string(name)};
}

AttributeMap toMap(const Sentence& s) {
  AttributeMap map;
  for (const auto& [name, value] : s.attributes()) map[name] = value;
  return map;
}

}  // namespace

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

asio::awaitable<Status> DeleteScript(Client& client, std::string name) {
  RunResult found = co_await client.Run(findByName("/system/script/print", name));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"script " + name + " not found", ErrorKind::kRouterNotFound};

  std::vector<std::string> words{"/system/script/remove",
                                 "=.id=" + std::string(found.reply.re.front().Get(".id"))};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Result<std::optional<AttributeMap>>> GetScheduler(Client& client) {
  RunResult r = co_await client.Run(findByName("/system/scheduler/print", kExpirySchedulerName));
  if (r.error) co_return *r.error;
  if (r.reply.re.empty()) co_return std::optional<AttributeMap>{};
  co_return std::optional<AttributeMap>{toMap(r.reply.re.front())};
}

asio::awaitable<Status> SetupExpiryScheduler(Client& client) {
  // Creates only what is missing and never edits what exists, so an operator's
  // own changes to either object survive every reconnect.
  RunResult script = co_await client.Run(findByName("/system/script/print", kExpiryScriptName));
  if (script.error) co_return script.error->Wrap("check script");
  if (script.reply.re.empty()) {
    std::vector<std::string> add{"/system/script/add", "=name=" + std::string(kExpiryScriptName),
                                 "=source=" + std::string(kVoucherCleanupScript)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return r.error->Wrap("create script");
  }

  RunResult entry =
      co_await client.Run(findByName("/system/scheduler/print", kExpirySchedulerName));
  if (entry.error) co_return entry.error->Wrap("check scheduler");
  if (entry.reply.re.empty()) {
    std::vector<std::string> add{
        "/system/scheduler/add", "=name=" + std::string(kExpirySchedulerName), "=interval=1h",
        "=start-time=startup", "=on-event=" + std::string(kExpiryScriptName)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return r.error->Wrap("create scheduler");
  }
  co_return Status{};
}

}  // namespace corvane::routeros
