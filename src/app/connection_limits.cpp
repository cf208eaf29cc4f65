/*
 * Counts open connections in all, per address key and per IPv6 /64 key, and decides at each Admit
 * whether a new connection fits, must push an idle one out, or is refused. Admit finds the
 * narrowest full cap, lets Victim pick an idle entry under it and Displace drop it, then records
 * an Entry and returns a Ticket that shares ownership of the table. The ticket's calls set its
 * entry's state, which Victim reads, and its destructor calls Remove. Find and Remove do nothing
 * for an id already gone, so a displaced connection's ticket changes nothing.
 */
#include "app/connection_limits.h"

#include <tuple>
#include <utility>

namespace corvane::app {

namespace asio = boost::asio;

std::string AddressKey(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  // The zone stays out: fe80::1%eth0 and fe80::1%eth1 are both link-local
  // neighbours, but of different links.
  return asio::ip::address_v6(v6.to_bytes(), v6.scope_id()).to_string();
}

// Keeps the first 8 bytes and zeroes the last 8, so 2001:db8:1:2::5 and 2001:db8:1:2:a::1 both
// give "2001:db8:1:2::/64"; the empty result marks a client with no prefix count.
std::string PrefixKey(const asio::ip::address& address) {
  if (address.is_v4()) return {};
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return {};
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return asio::ip::address_v6(bytes, v6.scope_id()).to_string() + "/64";
}

// A moved-from shared_ptr is empty, so the old ticket's destructor and calls do nothing and the
// place is given back once.
ConnectionLimits::Ticket::Ticket(Ticket&& other) noexcept
    : limits_(std::move(other.limits_)), id_(other.id_) {}

ConnectionLimits::Ticket::~Ticket() {
  if (limits_ != nullptr) limits_->Remove(id_);
}

void ConnectionLimits::Ticket::Busy() {
  if (limits_ == nullptr) return;
  if (Entry* e = limits_->Find(id_)) e->state = State::kBusy;
}

void ConnectionLimits::Ticket::Idle(bool signed_in) {
  if (limits_ == nullptr) return;
  if (Entry* e = limits_->Find(id_)) {
    e->state = State::kIdle;
    e->signed_in = signed_in;
    // Each call takes a fresh tick, so the entry that went idle earliest holds the smallest
    // idle_since.
    e->idle_since = limits_->idle_clock_++;
  }
}

void ConnectionLimits::Ticket::Upgraded() {
  if (limits_ == nullptr) return;
  if (Entry* e = limits_->Find(id_)) e->state = State::kUpgraded;
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::Admit(const asio::ip::address& peer,
                                                                std::function<void()> close,
                                                                Refusal* refusal) {
  std::string key = AddressKey(peer);
  std::string prefix = PrefixKey(peer);
  const auto at_cap = [](const std::unordered_map<std::string, std::size_t>& counts,
                         const std::string& k, std::size_t cap) {
    const auto it = counts.find(k);
    return it != counts.end() && it->second >= cap;
  };
  // The narrowest cap in the way decides where room is made: displacing one
  // of the address's own connections makes room under every cap at once, one
  // of the prefix's under the prefix's and the total.
  std::optional<std::pair<Scope, Refusal>> full;
  if (at_cap(per_key_, key, caps_.per_address)) {
    full.emplace(Scope::kAddress, Refusal::kPerAddress);
  } else if (!prefix.empty() && at_cap(per_prefix_, prefix, caps_.per_prefix)) {
    full.emplace(Scope::kPrefix, Refusal::kPerPrefix);
  } else if (entries_.size() >= caps_.total) {
    full.emplace(Scope::kAll, Refusal::kTotal);
  }
  if (full) {
    // For kAll the key is not looked at, and the victim may come from any address.
    const auto victim = Victim(full->first, full->first == Scope::kPrefix ? prefix : key);
    if (victim == entries_.end()) {
      if (refusal != nullptr) *refusal = full->second;
      return std::nullopt;
    }
    Displace(victim);
  }
  // Counts rise only after any displacement, whose Remove lowered them first; the new entry starts
  // idle with the newest tick, so among anonymous idle entries it is picked last.
  const std::uint64_t id = next_id_++;
  ++per_key_[key];
  if (!prefix.empty()) ++per_prefix_[prefix];
  entries_.emplace(id, Entry{.key = std::move(key),
                             .prefix = std::move(prefix),
                             .state = State::kIdle,
                             .signed_in = false,
                             .idle_since = idle_clock_++,
                             .close = std::move(close)});
  // shared_from_this needs the table to be owned by a shared_ptr, which New ensures; the ticket
  // keeps the table alive.
  return Ticket(shared_from_this(), id);
}

std::unordered_map<std::uint64_t, ConnectionLimits::Entry>::iterator ConnectionLimits::Victim(
    Scope scope, const std::string& key) {
  // A scan: it runs only at a cap, over at most the cap's connections.
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.state != State::kIdle) continue;
    if ((scope == Scope::kAddress && e.key != key) ||
        (scope == Scope::kPrefix && e.prefix != key)) {
      continue;
    }
    // false orders before true, so an anonymous idle entry beats any signed-in one whatever its
    // age: (false, 9) wins over (true, 2); with equal signed_in the smaller tick wins.
    if (best == entries_.end() || std::tie(e.signed_in, e.idle_since) <
                                      std::tie(best->second.signed_in, best->second.idle_since)) {
      best = it;
    }
  }
  return best;
}

void ConnectionLimits::Displace(std::unordered_map<std::uint64_t, Entry>::iterator it) {
  // Out of the count first: the close may end the connection's task, whose
  // ticket then finds nothing to give back.
  std::function<void()> close = std::move(it->second.close);
  Remove(it->first);
  if (close) close();
}

// Counts that reach zero are erased, so the maps hold only keys with open connections; an unknown
// id, such as one already displaced, is ignored.
void ConnectionLimits::Remove(std::uint64_t id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const auto count = per_key_.find(it->second.key);
  if (count != per_key_.end() && --count->second == 0) per_key_.erase(count);
  if (!it->second.prefix.empty()) {
    const auto in_prefix = per_prefix_.find(it->second.prefix);
    if (in_prefix != per_prefix_.end() && --in_prefix->second == 0) per_prefix_.erase(in_prefix);
  }
  entries_.erase(it);
}

ConnectionLimits::Entry* ConnectionLimits::Find(std::uint64_t id) {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace corvane::app
