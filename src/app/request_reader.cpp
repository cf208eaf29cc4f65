/*
 * Holds the non-template steps of reading a request: parser limits, feeding buffered bytes as a
 * head, turning a read error into a refusal, and copying Beast's message into the API's request.
 */
#include "app/request_reader.h"

#include <cstdint>
#include <string>
#include <utility>

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace corvane::app {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool IsParseError(const beast::error_code& ec) {
  // Beast's HTTP errors share one category; end_of_stream and partial_message mean the peer
  // stopped, not bad bytes, so they get no 400.
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

void ApplyLimits(RequestParser& parser, const ServerOptions& options) {
  parser.body_limit(options.body_limit);
  parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
}

std::size_t ParseBufferedHead(RequestParser& parser, beast::flat_buffer& buffer,
                              beast::error_code& ec) {
  parser.eager(false);  // as Beast's reading of a head sets it
  if (buffer.size() == 0) return 0;
  const std::size_t used = parser.put(buffer.data(), ec);
  buffer.consume(used);
  // need_more only means the head is incomplete; the caller sees that from is_header_done and
  // reads on.
  if (ec == http::error::need_more) ec = {};
  return used;
}

bool HeadTooLarge(std::size_t head_bytes, const ServerOptions& options) {
  return head_bytes > options.header_limit;
}

std::optional<api::HttpResponse> RefusalFor(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return api::JsonError("request body too large", 413);
  if (ec == http::error::header_limit) {
    return api::PlainText(431, "431 Request Header Fields Too Large\n");
  }
  if (IsParseError(ec)) return api::PlainText(400, "400 Bad Request\n");
  return std::nullopt;
}

api::HttpRequest ToRequest(http::request<http::string_body>& in) {
  api::HttpRequest req;
  req.websocket_upgrade = beast::websocket::is_upgrade(in);
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  // For a target of /a?b=1, path is /a and query b=1; with no question mark the whole target is
  // the path and query stays empty.
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : in) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(in.body());
  // Leaves the moved-from body definitely empty.
  in.body().clear();
  return req;
}

}  // namespace corvane::app
