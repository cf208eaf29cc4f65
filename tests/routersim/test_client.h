// A deliberately small blocking RouterOS API client for driving the simulator
// over a real loopback socket. Its framing code is written separately from the
// simulator's, so a fault in either shows up as a disagreement between them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace routersim::testing {

using Words = std::vector<std::string>;

std::string Encode(const Words& words);

class TestClient {
 public:
  enum class Status { kOk, kClosed, kReset, kTimeout, kError };

  // Plain TCP, or TLS verified against the default trust store and `tls_host`
  // (an empty `tls_host`: whatever certificate the server presents).
  static std::unique_ptr<TestClient> Connect(uint16_t port, bool tls = false,
                                             const std::string& tls_host = "localhost");
  // The certificate the server presented (PEM); empty without one.
  std::string PeerCertificatePem();
  const std::string& connect_error() const { return error_; }
  bool connected() const { return error_.empty(); }

  void SendRaw(const std::string& bytes);
  void Send(const Words& words) { SendRaw(Encode(words)); }
  Status Read(Words& out, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends and collects every reply sentence through "!done" or "!fatal"; a broken
  // connection ends the list early (the last status is in last_status()).
  std::vector<Words> Call(const Words& words);
  Status last_status() const { return last_; }
  // Current-style login; true on "!done" without a trap.
  bool Login(const std::string& user, const std::string& password);

 private:
  TestClient();
  template <class Op>
  Status RunFor(Op op, std::chrono::milliseconds timeout);

  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  bool tls_ = false;
  std::string buffer_;
  std::string error_;
  Status last_ = Status::kOk;
};

// The value of "=name=value" in a reply sentence, or "" when absent.
std::string Attr(const Words& sentence, const std::string& name);

}  // namespace routersim::testing
