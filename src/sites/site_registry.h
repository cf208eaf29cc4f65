// Every site with a session in this process, and which site each caller is
// on.
//
// A saved site has at most one session, which every operator on it shares: a
// second operator opening it joins it without dialling again. A site that is
// not saved belongs to the caller whose typed connect made it. A site's
// session closes when nobody used it for the idle time and no stream holds
// it; background work (the ledger's upkeep, the overview) never counts as use.
//
// Each caller (a sign-in session by its key, or the local admin under "") has
// a current site, on which the routes without an explicit site act. It lives
// in memory only, like the sessions themselves.
//
// Everything runs on the event loop; nothing here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "routeros/transport.h"
#include "sites/site.h"

namespace corvane::sites {

class SiteRegistry {
 public:
  SiteRegistry(boost::asio::any_io_executor ex, std::chrono::seconds idle,
               routeros::TransportOptions transport = {});
  SiteRegistry(const SiteRegistry&) = delete;
  SiteRegistry& operator=(const SiteRegistry&) = delete;

  // The open session of saved site `id`; null when it has none.
  [[nodiscard]] std::shared_ptr<Site> Find(std::int64_t id) const;
  // The session of saved site `id`, made (not dialled) when it has none.
  std::shared_ptr<Site> Open(std::int64_t id, const std::string& name);
  // A new site that is not saved.
  std::shared_ptr<Site> OpenUnsaved(const std::string& name);
  // `site`, not saved until now, is saved site `id`: later opens of `id` find
  // it. Nothing happens when `id` has a session of its own already.
  void Adopt(const std::shared_ptr<Site>& site, std::int64_t id, const std::string& name);
  // Every open site, saved ones by id, then those not saved.
  [[nodiscard]] std::vector<std::shared_ptr<Site>> All() const;

  // Closes the site's session and forgets it.
  boost::asio::awaitable<void> Close(std::shared_ptr<Site> site);
  // Another connected site that reached the router `key`, or null.
  boost::asio::awaitable<std::shared_ptr<Site>> KeyHolder(const std::string& key,
                                                          const Site& except);
  // Closes the sites nobody used for the idle time.
  boost::asio::awaitable<void> CloseIdle();
  // Runs CloseIdle every minute (or every idle time, when shorter) for as
  // long as the event loop runs.
  void StartUpkeep();
  [[nodiscard]] std::chrono::seconds IdleTime() const { return idle_; }

  // The caller's current site; null when it has none.
  [[nodiscard]] std::shared_ptr<Site> Current(const std::string& caller) const;
  // Makes `site` the caller's current site. `tie` lives as long as the slot
  // (a watch that clears it when the caller's sign-in ends). Returns the site
  // the caller was on, if any.
  std::shared_ptr<Site> SetCurrent(const std::string& caller, std::shared_ptr<Site> site,
                                   std::shared_ptr<void> tie);
  // Puts `site` in the caller's slot in place of a closed session of the
  // same site, keeping the slot's tie; nothing when the caller has no slot.
  void Reseat(const std::string& caller, std::shared_ptr<Site> site);
  // Clears every caller's slot that holds `site` (its profile was deleted).
  void ClearEverywhere(const Site& site);
  // Clears the caller's current site and returns it.
  std::shared_ptr<Site> ClearCurrent(const std::string& caller);
  // Whether a caller other than `caller` is on `site`: has it as current
  // site, used it within the idle time, or holds a stream on it.
  [[nodiscard]] bool OthersOn(const Site& site, const std::string& caller) const;
  // A caller leaves `site` (a disconnect, or a move to another site): the
  // session closes when nobody else is on it and it is not saved, or when
  // `close_saved`.
  boost::asio::awaitable<void> Leave(std::shared_ptr<Site> site, const std::string& caller,
                                     bool close_saved);

 private:
  struct Slot {
    std::shared_ptr<Site> site;
    std::shared_ptr<void> tie;
  };

  boost::asio::any_io_executor ex_;
  std::chrono::seconds idle_;
  routeros::TransportOptions transport_;
  std::map<std::int64_t, std::shared_ptr<Site>> saved_;
  std::vector<std::shared_ptr<Site>> unsaved_;
  std::map<std::string, Slot> current_;
};

}  // namespace corvane::sites
