// The router's scripts, and the scheduler entry that runs the voucher cleanup.
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "routeros/client.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

struct addScriptRequest {
  std::string Name;
  std::string Source;
};

bool Decode(std::string_view body, addScriptRequest& req) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", req.Name);
  r.String("source", req.Source);
  return r.ok();
}

}  // namespace

asio::awaitable<HttpResponse> Handler::ListScripts(HttpRequest&) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  auto scripts = co_await client->ListScripts();
  if (!scripts) co_return jsonError(scripts.error().message, 500);
  json::array out;
  out.reserve(scripts->size());
  for (const auto& s : *scripts) out.push_back(ToJsonValue(s));
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> Handler::CreateScript(HttpRequest& http) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  addScriptRequest req;
  if (!Decode(http.body, req)) co_return jsonError(kInvalidRequestBody, 400);
  // Neither member is checked here: the router judges names and sources.
  std::vector<std::string> words = {"/system/script/add", "=name=" + req.Name,
                                    "=source=" + req.Source};
  routeros::RunResult r = co_await client->Run(std::move(words));
  if (r.error) co_return jsonError(r.error->message, 500);
  json::object answer;
  answer["name"] = req.Name;
  co_return JsonResponse(201, ResultBody(answer));
}

asio::awaitable<HttpResponse> Handler::DeleteScript(HttpRequest& http) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  std::string name(http.Param("name"));
  if (corvane::Status st = co_await client->DeleteScript(std::move(name)); !st) {
    co_return jsonError(st.error().message, 500);
  }
  co_return NoContent();
}

asio::awaitable<HttpResponse> Handler::RunScript(HttpRequest& http) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  std::vector<std::string> words = {"/system/script/run",
                                    "=name=" + std::string(http.Param("name"))};
  routeros::RunResult r = co_await client->Run(std::move(words));
  if (r.error) co_return jsonError(r.error->message, 500);
  co_return NoContent();
}

asio::awaitable<HttpResponse> Handler::GetScheduler(HttpRequest&) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  auto entry = co_await client->GetScheduler();
  if (!entry) co_return jsonError(entry.error().message, 500);
  // `interval` appears only with the entry, so absence is not mistaken for "".
  json::object answer;
  answer["exists"] = entry->has_value();
  if (entry->has_value()) {
    const auto it = (*entry)->find("interval");
    answer["interval"] = it == (*entry)->end() ? std::string() : it->second;
  }
  co_return JsonResponse(200, ResultBody(answer));
}

asio::awaitable<HttpResponse> Handler::SetupScheduler(HttpRequest&) {
  HttpResponse refusal;
  auto client = co_await requireConnection(refusal);
  if (!client) co_return refusal;

  if (corvane::Status st = co_await client->SetupExpiryScheduler(); !st) {
    co_return jsonError(st.error().message, 500);
  }
  json::object answer;
  answer["success"] = true;
  co_return JsonResponse(200, ResultBody(answer));
}

}  // namespace corvane::api
