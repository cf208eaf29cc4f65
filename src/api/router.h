// The API's front door: dispatches a request by the route table (answering
// 404 and 405 itself) and applies the route's policy before the endpoint runs:
// the origin rule, the caller's role, and the router connection.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "api/handler.h"
#include "api/http_types.h"

namespace corvane::api {

class Router {
 public:
  virtual ~Router() = default;
  virtual boost::asio::awaitable<HttpResponse> Serve(HttpRequest& req) = 0;
};

std::unique_ptr<Router> NewRouter(Handler& handler);

}  // namespace corvane::api
