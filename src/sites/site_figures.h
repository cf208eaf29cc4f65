// The figures the overview of all sites shows of each connected site's router:
// how many vouchers it holds, how many users are online, and the router
// check's worst finding. A read runs on its own and stores its figures in the
// site when it ends; an overview waits for it only until its deadline, so a
// router that does not answer never holds the others back, and a second
// overview meanwhile joins the read under way instead of asking again.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/one_shot_event.h"
#include "sites/site.h"

namespace corvane::sites {

// A read under way; done once its figures are stored.
class FiguresRead {
 public:
  explicit FiguresRead(const boost::asio::any_io_executor& ex) : done_(ex) {}
  OneShotEvent& Done() { return done_; }

 private:
  OneShotEvent done_;
};

// How long the router check's finding is kept before a read runs it again:
// it takes several commands and changes seldom.
inline constexpr std::chrono::seconds kCheckKeptFor{60};

// Starts a read of the site's figures unless one is under way; the read
// either way.
std::shared_ptr<FiguresRead> StartFiguresRead(const std::shared_ptr<Site>& site);
// Waits for the read until `deadline`. True when it ended (its figures are in
// the site); false when the router did not answer in time (the read goes on,
// and stores what it gets when it ends).
boost::asio::awaitable<bool> AwaitFigures(std::shared_ptr<FiguresRead> read,
                                          SteadyClock::time_point deadline);

}  // namespace corvane::sites
