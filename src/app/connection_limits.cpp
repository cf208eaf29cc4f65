#include "app/connection_limits.h"

#include <utility>

namespace corvane::app {

namespace asio = boost::asio;

std::string AddressKey(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  // The zone stays out: fe80::1%eth0 and fe80::1%eth1 are both link-local
  // neighbours, but of different links.
  return asio::ip::address_v6(bytes, v6.scope_id()).to_string() + "/64";
}

ConnectionLimits::Ticket::Ticket(Ticket&& other) noexcept
    : limits_(std::move(other.limits_)), id_(other.id_) {}

ConnectionLimits::Ticket::~Ticket() {
  if (limits_ != nullptr) limits_->Remove(id_);
}

void ConnectionLimits::Ticket::Served() {
  if (limits_ != nullptr) limits_->MarkServed(id_);
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::Admit(const asio::ip::address& peer,
                                                                std::function<void()> close,
                                                                Refusal* refusal) {
  std::string key = AddressKey(peer);
  const auto same = per_key_.find(key);
  if (same != per_key_.end() && same->second >= caps_.per_address) {
    // Displacing one of the address's own connections makes room under both
    // caps at once.
    const auto victim = OldestUnserved(&key);
    if (victim == entries_.end()) {
      if (refusal != nullptr) *refusal = Refusal::kPerAddress;
      return std::nullopt;
    }
    Displace(victim);
  } else if (entries_.size() >= caps_.total) {
    const auto victim = OldestUnserved(nullptr);
    if (victim == entries_.end()) {
      if (refusal != nullptr) *refusal = Refusal::kTotal;
      return std::nullopt;
    }
    Displace(victim);
  }
  const std::uint64_t id = next_id_++;
  ++per_key_[key];
  entries_.emplace(id, Entry{.key = std::move(key), .served = false, .close = std::move(close)});
  return Ticket(shared_from_this(), id);
}

std::map<std::uint64_t, ConnectionLimits::Entry>::iterator ConnectionLimits::OldestUnserved(
    const std::string* key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!it->second.served && (key == nullptr || it->second.key == *key)) return it;
  }
  return entries_.end();
}

void ConnectionLimits::Displace(std::map<std::uint64_t, Entry>::iterator it) {
  // Out of the count first: the close may end the connection's task, whose
  // ticket then finds nothing to give back.
  std::function<void()> close = std::move(it->second.close);
  Remove(it->first);
  if (close) close();
}

void ConnectionLimits::Remove(std::uint64_t id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const auto count = per_key_.find(it->second.key);
  if (count != per_key_.end() && --count->second == 0) per_key_.erase(count);
  entries_.erase(it);
}

void ConnectionLimits::MarkServed(std::uint64_t id) {
  if (const auto it = entries_.find(id); it != entries_.end()) it->second.served = true;
}

}  // namespace corvane::app
