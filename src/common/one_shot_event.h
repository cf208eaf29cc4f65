// An event that happens once, such as the end of a stream's reader task, for
// coroutines on one executor: raised once, awaited any number of times, alone
// or raced against other work.
//
// A bare one-slot channel does not do for this. The `||` of Asio's awaitable
// operators completes with whichever operation finished first and drops the
// other's result; when the channel hands its one message to a receive in the
// same turn in which the other operation completes, the message is dropped
// with it, and every later receive waits forever. Here the event stays raised
// however the waits before it ended.
//
// Not thread-safe: raise and wait on the same executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvane {

class OneShotEvent {
 public:
  explicit OneShotEvent(const boost::asio::any_io_executor& ex) : wake_(ex, 1) {}

  // Raises the event and wakes every wait; later calls do nothing. Closing
  // the channel completes all the receives that wait on it (a sent message
  // would wake one of them only) and every receive after it at once.
  void Raise() {
    if (raised_) return;
    raised_ = true;
    wake_.close();
  }

  [[nodiscard]] bool raised() const { return raised_; }

  // Completes once the event is raised, at once when it already is. A wait
  // cancelled before then (one that lost a race) completes early, with the
  // event still unraised.
  boost::asio::awaitable<void> Wait() {
    if (raised_) co_return;
    auto [ec] = co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
  }

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> wake_;
  bool raised_ = false;
};

}  // namespace corvane
