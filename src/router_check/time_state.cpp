#include "router_check/time_state.h"

#include <utility>

namespace corvane::router_check {

std::uint64_t RouterTimeState::Begin() {
  // Whoever waits for the old round wakes and finds the new one.
  if (settled_) settled_->Raise();
  settled_ = std::make_shared<OneShotEvent>(ex_);
  zone_.reset();
  return ++round_;
}

void RouterTimeState::Record(std::uint64_t round, std::shared_ptr<const ZoneRules> zone) {
  if (round != round_) return;
  zone_ = std::move(zone);
  if (settled_) settled_->Raise();
}

boost::asio::awaitable<std::shared_ptr<const ZoneRules>> RouterTimeState::ExpiryZone() {
  for (;;) {
    std::shared_ptr<OneShotEvent> settled = settled_;
    if (!settled || settled->raised()) co_return zone_;
    co_await settled->Wait();
    // A wait cut short, or a new round begun meanwhile: look again.
    if (settled == settled_ && settled->raised()) co_return zone_;
  }
}

}  // namespace corvane::router_check
