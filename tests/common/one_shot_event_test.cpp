#include "common/one_shot_event.h"

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// Gives the other tasks on the executor a turn.
asio::awaitable<void> Yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The shape of a stream's writer: it waits for the next piece of work (here
// at once, as a timer that is due) or the end of the reader, whichever comes
// first, until the reader has ended, and then waits for that end once more
// before it lets go of what they share. The reader ends while the writer's
// waits lose race after race, so that the event is raised into a wait that the
// other operation beat; the writer must still see it, and the last wait must
// end.
TEST(OneShotEvent, ARaiseIntoAWaitThatLostItsRaceIsNotLost) {
  asio::io_context io;
  OneShotEvent ended(io.get_executor());
  int turns = 0;
  bool writer_done = false;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) co_await Yield();
        ended.Raise();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!ended.raised() && turns < 1000) {
          ++turns;
          (void)co_await (Yield() || ended.Wait());
        }
        co_await ended.Wait();
        writer_done = true;
      },
      asio::detached);

  // Bounded only so that a lost event fails the test instead of hanging it.
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(ended.raised());
  EXPECT_LT(turns, 1000);
  EXPECT_TRUE(writer_done);
}

TEST(OneShotEvent, WaitsBeforeAndAfterTheRaiseEnd) {
  asio::io_context io;
  OneShotEvent ended(io.get_executor());
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await ended.Wait();
    ++woken;
  };
  // Several waits at once all end with the one raise.
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, waiter(), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await Yield();
        ended.Raise();
        ended.Raise();  // a second raise changes nothing
        co_await ended.Wait();
        ++woken;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(woken, 4);
}

}  // namespace
}  // namespace corvane
