#include "routeros/client.h"

#include <algorithm>
#include <span>

namespace corvane::routeros {

namespace asio = boost::asio;

std::shared_ptr<Client> Client::New(asio::any_io_executor ex, TransportOptions options) {
  return std::make_shared<Client>(std::move(ex), options);
}

Client::Client(asio::any_io_executor ex, TransportOptions options)
    : ex_(std::move(ex)), options_(options), mu_(ex_) {}

asio::awaitable<Status> Client::DialLocked(std::string host, int port, std::string username,
                                           std::string password, bool tls, std::string tls_pin,
                                           TlsOutcome* outcome) {
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  if (host.empty()) {
    // An empty host would reach this machine itself; after a disconnect there
    // is simply no router to dial.
    co_return Error{
        "could not connect to router os: dial tcp :" + std::to_string(port) + ": missing address",
        ErrorKind::kRouterUnreachable};
  }
  if (port < 0 || port > 65535) {
    co_return Error{"could not connect to router os: dial tcp " + host + ":" +
                        std::to_string(port) + ": invalid port",
                    ErrorKind::kRouterUnreachable};
  }
  TlsTrust trust{.pinned_fingerprint = std::move(tls_pin)};
  auto dialed = co_await Connection::Dial(ex_, std::move(host), static_cast<std::uint16_t>(port),
                                          tls, std::move(username), std::move(password), options_,
                                          std::move(trust), outcome);
  if (!dialed) co_return dialed.error();
  conn_ = std::move(*dialed);
  co_return Status{};
}

asio::awaitable<Status> Client::Connect(std::string host, int port, std::string username,
                                        std::string password, bool tls, std::string tls_pin,
                                        TlsOutcome* outcome) {
  auto lock = co_await mu_.Lock();
  Status st = co_await DialLocked(host, port, username, password, tls, tls_pin, outcome);
  if (!st) co_return st;
  host_ = std::move(host);
  port_ = port;
  username_ = std::move(username);
  password_ = std::move(password);
  tls_ = tls;
  tls_pin_ = std::move(tls_pin);
  connected_ = true;
  co_return Status{};
}

asio::awaitable<Status> Client::Connect(std::string host, int port, std::string username,
                                        std::string password, bool tls) {
  return Connect(std::move(host), port, std::move(username), std::move(password), tls,
                 std::string(), nullptr);
}

asio::awaitable<Status> Client::reconnect() {
  auto lock = co_await mu_.Lock();
  Status st = co_await DialLocked(host_, port_, username_, password_, tls_, tls_pin_, nullptr);
  if (!st) co_return st;
  connected_ = true;
  co_return Status{};
}

asio::awaitable<void> Client::Disconnect() {
  auto lock = co_await mu_.Lock();
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  connected_ = false;
  host_.clear();
}

asio::awaitable<bool> Client::IsConnected() {
  auto lock = co_await mu_.Lock();
  co_return connected_&& conn_ != nullptr;
}

asio::awaitable<std::string> Client::Host() {
  auto lock = co_await mu_.Lock();
  co_return host_;
}

asio::awaitable<std::string> Client::Username() {
  auto lock = co_await mu_.Lock();
  co_return username_;
}

asio::awaitable<std::string> Client::Password() {
  auto lock = co_await mu_.Lock();
  co_return password_;
}

asio::awaitable<Login> Client::CurrentLogin() {
  auto lock = co_await mu_.Lock();
  co_return Login{.host = host_, .username = username_, .password = password_};
}

asio::awaitable<RunResult> Client::Run(std::vector<std::string> words) {
  return RunStreaming(std::move(words), {});
}

namespace {

// What a command gets when there is no connection to send it on.
RunResult NotConnected() {
  RunResult none;
  none.error = Error{"not connected", ErrorKind::kRouterDropped};
  return none;
}

}  // namespace

asio::awaitable<RunResult> Client::RunStreaming(std::vector<std::string> words, SentenceSink each) {
  auto lock = co_await mu_.Lock();
  if (!conn_) co_return NotConnected();
  RunResult result = co_await conn_->Run(words, std::move(each));
  DropIfGone(result.error);
  co_return result;
}

void Client::DropIfGone(const std::optional<Error>& error) {
  // A connection that closed itself (after "!fatal", an unknown reply word or
  // a broken stream) is gone as surely as a dropped one: this error is the one
  // report of it, and later commands find the session not connected.
  if (error && conn_ && (IsConnDropped(error) || !conn_->IsOpen())) {
    connected_ = false;
    conn_->Close();
    conn_.reset();
  }
}

asio::awaitable<std::vector<RunResult>> Client::RunBatch(
    std::vector<std::vector<std::string>> commands) {
  std::vector<RunResult> results;
  results.reserve(commands.size());
  const std::size_t window = std::max<std::size_t>(options_.batch_window, 1);
  const std::span<const std::vector<std::string>> all(commands);
  for (std::size_t next = 0; next < all.size();) {
    const std::size_t n = std::min(window, all.size() - next);
    // Taken anew for every window: callers queued meanwhile go first.
    auto lock = co_await mu_.Lock();
    if (!conn_) {
      results.push_back(NotConnected());
      co_return results;
    }
    std::vector<RunResult> got = co_await conn_->RunTagged(all.subspan(next, n));
    std::optional<Error> first_error;
    for (RunResult& r : got) {
      if (r.error && !first_error) first_error = r.error;
      results.push_back(std::move(r));
    }
    if (first_error) {
      // A trap leaves the connection as it was; a window that lost it marks
      // the session dropped once, whichever of its commands saw that first.
      DropIfGone(first_error);
      co_return results;
    }
    next += n;
  }
  co_return results;
}

bool IsConnDropped(const std::optional<Error>& err) {
  return err && err->kind == ErrorKind::kRouterDropped;
}

}  // namespace corvane::routeros
