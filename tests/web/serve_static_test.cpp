/*
 * Checks ServeStatic, which turns a method, a raw request path, an If-None-Match value and an
 * Accept-Encoding value into a StaticAnswer of status, headers and body, against the table of
 * embedded files. Get wraps the common GET call and Header reads one header back out of the
 * answer. Sha256Hex and Gunzip recompute, with OpenSSL and zlib, what the embedded table should
 * hold, so ETags and gzip copies are checked against the bodies themselves. The tests cover the
 * root and its redirect, strict 404s, HEAD, 405, revalidation and gzip negotiation.
 */
#include "web/serve_static.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "web/embedded_files.h"

namespace corvane::web {
namespace {

// Expected favicon bytes, compared byte for byte with the served body, so any edit to the embedded
// favicon must be mirrored here.
constexpr std::string_view kFavicon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#000000\"/>"
    "<text x=\"16\" y=\"23\" text-anchor=\"middle\" font-size=\"20\" fill=\"#F59E0B\">\u25C8</text>"
    "</svg>\n";

// Returns the first header whose name matches exactly, case included, so a header sent with other
// capitalisation reads as absent. nullopt lets EXPECT_EQ tell a missing header from an empty one.
std::optional<std::string> Header(const StaticAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The empty defaults mean no conditional request and no accepted encoding, so the plain body is
// expected.
StaticAnswer Get(std::string_view path, std::string_view if_none_match = "",
                 std::string_view accept_encoding = "") {
  return ServeStatic("GET", path, if_none_match, accept_encoding);
}

// EVP_Digest writes `length` bytes (32 for SHA-256), and each byte becomes two lowercase hex
// digits, high nibble first: 0xa5 gives "a5". EXPECT_EQ is used because ASSERT_* cannot appear in
// a function that returns a value.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// 16 + MAX_WBITS makes inflate expect a gzip header and trailer rather than a raw zlib stream.
// Each pass fills up to 4096 bytes, and the produced count is the buffer size minus avail_out. The
// loop ends on the first non-Z_OK code, which must be Z_STREAM_END for complete input.
std::string Gunzip(std::string_view data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    rc = inflate(&stream, Z_NO_FLUSH);
    // Appending before the loop test keeps the last chunk, which arrives together with
    // Z_STREAM_END.
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// Picks the first embedded file with a gzip copy. If none has one, it records a failure and still
// returns a reference, so the calling test runs on but is marked failed.
const EmbeddedFile& FileWithGzip() {
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (!file.gzip.empty()) return file;
  }
  ADD_FAILURE() << "no embedded file has a gzip copy";
  return EmbeddedFiles().front();
}

// For every embedded file, checks that lookup by its path returns that same entry, that the ETag
// is the quoted SHA-256 hex of the body, that any gzip copy is smaller and inflates back to the
// body, and what a plain GET returns.
TEST(EmbeddedFiles, EveryFileIsServedWithItsOwnBytesTypeAndCaching) {
  ASSERT_NE(FindEmbeddedFile("/index.html"), nullptr);
  ASSERT_NE(FindEmbeddedFile("/favicon.svg"), nullptr);
  bool saw_asset = false;
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(FindEmbeddedFile(file.path), &file);
    EXPECT_EQ(file.etag, "\"" + Sha256Hex(file.body) + "\"");
    if (!file.gzip.empty()) {
      EXPECT_LT(file.gzip.size(), file.body.size());
      EXPECT_EQ(Gunzip(file.gzip), file.body);
    }
    // index.html is reachable only through "/"; asking for it by name gives the redirect tested
    // below.
    if (file.path == "/index.html") continue;  // redirected; covered below

    const StaticAnswer answer = Get(file.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, file.body);
    EXPECT_EQ(Header(answer, "Content-Type"), file.content_type);
    EXPECT_EQ(Header(answer, "ETag"), file.etag);
    EXPECT_EQ(Header(answer, "X-Content-Type-Options"), "nosniff");
    // Files under /assets/ get one year of immutable caching (31536000 s is 365 days); every other
    // file gets no-cache, so clients revalidate it with its ETag.
    const bool asset = file.path.starts_with("/assets/");
    saw_asset |= asset;
    EXPECT_EQ(Header(answer, "Cache-Control"),
              asset ? "public, max-age=31536000, immutable" : "no-cache");
  }
  // Makes sure at least one asset was seen, so the immutable caching branch was actually
  // exercised.
  EXPECT_TRUE(saw_asset);
}

TEST(ServeStatic, RootAndKnownFiles) {
  const StaticAnswer root = Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, FindEmbeddedFile("/index.html")->body);
  EXPECT_EQ(Header(root, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Header(root, "Cache-Control"), "no-cache");

  const StaticAnswer index = Get("/index.html");
  EXPECT_EQ(index.status, 301);
  // The redirect target is relative, so a browser resolves it against the directory of the request
  // URL.
  EXPECT_EQ(Header(index, "Location"), "./");
  EXPECT_TRUE(index.body.empty());

  const StaticAnswer favicon = Get("/favicon.svg");
  EXPECT_EQ(favicon.status, 200);
  EXPECT_EQ(favicon.body, kFavicon);
  EXPECT_EQ(Header(favicon, "Content-Type"), "image/svg+xml");

  // The server hands over the raw path, so escapes are decoded before lookup.
  EXPECT_EQ(Get("/favicon%2Esvg").body, kFavicon);
}

// Every path here must get the same plain-text 404. Unknown routes such as /dashboard do not fall
// back to index.html. Plain and percent-encoded dot segments, doubled or trailing slashes, an
// encoded NUL, an invalid escape, a truncated escape and the empty path all miss, so only an exact
// path, after decoding, finds a file.
TEST(ServeStatic, PathsThatNameNoFileAre404WithoutFallback) {
  for (std::string_view path :
       {"/assets/", "/assets", "/dashboard", "/missing.js", "/../etc/passwd",
        "/assets/../index.html", "/%2e%2e/etc/passwd", "//favicon.svg", "/favicon.svg/",
        "/./favicon.svg", "/favicon.svg%00", "/%zz", "/favicon.svg%", ""}) {
    SCOPED_TRACE(path);
    const StaticAnswer answer = Get(path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "404 page not found\n");
    EXPECT_EQ(Header(answer, "Content-Type"), "text/plain; charset=utf-8");
  }
}

// HEAD must carry the same status and headers as GET, including Content-Length. With "gzip"
// accepted, that length is the size of the body GET would send, and the HEAD body itself is empty.
// This holds for the 404 path too.
TEST(ServeStatic, HeadSendsTheHeadersOfGetWithoutBody) {
  for (std::string_view path : {"/", "/favicon.svg", "/missing.js"}) {
    SCOPED_TRACE(path);
    const StaticAnswer with_body = ServeStatic("GET", path, "", "gzip");
    const StaticAnswer head = ServeStatic("HEAD", path, "", "gzip");
    EXPECT_EQ(head.status, with_body.status);
    EXPECT_EQ(head.headers, with_body.headers);
    EXPECT_EQ(Header(head, "Content-Length"), std::to_string(with_body.body.size()));
    EXPECT_TRUE(head.body.empty());
  }
}

// Method names match case-sensitively, so lowercase "get" is refused like any other method. Allow
// advertises exactly GET and HEAD.
TEST(ServeStatic, OtherMethodsAre405) {
  for (std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS", "get"}) {
    SCOPED_TRACE(method);
    const StaticAnswer answer = ServeStatic(method, "/", "", "");
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(Header(answer, "Allow"), "GET, HEAD");
  }
}

// Matching cases: the exact tag, "*", a list that contains the tag, and the weak form with "W/"
// (weak comparison). A different tag, or the same hex without quotes, does not match. A 304 still
// sends the ETag but has no body and no Content-Length.
TEST(ServeStatic, IfNoneMatchRevalidates) {
  const EmbeddedFile& file = *FindEmbeddedFile("/favicon.svg");
  const std::string etag(file.etag);
  const struct {
    std::string if_none_match;
    int status;
  } cases[] = {
      {etag, 304},
      {"*", 304},
      {"\"stale\", " + etag, 304},
      {"W/" + etag, 304},
      {"\"stale\"", 200},
      {etag.substr(1, etag.size() - 2), 200},  // unquoted is a different tag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    const StaticAnswer answer = Get("/favicon.svg", c.if_none_match);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(Header(answer, "ETag"), etag);
    EXPECT_EQ(answer.body.empty(), c.status == 304);
    EXPECT_EQ(Header(answer, "Content-Length").has_value(), c.status != 304);
  }
}

// Requests "/" when the gzip-bearing file is index.html, because asking for it by name redirects.
TEST(ServeStatic, GzipFollowsAcceptEncoding) {
  const EmbeddedFile& file = FileWithGzip();
  // The cases show the negotiation rules. Coding names are case-insensitive ("GZIP"), and "x-gzip"
  // counts as gzip. A q value that parses to zero, even "0.000", refuses. "*" accepts gzip unless
  // gzip itself has q=0, whatever the order. "*;q=0" refuses.
  const std::string_view path = file.path == "/index.html" ? "/" : file.path;
  const struct {
    std::string_view accept_encoding;
    bool gzip;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"x-gzip", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"*, gzip;q=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept_encoding);
    const StaticAnswer answer = Get(path, "", c.accept_encoding);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.gzip ? file.gzip : file.body);
    EXPECT_EQ(Header(answer, "Content-Encoding"),
              c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    // Vary is sent whether or not gzip was chosen, and Content-Length always matches the body
    // actually sent.
    EXPECT_EQ(Header(answer, "Vary"), "Accept-Encoding");
    EXPECT_EQ(Header(answer, "Content-Length"), std::to_string(answer.body.size()));
  }
}

}  // namespace
}  // namespace corvane::web
