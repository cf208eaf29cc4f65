// The one poller behind every /ws/voucher-stats stream of a site.
//
// Once a second it reads the active hotspot sessions and the simple queues
// through the site's router session (the same two commands however many streams are
// open), works the rates out with one VoucherRateTracker, and hands the same
// "stats" frame to every subscriber. The first subscriber starts it and it
// stops when the last one leaves, so the rate history lives exactly as long as
// someone watches; a stream that joins later shares that history and sees
// rates from its first frame on.
//
// Each subscriber has a mailbox of one frame: a new frame replaces one its
// stream has not sent yet. A socket that cannot keep up therefore skips frames
// instead of making the server buffer them, and never delays the others.
//
// Everything runs on the event loop; nothing here is locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvane::sales {
class Ledger;
}
namespace corvane::sites {
class Site;
}

namespace corvane::api {

class VoucherStatsHub : public std::enable_shared_from_this<VoucherStatsHub> {
 public:
  using Frame = std::shared_ptr<const std::string>;

  // One stream's place at the hub.
  class Subscriber {
   public:
    explicit Subscriber(const boost::asio::any_io_executor& ex) : signal_(ex, 1) {}

    // The next frame to send: waits until there is one; nothing once the
    // stream is to end (the router went away, or Stop was called) and no
    // frame is left to send.
    boost::asio::awaitable<Frame> Next();

    // Ends Next for good; for the stream's own reader, when the socket ends.
    void Stop();

   private:
    friend class VoucherStatsHub;
    void Offer(Frame frame);
    void End();

    using Signal = boost::asio::experimental::channel<void(boost::system::error_code)>;
    Signal signal_;         // raised when there is something new for Next
    Frame pending_;         // at most one unsent frame
    bool ended_ = false;    // the hub has no more frames for this stream
    bool stopped_ = false;  // the stream is going away
  };

  VoucherStatsHub(boost::asio::any_io_executor ex, sales::Ledger& ledger,
                  std::shared_ptr<sites::Site> site);
  VoucherStatsHub(const VoucherStatsHub&) = delete;
  VoucherStatsHub& operator=(const VoucherStatsHub&) = delete;

  // Adds a subscriber; the first one starts the poller, whose first frame
  // comes a second later.
  std::shared_ptr<Subscriber> Join();
  // Removes a subscriber (again is harmless); the last one stops the poller.
  void Leave(const std::shared_ptr<Subscriber>& subscriber);

  [[nodiscard]] std::size_t subscribers() const { return subscribers_.size(); }

 private:
  boost::asio::awaitable<void> Run();
  boost::asio::awaitable<void> Poll();
  // Ends every stream: the site's router is no longer connected.
  void EndAll();

  boost::asio::any_io_executor ex_;
  sales::Ledger& ledger_;
  std::shared_ptr<sites::Site> site_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  boost::asio::steady_timer ticker_;
  bool running_ = false;
};

}  // namespace corvane::api
