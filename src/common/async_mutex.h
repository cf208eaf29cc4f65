// A first-in, first-out mutex for coroutines on one executor. Waiters queue in
// arrival order and the lock passes straight from the holder to the next waiter,
// so no caller can overtake another; the holder keeps it across any number of
// suspensions (a whole network round trip).
//
// Not thread-safe: every Lock() and every Guard must live on the same strand
// (in this program, the single event-loop thread). A pending Lock() must not be
// abandoned through cancellation, since the lock it is handed would never be
// released; do not race it against a timer.
#pragma once

#include <deque>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

class AsyncMutex {
 public:
  // Releases the lock when it goes out of scope.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        Release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { Release(); }

    void Release() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->Unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  explicit AsyncMutex(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> Lock() {
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) { waiters_.emplace_back(std::move(handler)); },
        boost::asio::use_awaitable);
    // Ownership was handed over by Unlock(); locked_ stayed true.
    co_return Guard(this);
  }

  [[nodiscard]] bool locked() const { return locked_; }

 private:
  void Unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    boost::asio::post(ex_, std::move(next));
  }

  boost::asio::any_io_executor ex_;
  bool locked_ = false;
  std::deque<boost::asio::any_completion_handler<void()>> waiters_;
};

}  // namespace corvane
