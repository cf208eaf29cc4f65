// Opening a site's router session: dials (or joins the session another
// operator opened), learns which router it reached and refuses a router that
// another connected site reached already, then starts what every connect
// starts in the background (the expiry cleanup, the router's zone).
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/transport.h"

namespace corvane::db {
class Database;
}

namespace corvane::sites {

class Site;
class SiteRegistry;

struct SiteLogin {
  std::string host;
  int port = 0;
  std::string username;
  std::string password;
  bool tls = false;
  // The one certificate accepted beyond the system's check (see
  // routeros::Client::Connect).
  std::string tls_pin;
};

struct ConnectOutcome {
  // The site was connected already; nothing was dialled.
  bool joined = false;
  // What the TLS handshake saw, when one ran.
  routeros::TlsOutcome tls;
};

// Connects `site` for `caller` unless it is connected already. The errors:
// the dial's or the login's as the router session gives them, and kConflict
// when another connected site that someone else is on reached the same
// router (then the site is left disconnected; one that nobody else is on is
// closed instead). The site's last error is set either way.
boost::asio::awaitable<Status> ConnectSite(SiteRegistry& registry, std::shared_ptr<Site> site,
                                           db::Database& db, SiteLogin login,
                                           const std::string& caller, ConnectOutcome* outcome);

// A saved site's login as its profile has it, the pinned certificate of its
// address included; dials it unless it is connected. For routes that name
// a site: they open it on demand.
boost::asio::awaitable<Status> ConnectSavedSite(SiteRegistry& registry, std::shared_ptr<Site> site,
                                                db::Database& db, const std::string& caller);

}  // namespace corvane::sites
