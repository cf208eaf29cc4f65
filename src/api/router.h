// The route table bound to the Handler: method-and-pattern dispatch, the 404
// and 405 answers, and the cross-origin guard on state-changing requests.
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
