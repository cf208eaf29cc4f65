// What one port serves: the embedded web tree and the API in production, the
// API alone with cross-origin headers in development; the browser hardening
// headers on every answer of either.
#include <zlib.h>

#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane_process.h"
#include "http_client.h"
#include "shared_server_fixture.h"

namespace corvane::itest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// This gunzips a whole body. 16 + MAX_WBITS makes zlib expect a gzip header. Failures return
// marker strings so that the equality check prints them instead of crashing.
std::string Inflate(const std::string& gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  // zlib's input pointer is non-const, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // Each pass drains up to 16 KiB of output. The loop stops at Z_STREAM_END or at any error,
  // including input that runs out mid-stream.
  while (rc == Z_OK) {
    char buf[16384];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  // A truncated or malformed stream never reaches Z_STREAM_END, so it yields the marker.
  return rc == Z_STREAM_END ? out : "<corrupt gzip stream>";
}

// The browser hardening headers that every answer carries, in either serving.
void ExpectHardeningHeaders(const Response& res) {
  EXPECT_EQ(res.Header("Content-Security-Policy"),
            "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(res.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.Header("Referrer-Policy"), "no-referrer");
  // Each header must also appear exactly once, so a path that adds one of them twice fails.
  for (const char* name : {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                           "Referrer-Policy"}) {
    EXPECT_EQ(res.HeaderCount(name), 1) << name;
  }
}

struct RawCase {
  std::string bytes;
  int status;
};

// Requests the server cannot read, which it refuses itself, without the route
// table or the file server.
std::vector<RawCase> UnreadableRequests() {
  // The cases are a header line without a colon (400), a declared 2,000,000-byte body that is
  // never sent (413, judged from the length alone), and a single header of 70 × 1024 = 71,680
  // bytes (431).
  return {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n", 400},
      {"POST /api/auth/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/json\r\nContent-Length: 2000000\r\n\r\n",
       413},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(std::size_t{70} * 1024, 'a') +
           "\r\n\r\n",
       431},
  };
}

// The bytes go out exactly as given, bypassing the request builder. An open or send error is
// returned as the result rather than asserted.
Result<Response> SendRaw(int port, const std::string& bytes) {
  auto conn = Connection::Open(port);
  if (!conn) return conn.error();
  if (Status sent = conn->Send(bytes); !sent) return sent.error();
  return conn->Read();
}

// One production server for the whole suite: every case only reads.
class Production : public SharedServerTest<Production> {
 protected:
  static Response Get(const std::string& target, Headers headers = {},
                      const std::string& method = "GET") {
    // A failed exchange records a test failure and yields an empty Response, so the caller's
    // checks fail instead of dereferencing an error.
    auto res = Exchange(shared_server->port(), {method, target, headers});
    EXPECT_TRUE(res) << method << " " << target << ": " << res.error().message;
    return res ? *res : Response{};
  }

  // The asset paths that index.html refers to.
  static std::vector<std::string> Assets() {
    const std::string index = Get("/").body;
    // The regex captures quoted /assets/ paths, stopping before any query or fragment. The set
    // removes duplicates and sorts them.
    static const std::regex kAsset(R"re(["'](/assets/[^"'?#]+)["'])re");
    std::set<std::string> found;
    for (std::sregex_iterator it(index.begin(), index.end(), kAsset), end; it != end; ++it) {
      found.insert((*it)[1].str());
    }
    return {found.begin(), found.end()};
  }
};

struct PathCase {
  std::string method;
  std::string target;
  int status;
  std::string content_type_prefix;  // empty: not checked
};

TEST_F(Production, DispatchTable) {
  // The percent-encoded cases decode to the paths above them. "/%zzpi" has no valid escape, so it
  // is not read as /api.
  const std::vector<PathCase> cases = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/favicon.svg", 200, "image/svg+xml"},
      {"GET", "/index.html", 301, ""},
      {"GET", "/dashboard", 404, "text/plain"},
      {"GET", "/vouchers.js", 404, "text/plain"},
      {"GET", "/assets/no-such-file.js", 404, "text/plain"},
      {"GET", "/api/health", 200, "application/json"},
      {"GET", "/api/no-such-route", 404, "text/plain"},
      {"GET", "/apix", 404, "text/plain"},
      {"GET", "/ws", 404, "text/plain"},
      // The method tells the two 404s apart: the file server answers 405 to
      // any POST, the route table 404 to a path it lacks.
      {"POST", "/apix", 404, "text/plain"},
      {"POST", "/ws", 405, "text/plain"},
      {"POST", "/dashboard", 405, "text/plain"},
      {"POST", "/ws/terminal", 405, "text/plain"},
      {"POST", "/ws/no-such-stream", 404, "text/plain"},
      // The split reads the decoded path, as both sides do.
      {"GET", "/%61pi/health", 200, "application/json"},
      {"GET", "/favicon%2Esvg", 200, "image/svg+xml"},
      {"POST", "/%61pix", 404, "text/plain"},
      {"POST", "/%zzpi", 405, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response res = Get(c.target, {}, c.method);
    EXPECT_EQ(res.status, c.status) << res.body;
    // An empty prefix skips the Content-Type check, as for the 301.
    if (!c.content_type_prefix.empty()) {
      EXPECT_THAT(res.Header("Content-Type").value_or(""), StartsWith(c.content_type_prefix));
    }
  }
}

TEST_F(Production, RootServesTheEmbeddedPageAndItsAssets) {
  const Response root = Get("/");
  EXPECT_THAT(root.body, HasSubstr("<html"));
  const Response redirect = Get("/index.html");
  EXPECT_EQ(redirect.status, 301);
  const std::string location = redirect.Header("Location").value_or("");
  // Either an absolute or a relative redirect to the root is accepted.
  EXPECT_TRUE(location == "/" || location == "./") << location;

  const auto assets = Assets();
  // An empty list means the index referenced no assets, so the loop below would prove nothing.
  ASSERT_FALSE(assets.empty()) << root.body;
  for (const auto& asset : assets) {
    SCOPED_TRACE(asset);
    const Response res = Get(asset);
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.body.empty());
    // Content-Length must match the bytes actually received.
    EXPECT_EQ(res.Header("Content-Length"), std::to_string(res.body.size()));
    if (asset.ends_with(".js")) {
      EXPECT_THAT(res.Header("Content-Type").value_or(""), HasSubstr("javascript"));
    }
    if (asset.ends_with(".css")) {
      EXPECT_THAT(res.Header("Content-Type").value_or(""), StartsWith("text/css"));
    }
  }
}

TEST_F(Production, HealthIsExactAndHeadSendsNoBody) {
  auto conn = Connection::Open(shared_server->port());
  ASSERT_TRUE(conn) << conn.error().message;
  const std::string host = "Host: 127.0.0.1\r\n";
  // HEAD first on a kept-alive connection: a stray body would corrupt the GET after it.
  ASSERT_TRUE(conn->Send("HEAD /api/health HTTP/1.1\r\n" + host + "\r\n" +
                         "GET /api/health HTTP/1.1\r\n" + host + "\r\n"));
  // head=true tells the reader that no body follows, so it stops after the headers and the GET's
  // reply is read next.
  auto head = conn->Read(/*head=*/true);
  ASSERT_TRUE(head) << head.error().message;
  auto get = conn->Read();
  ASSERT_TRUE(get) << get.error().message;

  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, R"({"status":"ok"})");
  EXPECT_EQ(get->Header("Content-Type"), "application/json");
  EXPECT_EQ(head->status, 200);
  // 15 is the length of {"status":"ok"}, the body the GET returns.
  EXPECT_EQ(head->Header("Content-Length"), "15");
  EXPECT_EQ(head->Header("Content-Type"), "application/json");
}

TEST_F(Production, HeadOfStaticFilesAnnouncesTheGetLength) {
  for (const std::string target : {"/", "/favicon.svg"}) {
    SCOPED_TRACE(target);
    auto conn = Connection::Open(shared_server->port());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->Send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto head = conn->Read(/*head=*/true);
    ASSERT_TRUE(head) << head.error().message;
    auto get = conn->Read();
    ASSERT_TRUE(get) << get.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(get->status, 200);
    // HEAD announces the length of the identity body that the GET on the same connection returns.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(get->body.size()));
    EXPECT_EQ(head->Header("ETag"), get->Header("ETag"));
  }
}

TEST_F(Production, ConditionalGetByEtag) {
  const Response first = Get("/favicon.svg");
  const auto etag = first.Header("ETag");
  ASSERT_TRUE(etag.has_value());

  struct Case {
    std::string if_none_match;
    int status;
  };
  // The cases are the exact tag, the weak form W/ plus the tag, a list containing the tag, the
  // wildcard, and a non-matching tag. Only the last one gets the full body.
  const std::vector<Case> cases = {
      {*etag, 304}, {"W/" + *etag, 304},         {"\"something-else\", " + *etag, 304},
      {"*", 304},   {"\"something-else\"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    const Response res = Get("/favicon.svg", {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(res.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(res.Header("ETag"), etag);
    } else {
      EXPECT_EQ(res.body, first.body);
    }
  }
}

TEST_F(Production, GzipIsNegotiated) {
  // The largest asset is the one certain to be worth compressing.
  std::string asset;
  std::string identity;
  // The largest body wins. On ties, the first asset found is kept.
  for (const auto& a : Assets()) {
    const Response res = Get(a);
    if (res.body.size() > identity.size()) {
      asset = a;
      identity = res.body;
    }
  }
  ASSERT_FALSE(asset.empty());
  SCOPED_TRACE(asset);

  struct Case {
    std::string accept_encoding;
    bool gzip;
  };
  // Token matching ignores case and "*" admits gzip. An explicit q=0 for gzip refuses it even
  // beside a wildcard.
  const std::vector<Case> cases = {
      {"gzip, deflate, br", true}, {"GZIP", true}, {"*", true},
      {"gzip;q=0", false},         {"br", false},  {"identity", false},
      {"gzip;q=0, *", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.accept_encoding);
    Headers headers;
    // An empty string means the header is left out entirely, not sent empty.
    if (!c.accept_encoding.empty()) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    const Response res = Get(asset, headers);
    ASSERT_EQ(res.status, 200);
    // Vary is checked in every case, whether compressed or not.
    EXPECT_THAT(res.Header("Vary").value_or(""), HasSubstr("Accept-Encoding"));
    if (c.gzip) {
      EXPECT_EQ(res.Header("Content-Encoding"), "gzip");
      // The compressed body must inflate to exactly the identity body.
      EXPECT_EQ(Inflate(res.body), identity);
    } else {
      EXPECT_FALSE(res.Header("Content-Encoding").has_value());
      EXPECT_EQ(res.body, identity);
    }
  }
}

// The web tree's files (a page, an asset, a redirect, a revalidation, the
// file server's refusals) and the route table's answers alike.
TEST_F(Production, EveryAnswerCarriesTheHardeningHeaders) {
  // These provide a real asset for the gzip case and a current ETag for the 304 case.
  const auto assets = Assets();
  ASSERT_FALSE(assets.empty());
  const auto etag = Get("/favicon.svg").Header("ETag");
  ASSERT_TRUE(etag.has_value());
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
    int status;
  };
  // Status codes come from both sides. 503 means no router is connected, 400 is a connect with no
  // body, 403 a foreign Origin, 405 a wrong method, and 400 a plain GET to /ws/terminal without a
  // WebSocket handshake.
  const std::vector<Case> cases = {
      {"GET", "/", {}, 200},
      {"HEAD", "/", {}, 200},
      {"GET", assets.front(), {{"Accept-Encoding", "gzip"}}, 200},
      {"GET", "/favicon.svg", {{"If-None-Match", *etag}}, 304},
      {"GET", "/index.html", {}, 301},
      {"GET", "/dashboard", {}, 404},
      {"POST", "/dashboard", {}, 405},
      {"GET", "/api/health", {}, 200},
      {"GET", "/api/auth/status", {}, 200},
      {"GET", "/api/vouchers", {}, 503},
      {"POST", "/api/auth/connect", {}, 400},
      {"POST", "/api/auth/disconnect", {{"Origin", "https://evil.example"}}, 403},
      {"GET", "/api/no-such-route", {}, 404},
      {"GET", "/api/auth/connect", {}, 405},
      {"GET", "/ws/terminal", {}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response res = Get(c.target, c.headers, c.method);
    EXPECT_EQ(res.status, c.status) << res.body;
    ExpectHardeningHeaders(res);
  }
}

TEST_F(Production, RefusalsOfUnreadableRequestsCarryTheHardeningHeaders) {
  for (const auto& c : UnreadableRequests()) {
    SCOPED_TRACE(c.status);
    // The shared server keeps running after each refusal, so every case can reuse its port.
    auto res = SendRaw(shared_server->port(), c.bytes);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    ExpectHardeningHeaders(*res);
  }
}

class Development : public SharedServerTest<Development> {
 public:
  // SharedServerTest calls this hook to start the suite's server in development mode.
  static RunOptions ServerOptions() { return RunOptions().Development(); }

 protected:
  static void ExpectCorsHeaders(const Response& res) {
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "Content-Type");
    // Only the allowed origin is checked for a single occurrence.
    EXPECT_EQ(res.HeaderCount("Access-Control-Allow-Origin"), 1);
  }
};

TEST_F(Development, PreflightAnswersItselfEverywhere) {
  // /api/auth/connect has no OPTIONS route, and an endpoint or file would
  // answer with a body: a bare 204 shows nothing behind the wrapper ran.
  for (const std::string target : {"/", "/api/health", "/api/auth/connect", "/api/vouchers/bulk",
                                   "/ws/terminal", "/no/such/thing"}) {
    SCOPED_TRACE(target);
    // This is a browser-style preflight from the development origin asking to POST.
    auto res = Exchange(shared_server->port(), {"OPTIONS",
                                                target,
                                                {{"Origin", "http://localhost:5173"},
                                                 {"Access-Control-Request-Method", "POST"}}});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->body, "");
    // A missing Content-Type, together with the empty body, confirms that no endpoint or file
    // handler ran.
    EXPECT_FALSE(res->Header("Content-Type").has_value());
    ExpectCorsHeaders(*res);
    ExpectHardeningHeaders(*res);
  }
}

// Answers the server writes without the route table, for requests it could
// not read, reach the UI's dev server too: they carry the headers as well.
TEST_F(Development, RefusalsOfUnreadableRequestsCarryTheHeaders) {
  for (const auto& c : UnreadableRequests()) {
    SCOPED_TRACE(c.status);
    auto res = SendRaw(shared_server->port(), c.bytes);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    ExpectCorsHeaders(*res);
    ExpectHardeningHeaders(*res);
  }
}

TEST_F(Development, EveryPathReachesTheRouteTable) {
  const std::vector<PathCase> cases = {
      {"GET", "/", 404, "text/plain"},
      {"GET", "/favicon.svg", 404, "text/plain"},
      {"GET", "/index.html", 404, "text/plain"},
      {"GET", "/api/health", 200, "application/json"},
      {"GET", "/api/auth/connect", 405, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = Exchange(shared_server->port(), {c.method, c.target});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    // Every case here sets a prefix, so it is checked unconditionally.
    EXPECT_THAT(res->Header("Content-Type").value_or(""), StartsWith(c.content_type_prefix));
    ExpectCorsHeaders(*res);
    ExpectHardeningHeaders(*res);
  }
}

TEST_F(Development, DevelopmentOriginMayChangeState) {
  struct Case {
    std::string origin;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"http://localhost:5173", false},
      {"http://localhost:5174", true},
      {"https://evil.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto res =
        Exchange(shared_server->port(), {"POST", "/api/auth/disconnect", {{"Origin", c.origin}}});
    ASSERT_TRUE(res) << res.error().message;
    // Only whether the answer is 403 is compared. The accepted origin may get any other status,
    // such as 204.
    EXPECT_EQ(res->status == 403, c.refused) << res->status << " " << res->body;
    // The CORS headers name the development origin even on refused requests.
    ExpectCorsHeaders(*res);
  }
}

}  // namespace
}  // namespace corvane::itest
