// A site: one router that corvane manages, with its own router session. A
// saved site is a saved router profile and takes its id; an admin's connect
// with typed credentials makes a site that is not saved (id 0), owned by that
// caller until the profile is saved.
//
// The site keeps what used to be the process's single router state: the
// router session itself, what a connect learnt of the router's time, which
// router it is (its key in the sales ledger and the price list), the last
// connection error and the last figures the overview read. It also knows who
// uses it, so that it can be closed when nobody has for a while: callers by
// the time of their last request, open streams by the leases they hold.
//
// Everything runs on the event loop; nothing here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.h"
#include "common/result.h"
#include "router_check/time_state.h"
#include "routeros/transport.h"

namespace corvane::routeros {
class Client;
}

namespace corvane::sites {

using SteadyClock = std::chrono::steady_clock;

class FiguresRead;  // site_figures.h

// What the overview shows of a site's router, as last read.
struct SiteFigures {
  std::optional<std::int64_t> vouchers;  // hotspot users
  std::optional<std::int64_t> online;    // active hotspot sessions
  // The router check's worst finding: "ok", "warning" or "error"; none: not known.
  std::optional<std::string> check;
  std::chrono::system_clock::time_point read_at{};  // the zero instant: never read
  SteadyClock::time_point read_steady{};
  SteadyClock::time_point check_read{};  // when `check` was judged
};

class Site {
 public:
  Site(const boost::asio::any_io_executor& ex, std::int64_t id, std::string name,
       routeros::TransportOptions transport);
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // The saved profile's id; 0 for a site that is not saved.
  [[nodiscard]] std::int64_t Id() const { return id_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // Unique for the life of the process, also among unsaved sites.
  [[nodiscard]] std::uint64_t Serial() const { return serial_; }
  // A site that is not saved becomes the saved site `id` (its profile was
  // saved); the session stays as it is.
  void BecomeSaved(std::int64_t id, std::string name);
  void Rename(std::string name) { name_ = std::move(name); }

  [[nodiscard]] const std::shared_ptr<routeros::Client>& Client() const { return client_; }
  [[nodiscard]] const boost::asio::any_io_executor& Executor() const { return ex_; }
  // Whether the router session is connected, once the command in flight (if
  // any) has ended.
  boost::asio::awaitable<bool> Connected();
  // Whether it is connected as far as is known now, without waiting behind a
  // command: for what must not wait on a slow router (the overview, the
  // background work).
  [[nodiscard]] bool ConnectedNow() const;
  // Held by whoever dials the site, so that two operators opening it at once
  // dial once: the second finds it connected.
  AsyncMutex& DialLock() { return dial_mu_; }

  // What the last connect learnt of the router's time.
  router_check::RouterTimeState& Time() { return time_; }
  // Which router this is (routeros::ReadRouterKey), read once per connect.
  boost::asio::awaitable<Result<std::string>> RouterKey();
  // The key as last read; empty before the first read of a connect.
  [[nodiscard]] const std::string& KnownKey() const { return key_; }
  // Forgets the key: the next RouterKey reads it again (a new connect).
  void ForgetKey() { key_.clear(); }

  // The last connection error, "" after a successful connect.
  [[nodiscard]] const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string message) { last_error_ = std::move(message); }

  [[nodiscard]] const SiteFigures& Figures() const { return figures_; }
  void SetFigures(SiteFigures figures) { figures_ = std::move(figures); }
  // A read of the figures under way, which a second overview joins instead
  // of asking the router again; null when none is.
  std::shared_ptr<FiguresRead>& PendingFigures() { return pending_figures_; }

  // `user` (a caller's key) used the site now.
  void Touch(const std::string& user);
  // `user` is done with the site (a disconnect).
  void Forget(const std::string& user) { users_.erase(user); }
  // Whether anyone but `user` used the site since `since`, or holds a lease.
  [[nodiscard]] bool UsedByOthers(const std::string& user, SteadyClock::time_point since) const;
  // The last use by anyone (a lease counts as use until it ends).
  [[nodiscard]] SteadyClock::time_point LastUsed() const;

  // Held by an open stream of `user`: the site is in use while it lives.
  class Lease {
   public:
    Lease(std::shared_ptr<Site> site, std::string user);
    ~Lease();
    Lease(Lease&&) = delete;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    std::shared_ptr<Site> site_;
    std::string user_;
  };
  [[nodiscard]] bool Leased() const { return !leases_.empty(); }

  // Calls `on_close` once when the site's session is closed, for as long as
  // the returned handle lives.
  class Watch;
  [[nodiscard]] std::unique_ptr<Watch> OnClose(std::function<void()> on_close);
  // Closes the session for good: disconnects and tells the watchers.
  boost::asio::awaitable<void> Close();
  [[nodiscard]] bool Closed() const { return closed_; }

 private:
  friend class Lease;
  void Unwatch(std::uint64_t id) { watchers_.erase(id); }

  boost::asio::any_io_executor ex_;
  std::int64_t id_;
  std::string name_;
  std::uint64_t serial_;
  std::shared_ptr<routeros::Client> client_;
  AsyncMutex dial_mu_;
  router_check::RouterTimeState time_;
  std::uint64_t key_round_ = 0;
  std::string key_;
  std::string last_error_;
  SiteFigures figures_;
  std::shared_ptr<FiguresRead> pending_figures_;
  std::map<std::string, SteadyClock::time_point> users_;
  SteadyClock::time_point last_lease_end_{};
  std::map<std::string, std::size_t> leases_;  // open leases by user
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watcher_ = 1;
  bool closed_ = false;
  // Watches outlive the site only by mistake; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Site::Watch {
 public:
  Watch(Site& site, std::uint64_t id, std::weak_ptr<bool> alive)
      : site_(site), id_(id), alive_(std::move(alive)) {}
  ~Watch() {
    if (alive_.lock()) site_.Unwatch(id_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Site& site_;
  std::uint64_t id_;
  std::weak_ptr<bool> alive_;
};

}  // namespace corvane::sites
