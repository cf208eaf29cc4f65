// The request and response as the API's endpoints see them: plain values,
// free of any HTTP library, so endpoint code and its tests stay light.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::api {

class WebSocket;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Header fields that live as long as the process, shared by many answers.
using FixedHeaders = std::span<const std::pair<std::string_view, std::string_view>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?", still percent-encoded
  std::string query;   // after "?", without it
  HeaderList headers;  // names as sent
  std::string body;
  // The address of the connection's other end, as text ("192.0.2.7", "::1";
  // IPv4 peers of a dual-stack listener without their "::ffff:" prefix).
  std::string peer;
  // The request asks to become a WebSocket ("Upgrade: websocket" and the
  // handshake headers).
  bool websocket_upgrade = false;
  // Set by the handler: the request came from a signed-in operator (or the
  // local admin). The server keeps such a client's idle connection longer.
  bool from_operator = false;
  // Wildcard segments of the matched route, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;

  // First header of that name, compared without regard to case; "" if absent.
  [[nodiscard]] std::string_view Header(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const;
  // The decoded value of a wildcard segment, "" when the route has none.
  [[nodiscard]] std::string_view Param(std::string_view name) const;
  // The first value of a query parameter, percent-decoded ("+" is a blank).
  [[nodiscard]] std::string QueryValue(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  // Fields written after `headers`, the same for many answers (the security
  // headers every answer carries): text that outlives the answer, so that no
  // answer copies it. Header() and SetHeader() treat them as part of
  // `headers`.
  FixedHeaders fixed_headers;
  std::string body;
  // Bytes that live for the whole process (the embedded web tree), sent
  // instead of `body` without a copy.
  std::string_view static_body;
  bool has_static_body = false;
  // Set by a streaming endpoint that accepts an upgrade: the server completes
  // the WebSocket handshake and then runs this on the open socket instead of
  // writing the response.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)> upgrade;

  void SetHeader(std::string name, std::string value);
  [[nodiscard]] std::string_view Header(std::string_view name) const;
};

// A result: JSON value, line feed, "application/json".
HttpResponse JsonResponse(int status, std::string body);
// The error body {"message":...} with its status.
HttpResponse JsonError(std::string_view message, int status);
// The HTTP status that answers an error of this kind.
int HttpStatusOf(ErrorKind kind);
// The error body of `error` with the status of its kind.
HttpResponse ErrorResponse(const Error& error);
// "not connected to router": a route that needs the router found none.
Error NotConnected();
// 101: the server completes the WebSocket handshake, then runs `run` on the
// open socket.
HttpResponse SwitchingProtocols(
    std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)> run);
// 204: no content type, no body.
HttpResponse NoContent();
// A short plain-text answer (the route table's 404 and 405).
HttpResponse PlainText(int status, std::string body);

}  // namespace corvane::api
