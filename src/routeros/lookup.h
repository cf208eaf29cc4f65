// Finding one router entry by name or by query words, then acting on its id:
// the print-then-set and print-then-remove steps that most command sequences
// share. Each helper sends its commands one at a time through Client::Run and
// holds no lock between them, and acts on the first entry the router prints:
// names are unique on the router, so there is never a second one to choose.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client;

// The words of one command. Built in a plain function because GCC 12 cannot
// keep the array behind a braced list of strings alive across a co_await: a
// coroutine passes its words to an awaited call through this, or through a
// named vector, never as a braced list.
template <class... Words>
std::vector<std::string> CommandWords(std::string path, Words&&... words) {
  std::vector<std::string> out;
  out.reserve(1 + sizeof...(words));
  out.push_back(std::move(path));
  (out.emplace_back(std::forward<Words>(words)), ...);
  return out;
}

// The ".id" of the first entry that the print command `print` (its path, then
// query words such as "?name=hs-pool") prints; none when it prints no entry.
// The print's error is returned as it is.
boost::asio::awaitable<Result<std::optional<std::string>>> FindId(Client& client,
                                                                  std::vector<std::string> print);
// The same with the path and the query words as separate arguments:
// FindId(client, "/ip/pool/print", "?name=" + pool).
template <std::convertible_to<std::string>... Query>
boost::asio::awaitable<Result<std::optional<std::string>>> FindId(Client& client,
                                                                  std::string print_path,
                                                                  Query&&... query) {
  return FindId(client, CommandWords(std::move(print_path), std::forward<Query>(query)...));
}

// Every attribute of the first entry that the print command `print` prints;
// none when it prints no entry. The print's error is returned as it is.
boost::asio::awaitable<Result<std::optional<AttributeMap>>> FindFirst(
    Client& client, std::vector<std::string> print);
template <std::convertible_to<std::string>... Query>
boost::asio::awaitable<Result<std::optional<AttributeMap>>> FindFirst(Client& client,
                                                                      std::string print_path,
                                                                      Query&&... query) {
  return FindFirst(client, CommandWords(std::move(print_path), std::forward<Query>(query)...));
}

// Writes `attrs` to the entry `id` names, or creates the entry when there is
// none: "<menu>/set =.id=<id> <attrs...>" or "<menu>/add <add_word> <attrs...>"
// (`add_word` names the new entry, such as "=name=hs-pool"). A failure reads
// "update <what>: ..." or "create <what>: ...".
boost::asio::awaitable<Status> SetOrAdd(Client& client, std::string menu,
                                        std::optional<std::string> id, std::string add_word,
                                        std::vector<std::string> attrs, std::string what);

// "<menu>/print ?name=<name>", then "<menu>/remove =.id=<id>" of the first
// entry. NotFound(what, name) when there is none; the errors of either command
// are returned as they are.
boost::asio::awaitable<Status> RemoveByName(Client& client, std::string menu, std::string name,
                                            std::string what);

// "<what> <name> not found", of kind kRouterNotFound: the router has no such
// entry ("profile gold not found").
Error NotFound(std::string_view what, std::string_view name);

}  // namespace corvane::routeros
