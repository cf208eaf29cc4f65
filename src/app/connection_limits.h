// The caps on open connections of one listener: so many in all, and so many
// per client address, where an IPv6 client counts by its /64 (a host usually
// owns the whole prefix and can pick any address in it) and an IPv4 client of
// a dual-stack listener by its IPv4 address.
//
// A cap is meant to keep a slow or hostile client from taking every socket,
// not to lock the operator out once one has. So a new connection at a cap
// first displaces the oldest connection that has not yet delivered the head
// of a request: that is where a client that opens sockets and sends nothing
// (or a byte at a time) sits, while a working client's sockets have all
// served something. Only when every connection in the way has served a
// request is the new one refused. The trade-off: a browser's spare
// pre-connected socket may be the one displaced; it simply reconnects.
//
// Everything runs on the server's one event loop; nothing here is locked. The
// tickets share the ownership of their table, so that connections still open
// when the accepting task ends give their places back safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace corvane::app {

// The address a client is counted by: "192.0.2.7" for IPv4 (IPv4-mapped IPv6
// included), "2001:db8:1:2::/64" for any other IPv6 address.
std::string AddressKey(const boost::asio::ip::address& address);

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  struct Caps {
    std::size_t total = 512;
    std::size_t per_address = 64;
  };

  // Which cap stood in the way of a refused connection.
  enum class Refusal { kTotal, kPerAddress };

  // An admitted connection's place in the count, given back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // The connection delivered the head of its first request: from now on it
    // is never displaced.
    void Served();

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

  // Admits a connection from `peer`, displacing one that never served a request
  // when a cap is reached: its `close` runs (at once, from inside this call) and
  // its ticket stops counting. No ticket when the connection must be refused;
  // `refusal` then says why.
  std::optional<Ticket> Admit(const boost::asio::ip::address& peer, std::function<void()> close,
                              Refusal* refusal = nullptr);

  [[nodiscard]] std::size_t open() const { return entries_.size(); }
  [[nodiscard]] const Caps& caps() const { return caps_; }

 private:
  explicit ConnectionLimits(Caps caps) : caps_(caps) {}

  struct Entry {
    std::string key;
    bool served = false;
    std::function<void()> close;
  };

  // The oldest connection that has not served a request, among all or among
  // those of `key`; entries_.end() when there is none.
  std::map<std::uint64_t, Entry>::iterator OldestUnserved(const std::string* key);
  void Displace(std::map<std::uint64_t, Entry>::iterator it);
  void Remove(std::uint64_t id);
  void MarkServed(std::uint64_t id);

  Caps caps_;
  std::uint64_t next_id_ = 0;
  // By admission order, so the first unserved entry found is the oldest.
  std::map<std::uint64_t, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_key_;
};

}  // namespace corvane::app
