// Reading one HTTP request off a connection with the server's limits: the
// parser, the read of the head and then of the body, the answer to a request
// that could not be read, and the request as the API sees it. The connection
// handling (deadlines, TLS, keep-alive) stays in the server; what is here runs
// over any stream, which lets the request path be driven from bytes held in
// memory (the fuzz target of the request path does).
//
// Beast's HTTP parser comes with this header: include it only where requests
// are read.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/http_types.h"
#include "app/http_server.h"

namespace corvane::app {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the body and header limits of `options` on a new parser.
void ApplyLimits(RequestParser& parser, const ServerOptions& options);

// Whether a head that took `head_bytes` breaks the header limit of `options`.
// The parser applies its limit from where each of its parses begins, so a head
// that arrives in one read can pass it where the same head in smaller reads
// does not; measured whole, a head gets the same answer however it came.
bool HeadTooLarge(std::size_t head_bytes, const ServerOptions& options);

// Feeds the bytes in `buffer` to `parser` as the start of a request head, as
// Beast's reading of a head does before it reads: consumes what the parser
// used and returns how much that was. A head that needs more bytes is no
// error; `ec` is set for one the parser refuses.
std::size_t ParseBufferedHead(RequestParser& parser, boost::beast::flat_buffer& buffer,
                              boost::beast::error_code& ec);

// How far the bytes already buffered took a request's reading.
enum class ReadProgress {
  kDone,      // read whole, or refused (the error says why)
  kNeedHead,  // the head needs more bytes
  kNeedBody,  // the head is in and its body needs more bytes
};

// The head is in, `head_bytes` long: refused when over the limit, else
// `after_head` runs and what is left to read is the body, if any.
template <class AfterHead>
ReadProgress HeadRead(RequestParser& parser, const ServerOptions& options, AfterHead& after_head,
                      std::size_t head_bytes, boost::beast::error_code& ec) {
  if (HeadTooLarge(head_bytes, options)) {
    ec = boost::beast::http::error::header_limit;
    return ReadProgress::kDone;
  }
  after_head();
  return parser.is_done() ? ReadProgress::kDone : ReadProgress::kNeedBody;
}

// The part of ReadRequest that reads nothing: a new `parser` gets the limits
// of `options` and the bytes in `buffer`. A kept-alive connection's next
// request mostly arrives whole in the read that waited for it; parsed here,
// as Beast's read would parse it first, it needs no coroutine of its own nor
// the trip through the event loop by which Beast's read hands over a head it
// did not have to read. `head_bytes` is the head's size so far.
template <class AfterHead>
ReadProgress ReadBuffered(boost::beast::flat_buffer& buffer, RequestParser& parser,
                          const ServerOptions& options, AfterHead& after_head,
                          std::size_t& head_bytes, boost::beast::error_code& ec) {
  ApplyLimits(parser, options);
  head_bytes = ParseBufferedHead(parser, buffer, ec);
  if (ec) return ReadProgress::kDone;
  if (!parser.is_header_done()) return ReadProgress::kNeedHead;
  return HeadRead(parser, options, after_head, head_bytes, ec);
}

// The rest of a request that ReadBuffered left at `progress`, read from
// `stream`.
template <class Stream, class AfterHead>
boost::asio::awaitable<boost::beast::error_code> ReadRest(
    Stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    const ServerOptions& options, AfterHead after_head, ReadProgress progress,
    std::size_t head_bytes) {
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  boost::beast::error_code ec;
  std::size_t n = 0;
  if (progress == ReadProgress::kNeedHead) {
    std::tie(ec, n) =
        co_await boost::beast::http::async_read_header(stream, buffer, parser, kTuple);
    if (ec) co_return ec;
    progress = HeadRead(parser, options, after_head, head_bytes + n, ec);
  }
  if (progress == ReadProgress::kNeedBody) {
    std::tie(ec, n) = co_await boost::beast::http::async_read(stream, buffer, parser, kTuple);
  }
  co_return ec;
}

// Reads one request into a new `parser`, with the limits of `options`: the
// head and then, unless the head completed the request, the body.
// `after_head` runs once the head is in, before any body is read (the server
// gives the body a deadline of its own there and counts the connection as
// served). Bytes read past the request stay in `buffer` for the next one.
template <class Stream, class AfterHead>
boost::asio::awaitable<boost::beast::error_code> ReadRequest(Stream& stream,
                                                             boost::beast::flat_buffer& buffer,
                                                             RequestParser& parser,
                                                             const ServerOptions& options,
                                                             AfterHead after_head) {
  boost::beast::error_code ec;
  std::size_t head_bytes = 0;
  const ReadProgress progress = ReadBuffered(buffer, parser, options, after_head, head_bytes, ec);
  if (progress != ReadProgress::kDone) {
    ec = co_await ReadRest(stream, buffer, parser, options, after_head, progress, head_bytes);
  }
  co_return ec;
}

// The answer to a request that could not be read, after which the connection
// closes: 413 for a body over the limit, 431 for a head over it, 400 for bytes
// that are no HTTP request. Nothing when the read ended without a request to
// answer (end of stream, time-out, reset).
std::optional<api::HttpResponse> RefusalFor(const boost::beast::error_code& ec);

// The request as the API sees it, its body moved out of `in`.
api::HttpRequest ToRequest(boost::beast::http::request<boost::beast::http::string_body>& in);

}  // namespace corvane::app
