// A served connection, plain TCP or TLS, behind one stream type. The HTTP
// session loop and the WebSocket run over it, so that Beast's parser,
// serializer and WebSocket operations are compiled once instead of once per
// transport (that doubling cost the ARMv7 executable about a megabyte). The
// price is one virtual call and one small allocation for the type-erased
// completion handler per read or write on the socket, next to a system call.
//
// A write passes the first 64 non-empty buffers of its sequence down, as
// many as Asio's own socket operations take at once; a read the first 4 (Beast
// reads into one or two). A *_some operation may do that: it transfers what it
// can, and the composed operation above it comes back for the rest.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace corvane::app {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using next_layer_type = boost::beast::tcp_stream;
  using IoHandler =
      boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::beast::error_code)>;

  // The first `Limit` non-empty buffers of a sequence, as a sequence of its own.
  template <class Buffer, std::size_t Limit>
  class Buffers {
   public:
    template <class Sequence>
    explicit Buffers(const Sequence& sequence) {
      for (auto it = boost::asio::buffer_sequence_begin(sequence);
           it != boost::asio::buffer_sequence_end(sequence) && count_ < Limit; ++it) {
        Buffer b(*it);
        if (b.size() != 0) items_[count_++] = b;
      }
    }
    const Buffer* begin() const { return items_.data(); }
    const Buffer* end() const { return items_.data() + count_; }

   private:
    std::array<Buffer, Limit> items_{};
    std::size_t count_ = 0;
  };
  using MutableBuffers = Buffers<boost::asio::mutable_buffer, 4>;
  using ConstBuffers = Buffers<boost::asio::const_buffer, 64>;

  // What each transport provides; implemented in any_stream.cpp.
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual boost::beast::tcp_stream& Lowest() = 0;
    virtual TlsStream* Tls() = 0;
    virtual void ReadSome(const MutableBuffers& buffers, IoHandler handler) = 0;
    virtual void WriteSome(const ConstBuffers& buffers, IoHandler handler) = 0;
    virtual void Teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    virtual void Teardown(boost::beast::role_type role, boost::beast::error_code& ec) = 0;
  };

  explicit AnyStream(boost::beast::tcp_stream stream);
  explicit AnyStream(TlsStream stream);
  AnyStream(AnyStream&&) noexcept = default;
  AnyStream& operator=(AnyStream&&) noexcept = default;
  ~AnyStream();

  executor_type get_executor() { return transport_->Lowest().get_executor(); }
  boost::beast::tcp_stream& next_layer() { return transport_->Lowest(); }
  // The TLS stream under this one, or null on plain TCP.
  TlsStream* tls() { return transport_->Tls(); }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return boost::asio::async_initiate<ReadToken, void(boost::beast::error_code, std::size_t)>(
        [](auto handler, Transport* t, const MutableBuffers& b) {
          t->ReadSome(b, IoHandler(std::move(handler)));
        },
        token, transport_.get(), MutableBuffers(buffers));
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [](auto handler, Transport* t, const ConstBuffers& b) {
          t->WriteSome(b, IoHandler(std::move(handler)));
        },
        token, transport_.get(), ConstBuffers(buffers));
  }

  // The WebSocket's closing handshake ends with the transport's own teardown
  // (close_notify first on TLS).
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, AnyStream& stream,
                             TeardownHandler&& handler) {
    stream.transport_->Teardown(role, DoneHandler(std::forward<TeardownHandler>(handler)));
  }
  friend void teardown(boost::beast::role_type role, AnyStream& stream,
                       boost::beast::error_code& ec) {
    stream.transport_->Teardown(role, ec);
  }

 private:
  std::unique_ptr<Transport> transport_;
};

}  // namespace corvane::app
