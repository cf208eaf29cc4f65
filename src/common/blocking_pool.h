// Where blocking work goes: libcurl transfers, file hashing and password
// hashing run on small thread pools and are awaited from the event loop, which
// stays free to serve every other request meanwhile.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

// Two threads: a check and an install can run side by side; more would only
// compete for the two cores of the target board.
boost::asio::thread_pool& BlockingPool();

// Runs `work()` on `pool`; awaiting the result resumes the awaiting coroutine
// on its own executor. An exception thrown by `work` is rethrown there.
//
// Deliberately not a coroutine itself: `work` lives in the spawned frame, so no
// callable is ever a coroutine parameter (GCC 12 destroys such temporaries
// twice).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> RunOn(boost::asio::thread_pool& pool, F work) {
  using R = std::invoke_result_t<F&>;
  return boost::asio::co_spawn(
      pool, [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); },
      boost::asio::use_awaitable);
}

// RunOn(BlockingPool(), work).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> RunBlocking(F work) {
  return RunOn(BlockingPool(), std::move(work));
}

}  // namespace corvane
