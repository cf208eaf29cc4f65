/*
 * Shared print-then-act steps. FindId and FindFirst run one print and keep only its first entry.
 * SetOrAdd turns a found id, or its absence, into a set or an add command, and RemoveByName chains
 * FindId with a remove. Every command goes through Client::Run on its own, and nothing holds an
 * entry between the print and the command that acts on it.
 */
#include "routeros/lookup.h"

#include <utility>

#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<std::string>>> FindId(Client& client,
                                                           std::vector<std::string> print) {
  RunResult r = co_await client.Run(std::move(print));
  if (r.error) co_return *r.error;
  // An empty print is a success carrying no id; only a run error fails.
  if (r.reply.re.empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(r.reply.re.front().Get(".id"));
}

asio::awaitable<Result<std::optional<AttributeMap>>> FindFirst(Client& client,
                                                               std::vector<std::string> print) {
  RunResult r = co_await client.Run(std::move(print));
  if (r.error) co_return *r.error;
  if (r.reply.re.empty()) co_return std::optional<AttributeMap>();
  AttributeMap entry;
  // Only the first entry's attributes are copied into the new map; any further entries in the
  // reply are ignored.
  for (const auto& [name, value] : r.reply.re.front().attributes()) entry[name] = value;
  co_return std::optional<AttributeMap>(std::move(entry));
}

asio::awaitable<Status> SetOrAdd(Client& client, std::string menu, std::optional<std::string> id,
                                 std::string add_word, std::vector<std::string> attrs,
                                 std::string what) {
  const bool exists = id.has_value();
  std::vector<std::string> words;
  // Two words for the command and its id or name word, plus one for each attribute.
  words.reserve(2 + attrs.size());
  if (exists) {
    words.push_back(menu + "/set");
    words.push_back("=.id=" + *id);
  } else {
    words.push_back(menu + "/add");
    // `add_word` is used only for an add; on a set it is dropped, so an existing entry keeps its
    // name.
    words.push_back(std::move(add_word));
  }
  for (std::string& attr : attrs) words.push_back(std::move(attr));
  RunResult r = co_await client.Run(std::move(words));
  // `exists` chooses the prefix: for what = "pool" a failed set reads "update pool: ..." and a
  // failed add reads "create pool: ...".
  if (r.error) co_return r.error->Wrap((exists ? "update " : "create ") + what);
  co_return Status{};
}

asio::awaitable<Status> RemoveByName(Client& client, std::string menu, std::string name,
                                     std::string what) {
  auto id = co_await FindId(client, menu + "/print", "?name=" + name);
  if (!id) co_return id.error();
  // For example, what = "profile" and name = "gold" with no match give "profile gold not found",
  // and no remove is sent.
  if (!id->has_value()) co_return NotFound(what, name);
  std::vector<std::string> words{menu + "/remove", "=.id=" + **id};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

// The message is built as what, a space, name, then " not found", always of kind kRouterNotFound.
Error NotFound(std::string_view what, std::string_view name) {
  std::string message;
  message.append(what).append(" ").append(name).append(" not found");
  return Error{std::move(message), ErrorKind::kRouterNotFound};
}

}  // namespace corvane::routeros
