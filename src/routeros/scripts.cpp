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
    std::vector<std::string> add{
        "/system/scheduler/add", "=name=" + std::string(kExpirySchedulerName), "=interval=1h",
        "=start-time=startup", "=on-event=" + std::string(kExpiryScriptName)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return r.error->Wrap("create scheduler");
  }
  co_return Status{};
}

}  // namespace corvane::routeros
