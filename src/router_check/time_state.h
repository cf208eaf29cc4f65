// What a connect settles about the router's time for the rest of its session:
// the zone voucher expiry is written and read in (the router's, when it
// differs from this machine's; see check.h), and whether the work that a
// connect starts in the background (installing the expiry cleanup, then
// reading the router's clock) has ended, which the check and voucher work wait
// for.
//
// Each connect starts a round; what an older round learns after a newer one
// began is dropped, so one router's zone never outlives a connect to another.
// Not thread-safe: used on the event loop only.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/one_shot_event.h"
#include "common/zone_rules.h"

namespace corvane::router_check {

class RouterTimeState {
 public:
  explicit RouterTimeState(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  // A connect begins a round: the zone is forgotten until the round settles.
  // Returns the round.
  std::uint64_t Begin();
  // The round now running (or last settled).
  [[nodiscard]] std::uint64_t Round() const { return round_; }
  // What `round` learnt: the zone (null: this machine's). Settles the round;
  // ignored when a newer round has begun.
  void Record(std::uint64_t round, std::shared_ptr<const ZoneRules> zone);

  // Waits until the current round has settled (at once when it has), then
  // answers its zone.
  boost::asio::awaitable<std::shared_ptr<const ZoneRules>> ExpiryZone();

 private:
  boost::asio::any_io_executor ex_;
  std::uint64_t round_ = 0;
  std::shared_ptr<OneShotEvent> settled_;  // null before the first connect
  std::shared_ptr<const ZoneRules> zone_;
};

}  // namespace corvane::router_check
