#include "app/any_stream.h"

#include <type_traits>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace corvane::app {

namespace beast = boost::beast;

namespace {

// `Stream` is the transport itself; `Lowest` finds its TCP stream.
template <class Stream>
class TransportOf final : public AnyStream::Transport {
 public:
  explicit TransportOf(Stream stream) : stream_(std::move(stream)) {}

  beast::tcp_stream& Lowest() override { return beast::get_lowest_layer(stream_); }

  TlsStream* Tls() override {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      return &stream_;
    } else {
      return nullptr;
    }
  }

  void ReadSome(const AnyStream::MutableBuffers& buffers, AnyStream::IoHandler handler) override {
    stream_.async_read_some(buffers, OnOwnExecutor(std::move(handler)));
  }

  void WriteSome(const AnyStream::ConstBuffers& buffers, AnyStream::IoHandler handler) override {
    stream_.async_write_some(buffers, OnOwnExecutor(std::move(handler)));
  }

  void Teardown(beast::role_type role, AnyStream::DoneHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream_, OnOwnExecutor(std::move(handler)));
  }

  void Teardown(beast::role_type role, beast::error_code& ec) override {
    using beast::websocket::teardown;
    teardown(role, stream_, ec);
  }

 private:
  // Beast posts some completions, which needs an executor that can promise
  // never to block; Boost 1.81's any_completion_executor (an erased handler's)
  // cannot, so the handlers run on the stream's executor: the same
  // single-threaded io_context the caller's coroutine runs on.
  template <class Handler>
  auto OnOwnExecutor(Handler handler) {
    return boost::asio::bind_executor(stream_.get_executor(), std::move(handler));
  }

  Stream stream_;
};

}  // namespace

AnyStream::AnyStream(beast::tcp_stream stream)
    : transport_(std::make_unique<TransportOf<beast::tcp_stream>>(std::move(stream))) {}

AnyStream::AnyStream(TlsStream stream)
    : transport_(std::make_unique<TransportOf<TlsStream>>(std::move(stream))) {}

AnyStream::~AnyStream() = default;

}  // namespace corvane::app
