// The caps on open connections of one listener: so many in all, so many per
// client address, and so many per IPv6 /64. An IPv4 client counts by its
// address (an IPv4-mapped one of a dual-stack listener included) and an IPv6
// client by its full address; on top of that the addresses of one /64 share
// a larger cap, since one host usually owns the whole prefix and can pick any
// address in it, while a hotspot's guests all share one /64 too.
//
// A cap is meant to keep a slow or hostile client from taking every socket,
// not to lock the operator out once one has. So a new connection at a cap
// first displaces the connection in its way that has been idle the longest:
// one that never delivered a request head, or one waiting between requests.
// Connections whose last request came from a signed-in operator go last. A
// connection with a request in flight, or one that became a WebSocket, is
// never displaced. Only when every connection in the way is busy is the new
// one refused. The trade-off: an idle kept-alive socket of a browser may be
// the one displaced; the browser simply opens another.
//
// Everything runs on the server's one event loop; nothing here is locked. The
// tickets share the ownership of their table, so that connections still open
// when the accepting task ends give their places back safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace corvane::app {

// The address a client is counted by: "192.0.2.7" for IPv4 (IPv4-mapped IPv6
// included), the full address for any other IPv6 address.
std::string AddressKey(const boost::asio::ip::address& address);

// The IPv6 /64 a client belongs to, as "2001:db8:1:2::/64"; "" for an IPv4
// client (IPv4-mapped included), which has no prefix cap.
std::string PrefixKey(const boost::asio::ip::address& address);

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  struct Caps {
    std::size_t total = 512;
    std::size_t per_address = 64;
    std::size_t per_prefix = 256;  // per IPv6 /64
  };

  // Which cap stood in the way of a refused connection.
  enum class Refusal { kTotal, kPerAddress, kPerPrefix };

  // An admitted connection's place in the count, given back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // The head of a request is in: until the answer is written the
    // connection is busy, and never displaced.
    void Busy();
    // The answer is written and the connection waits for its next request;
    // `signed_in`: that request came from a signed-in operator.
    void Idle(bool signed_in);
    // The connection became a WebSocket: never displaced again.
    void Upgraded();

   private:
    friend class ConnectionLimits;
    Ticket(std::shared_ptr<ConnectionLimits> limits, std::uint64_t id)
        : limits_(std::move(limits)), id_(id) {}
    std::shared_ptr<ConnectionLimits> limits_;
    std::uint64_t id_;
  };

  static std::shared_ptr<ConnectionLimits> New(Caps caps) {
    return std::shared_ptr<ConnectionLimits>(new ConnectionLimits(caps));
  }
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // Admits a connection from `peer`, displacing the longest idle one in its
  // way when a cap is reached: its `close` runs (at once, from inside this
  // call) and its ticket stops counting. No ticket when the connection must be
  // refused; `refusal` then says why.
  std::optional<Ticket> Admit(const boost::asio::ip::address& peer, std::function<void()> close,
                              Refusal* refusal = nullptr);

  [[nodiscard]] std::size_t open() const { return entries_.size(); }
  [[nodiscard]] const Caps& caps() const { return caps_; }

 private:
  explicit ConnectionLimits(Caps caps) : caps_(caps) {}

  enum class State { kIdle, kBusy, kUpgraded };

  struct Entry {
    std::string key;
    std::string prefix;  // "" for IPv4
    State state = State::kIdle;
    bool signed_in = false;
    std::uint64_t idle_since = 0;  // a tick of idle_clock_: smaller is idle longer
    std::function<void()> close;
  };

  // Which connections a victim is taken from.
  enum class Scope { kAll, kAddress, kPrefix };

  // The connection to displace among those of `scope` that `key` names (the
  // address or the prefix key): idle, not signed in before signed in, and
  // idle the longest; entries_.end() when every one is busy.
  std::unordered_map<std::uint64_t, Entry>::iterator Victim(Scope scope, const std::string& key);
  void Displace(std::unordered_map<std::uint64_t, Entry>::iterator it);
  void Remove(std::uint64_t id);
  Entry* Find(std::uint64_t id);

  Caps caps_;
  std::uint64_t next_id_ = 0;
  std::uint64_t idle_clock_ = 0;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_key_;
  std::unordered_map<std::string, std::size_t> per_prefix_;
};

}  // namespace corvane::app
