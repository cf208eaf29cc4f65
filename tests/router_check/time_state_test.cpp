// What a connect learnt about the router's time: waits end when the round
// settles, and an older round's answer never overwrites a newer connect's.
#include "router_check/time_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace corvane::router_check {
namespace {

namespace asio = boost::asio;

std::shared_ptr<const ZoneRules> Zone(const char* name, int hours) {
  return std::make_shared<const ZoneRules>(ZoneRules::Fixed(std::chrono::hours(hours), name));
}

TEST(RouterTimeState, WaitsForTheRoundAndDropsStaleAnswers) {
  asio::io_context io;
  RouterTimeState state(io.get_executor());
  std::optional<std::string> seen;
  auto wait = [&]() -> asio::awaitable<void> {
    std::shared_ptr<const ZoneRules> zone = co_await state.ExpiryZone();
    seen = zone ? zone->name() : "local";
  };

  // Before any connect: this machine's zone, at once.
  asio::co_spawn(io, wait(), asio::detached);
  io.run();
  EXPECT_EQ(seen, "local");

  const std::uint64_t first = state.Begin();
  seen.reset();
  asio::co_spawn(io, wait(), asio::detached);
  io.restart();
  io.poll();
  EXPECT_FALSE(seen) << "answered before the round settled";

  // A second connect begins before the first round's answer arrives: the
  // first answer is dropped and the wait goes on for the second round.
  const std::uint64_t second = state.Begin();
  state.Record(first, Zone("Asia/Tokyo", 9));
  io.restart();
  io.poll();
  EXPECT_FALSE(seen);
  state.Record(second, Zone("America/Bogota", -5));
  io.restart();
  io.run();
  EXPECT_EQ(seen, "America/Bogota");

  // A late answer of the first round changes nothing.
  state.Record(first, nullptr);
  seen.reset();
  asio::co_spawn(io, wait(), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(seen, "America/Bogota");
}

}  // namespace
}  // namespace corvane::router_check
