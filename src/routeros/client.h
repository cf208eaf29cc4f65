// Client is the program's one session with one RouterOS router.
//
// It owns the API connection, remembers the parameters of the last successful
// connect, and serialises every command and every (re)connect with one FIFO
// mutex held across the whole network round trip, so commands of concurrent
// callers never interleave on the wire. A command that fails because the
// connection dropped marks the session disconnected; the session never
// re-opens a connection by itself (only `reconnect`, called explicitly, does).
//
// Every operation is a coroutine on the executor given at construction and
// must be called from that executor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.h"
#include "common/result.h"
#include "models/hotspot_profile.h"
#include "models/voucher.h"
#include "routeros/transport.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client {
 public:
  static std::shared_ptr<Client> New(boost::asio::any_io_executor ex,
                                     TransportOptions options = {});

  explicit Client(boost::asio::any_io_executor ex, TransportOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes any current connection first, then dials and logs in. On failure
  // the stored parameters keep the values of the last successful connect.
  boost::asio::awaitable<Status> Connect(std::string host, int port, std::string username,
                                         std::string password, bool tls);
  // Dials again with the stored parameters.
  boost::asio::awaitable<Status> reconnect();
  // Closes the connection and forgets the host; the other parameters stay.
  boost::asio::awaitable<void> Disconnect();

  boost::asio::awaitable<bool> IsConnected();
  boost::asio::awaitable<std::string> Host();
  boost::asio::awaitable<std::string> Username();
  boost::asio::awaitable<std::string> Password();

  // Sends one command (path, then attribute and query words) and returns its
  // reply and error; after a "!trap" both are present. Never retries.
  boost::asio::awaitable<RunResult> Run(std::vector<std::string> words);
  // Run for replies of many rows: each data sentence goes to `each` as it is
  // decoded (see SentenceSink) and the result's reply.re stays empty, so the
  // rows are never all held at once.
  boost::asio::awaitable<RunResult> RunStreaming(std::vector<std::string> words, SentenceSink each);

  // Command sequences. Each sends its commands one at a time through Run and
  // holds no lock between them, so other callers' commands may run in between.

  // Hotspot provisioning (hotspot.cpp).
  boost::asio::awaitable<Status> SetupHotspot(HotspotSetupConfig config);
  boost::asio::awaitable<Status> checkIPRangeAvailable(std::string local_address,
                                                       std::string interface_name);

  // Hotspot inspection and settings (settings.cpp).
  boost::asio::awaitable<Result<std::vector<AttributeMap>>> ListInterfaces();
  boost::asio::awaitable<HotspotDiag> GetHotspotDiag();
  boost::asio::awaitable<Result<AttributeMap>> GetHotspotServer();
  boost::asio::awaitable<Status> UpdateHotspotServer(AttributeMap settings);
  boost::asio::awaitable<Result<std::string>> GetSSID();
  boost::asio::awaitable<Status> SetSSID(std::string ssid);
  boost::asio::awaitable<Status> CreateOrUpdateAdminUser(std::string name, std::string password,
                                                         std::string profile);
  boost::asio::awaitable<Result<std::optional<AttributeMap>>> GetHotspotUser(std::string name);
  boost::asio::awaitable<Status> ChangeAdminPassword(std::string user, std::string password);

  // Hotspot user profiles (profiles.cpp).
  boost::asio::awaitable<Result<std::vector<models::HotspotProfile>>> ListProfiles();
  boost::asio::awaitable<Status> CreateProfile(models::HotspotProfile profile);
  boost::asio::awaitable<Status> UpdateProfile(std::string name, models::HotspotProfile profile);
  boost::asio::awaitable<Status> DeleteProfile(std::string name);

  // Vouchers (vouchers.cpp).
  struct GenerateResult {
    std::vector<models::Voucher> vouchers;  // those created, also when `error` is set
    std::optional<Error> error;
  };
  boost::asio::awaitable<Result<std::vector<models::Voucher>>> ListVouchers();
  boost::asio::awaitable<GenerateResult> GenerateVouchers(std::string profile, int count,
                                                          std::int64_t value, std::string unit);
  boost::asio::awaitable<Status> DeleteVoucher(std::string name);
  boost::asio::awaitable<Status> BulkDeleteVouchers(std::vector<std::string> names);

  // Scripts and the voucher expiry scheduler (scripts.cpp).
  boost::asio::awaitable<Result<std::vector<Script>>> ListScripts();
  boost::asio::awaitable<Status> DeleteScript(std::string name);
  boost::asio::awaitable<Result<std::optional<AttributeMap>>> GetScheduler();
  boost::asio::awaitable<Status> SetupExpiryScheduler();

 private:
  boost::asio::awaitable<Status> dialLocked(std::string host, int port, std::string username,
                                            std::string password, bool tls);

  boost::asio::any_io_executor ex_;
  TransportOptions options_;
  AsyncMutex mu_;
  std::unique_ptr<Connection> conn_;
  std::string host_;
  int port_ = 0;
  std::string username_;
  std::string password_;
  bool tls_ = false;
  bool connected_ = false;
};

// Whether a command error means the connection is gone (broken pipe, reset,
// end of stream, deadline, or no connection at all).
bool isConnDropped(const std::optional<Error>& err);

}  // namespace corvane::routeros
