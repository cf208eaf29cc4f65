#include "api/handler.h"

#include <mutex>

#include "api/endpoints.h"
#include "routeros/client.h"

namespace corvane::api {

namespace asio = boost::asio;

Handler::Handler(asio::any_io_executor ex, db::Database& db, HandlerOptions options)
    : ex_(std::move(ex)), db_(db), options_(std::move(options)) {}

std::unique_ptr<Handler> NewHandler(asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options) {
  return std::make_unique<Handler>(std::move(ex), db, std::move(options));
}

std::shared_ptr<routeros::Client> Handler::ros() {
  std::shared_lock lock(ros_mu_);
  return ros_;
}

std::shared_ptr<routeros::Client> Handler::RouterSession() {
  std::unique_lock lock(ros_mu_);
  if (!ros_) ros_ = routeros::Client::New(ex_);
  return ros_;
}

asio::awaitable<std::shared_ptr<routeros::Client>> Handler::ConnectedRouter() {
  std::shared_ptr<routeros::Client> client = ros();
  if (client && co_await client->IsConnected()) co_return client;
  co_return nullptr;
}

EndpointResult Health(RequestContext&) {
  co_return JsonResponse(200, R"({"status":"ok"})");
}

}  // namespace corvane::api
