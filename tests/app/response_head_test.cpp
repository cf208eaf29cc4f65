// The head the server writes itself must be the bytes Beast's serializer
// wrote for the same answer before: the same fields in the same order, the
// same "Connection" and "Content-Length" fields, the same status line.
#include "app/response_head.h"

#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

namespace corvane::app {
namespace {

namespace http = boost::beast::http;

// Fields set as fixed_headers, which both writers add after the answer's own headers.
constexpr std::pair<std::string_view, std::string_view> kShared[] = {
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

// What the server wrote through Beast: the answer's fields inserted in order,
// keep_alive(), then the measured length unless the answer names one.
std::string BeastBytes(const api::HttpResponse& res, unsigned version, bool keep_alive, bool head) {
  // A static body takes the place of the built body when has_static_body is set.
  const std::string_view body = res.has_static_body ? res.static_body : res.body;
  http::response<http::span_body<const char>> out{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  for (const auto& [name, value] : res.fixed_headers) out.insert(name, value);
  out.keep_alive(keep_alive);
  // A status with no body gets neither a length nor a body. A length is measured only when the
  // answer names none, so a file's own "Content-Length: 5" is not written twice.
  if (!HasNoBody(res.status)) {
    if (res.Header("Content-Length").empty()) out.content_length(body.size());
    // For HEAD the length still gives the body's size, but no body bytes follow.
    if (!head) out.body() = {body.data(), body.size()};
  }
  std::ostringstream text;
  text << out;
  return text.str();
}

// Builds the head with FormatHead, appends the body under the same rules as BeastBytes, and
// expects FormatHead to report that it wrote the head.
std::string OwnBytes(const api::HttpResponse& res, unsigned version, bool keep_alive, bool head) {
  const std::string_view body = res.has_static_body ? res.static_body : res.body;
  // The output starts out used and then cleared, as a buffer reused between answers would be.
  std::string out = "left from the last answer";
  out.clear();
  EXPECT_TRUE(FormatHead(res, version, keep_alive, body.size(), out));
  if (!head && !HasNoBody(res.status)) out += body;
  return out;
}

api::HttpResponse Answers(int status) {
  api::HttpResponse res = api::JsonResponse(status, R"({"status":"ok"})");
  res.fixed_headers = kShared;
  return res;
}

// Every answer is compared under HTTP/1.0 and 1.1, keep-alive on and off, and GET and HEAD: 10
// answers times 8, 80 comparisons in all.
TEST(FormatHead, WritesWhatBeastWrote) {
  std::vector<std::pair<std::string, api::HttpResponse>> cases;
  cases.emplace_back("json with shared fields", Answers(200));
  cases.emplace_back("created", Answers(201));
  cases.emplace_back("error", api::JsonError("sign-in required", 401));
  cases.emplace_back("plain text", api::PlainText(404, "404 page not found\n"));
  cases.emplace_back("no content", api::NoContent());
  api::HttpResponse not_modified;
  not_modified.status = 304;
  not_modified.headers = {{"ETag", "\"abc\""}};
  cases.emplace_back("not modified", not_modified);
  api::HttpResponse file;
  file.headers = {{"Content-Type", "text/html"}, {"Content-Length", "5"}};
  file.static_body = "<p>x\n";
  file.has_static_body = true;
  cases.emplace_back("file naming its length", file);
  api::HttpResponse blanks = Answers(200);
  blanks.headers.emplace_back("X-Blanks", " \t padded value \t ");
  blanks.headers.emplace_back("X-Empty", "");
  blanks.headers.emplace_back("x-lower-case", "v");
  cases.emplace_back("blanks around values", blanks);
  cases.emplace_back("unlisted status", Answers(299));
  api::HttpResponse empty = Answers(200);
  empty.body.clear();
  cases.emplace_back("empty body", empty);

  for (const auto& [what, res] : cases) {
    for (const unsigned version : {10u, 11u}) {
      for (const bool keep_alive : {true, false}) {
        for (const bool head : {false, true}) {
          SCOPED_TRACE(what + " HTTP/" + std::to_string(version) +
                       (keep_alive ? " keep-alive" : " close") + (head ? " HEAD" : " GET"));
          EXPECT_EQ(OwnBytes(res, version, keep_alive, head),
                    BeastBytes(res, version, keep_alive, head));
        }
      }
    }
  }
}

// FormatHead refuses a Connection field, a Transfer-Encoding field in any case, a blank
// Content-Length and a very long value. For each it returns false and leaves the output string as
// it was.
TEST(FormatHead, LeavesFramingFieldsToBeast) {
  const std::pair<std::string, std::string> fields[] = {
      {"Connection", "upgrade"},
      {"transfer-encoding", "chunked"},
      {"Content-Length", " "},
      {"X-Long", std::string(10000, 'x')},
  };
  for (const auto& field : fields) {
    api::HttpResponse res = Answers(200);
    res.headers.push_back(field);
    std::string out = "kept";
    EXPECT_FALSE(FormatHead(res, 11, true, res.body.size(), out)) << field.first;
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace corvane::app
