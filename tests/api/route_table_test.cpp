/*
 * Checks RouteTable, which maps a method and a raw path to the index of a registered route, its
 * decoded wildcard captures, or a 404 or 405 with an Allow list. Add registers a method and a
 * pattern and returns the new index or -1; Match picks among routes by literal-before-wildcard at
 * the first differing segment. The API table built by NewApiRouteTable must register every
 * ApiRoutes entry at its own index, which Dispatch relies on to turn a match back into a route
 * name.
 */
#include "api/routes.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// The operation that answers `method path`, "404", or "405 <Allow>".
std::string Dispatch(const RouteTable& table, std::string_view method, std::string_view path) {
  // m.route is an index into ApiRoutes, valid only because the table adds routes in ApiRoutes
  // order.
  const RouteMatch m = table.Match(method, path);
  switch (m.kind) {
    case RouteMatch::kFound:
      return std::string(ApiRoutes()[static_cast<std::size_t>(m.route)].name);
    case RouteMatch::kNotFound:
      return "404";
    case RouteMatch::kMethodNotAllowed:
      return "405 " + m.allow;
  }
  // Reached only for a kind outside the three handled above.
  return "?";
}

// HEAD is served by a GET route; methods compare case-sensitively; escapes are decoded before
// comparing, so %62ulk meets the literal "bulk". Trailing slashes, empty segments, paths without a
// leading slash and bad escapes give 404; the Allow list is sorted and gains HEAD wherever GET is
// allowed.
TEST(ApiRouteTableTest, DispatchesByMethodPathAndSpecificity) {
  const RouteTable table = NewApiRouteTable();
  const struct {
    const char* method;
    const char* path;
    const char* want;
  } cases[] = {
      {"GET", "/api/health", "health"},
      {"HEAD", "/api/health", "health"},
      {"DELETE", "/api/vouchers/bulk", "BulkDeleteVouchers"},
      {"DELETE", "/api/vouchers/bulk2", "DeleteVoucher"},
      {"DELETE", "/api/vouchers/%62ulk", "BulkDeleteVouchers"},  // decoded before comparing
      {"GET", "/api/scripts/scheduler", "GetScheduler"},
      {"DELETE", "/api/scripts/scheduler", "DeleteScript"},
      {"POST", "/api/scripts/scheduler/run", "RunScript"},
      {"POST", "/api/scripts/scheduler/setup", "SetupScheduler"},
      {"GET", "/api/scripts/x/run", "405 POST"},
      {"POST", "/api/scripts/x/setup", "404"},
      {"GET", "/api/auth/connect", "405 POST"},
      {"PATCH", "/api/profiles", "405 GET, HEAD, POST"},
      {"GET", "/api/profiles/p1", "405 DELETE, PUT"},
      {"GET", "/api/vouchers/bulk", "405 DELETE"},
      {"HEAD", "/api/auth/connect", "405 POST"},
      {"get", "/api/health", "405 GET, HEAD"},  // methods are case-sensitive
      {"GET", "/api/nothing", "404"},
      {"GET", "/api/health/", "404"},
      {"GET", "/api//health", "404"},
      {"GET", "/api", "404"},
      {"GET", "/", "404"},
      {"GET", "", "404"},
      {"GET", "api/health", "404"},
      {"DELETE", "/api/vouchers/", "404"},  // a wildcard needs a non-empty segment
      {"DELETE", "/api/vouchers/%zz", "404"},
      {"DELETE", "/api/vouchers/%4", "404"},
      {"GET", "/ws/terminal", "TerminalWS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dispatch(table, c.method, c.path), c.want) << c.method << " " << c.path;
  }
}

// %2F decodes to "/" inside the captured value, yet the path still matches a one-segment wildcard,
// so segments are split before decoding; "+" is left as it is and %00 gives a NUL byte.
TEST(ApiRouteTableTest, WildcardsCaptureTheDecodedSegment) {
  const RouteTable table = NewApiRouteTable();
  const struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"/api/vouchers/AB12CD34", "AB12CD34"},      {"/api/vouchers/a%2Fb", "a/b"},
      {"/api/vouchers/a%20b+c", "a b+c"},          {"/api/vouchers/%E2%9C%93", "\u2713"},
      {"/api/vouchers/%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    const RouteMatch m = table.Match("DELETE", c.path);
    ASSERT_EQ(m.kind, RouteMatch::kFound) << c.path;
    ASSERT_EQ(m.params.size(), 1u);
    EXPECT_EQ(m.params[0].first, "name");
    EXPECT_EQ(m.Param("name"), c.want) << c.path;
  }
  // Param returns "" for a name the matched route does not capture.
  EXPECT_EQ(table.Match("DELETE", "/api/router-profiles/17").Param("id"), "17");
  EXPECT_EQ(table.Match("DELETE", "/api/router-profiles/17").Param("name"), "");
}

// "/a/b/z" fits all three patterns; the second segment is the first where they differ, and there
// only "/a/b/{y}" has a literal, so it wins though added last but one.
TEST(RouteTableTest, LiteralBeatsWildcardWhateverTheOrder) {
  RouteTable table;
  const int wild_first = table.Add("GET", "/a/{x}/{y}");
  const int literal_late = table.Add("GET", "/a/{x}/z");
  const int literal_early = table.Add("GET", "/a/b/{y}");
  EXPECT_EQ(table.Match("GET", "/a/b/z").route, literal_early);  // first difference decides
  EXPECT_EQ(table.Match("GET", "/a/c/z").route, literal_late);
  EXPECT_EQ(table.Match("GET", "/a/c/d").route, wild_first);
  const RouteMatch m = table.Match("GET", "/a/c/d");
  // Captures come in pattern order, each with its wildcard name.
  EXPECT_EQ(m.params, (std::vector<std::pair<std::string, std::string>>{{"x", "c"}, {"y", "d"}}));
}

// A path that equals a literal pattern is answered from that pattern's list
// of routes: it must get what matching segment by segment gives, wildcard
// routes registered before or after it included.
TEST(RouteTableTest, LiteralPathsAnswerAsTheirSegmentsWould) {
  // DELETE on the literal path still reaches the wildcard route with code "stats", and the Allow
  // list unites the methods of both, giving "DELETE, GET, HEAD, POST".
  RouteTable table;
  const int stats = table.Add("GET", "/api/vouchers/stats");
  const int remove = table.Add("DELETE", "/api/vouchers/{code}");
  const int list = table.Add("GET", "/api/vouchers");
  const int post_stats = table.Add("POST", "/api/vouchers/stats");
  EXPECT_EQ(table.Match("GET", "/api/vouchers/stats").route, stats);
  const RouteMatch del = table.Match("DELETE", "/api/vouchers/stats");
  EXPECT_EQ(del.route, remove);
  EXPECT_EQ(del.Param("code"), "stats");
  EXPECT_EQ(table.Match("POST", "/api/vouchers/stats").route, post_stats);
  EXPECT_EQ(table.Match("PUT", "/api/vouchers/stats").allow, "DELETE, GET, HEAD, POST");
  EXPECT_EQ(table.Match("PUT", "/api/vouchers").allow, "GET, HEAD");
  EXPECT_EQ(table.Match("HEAD", "/api/vouchers").route, list);
  // Written with an escape, the same path takes the long way to the same route.
  EXPECT_EQ(table.Match("GET", "/api/vouchers/st%61ts").route, stats);
  // An empty last segment never fills {code}.
  EXPECT_EQ(table.Match("GET", "/api/vouchers/").kind, RouteMatch::kNotFound);
}

// An explicit HEAD route takes HEAD away from GET; the Allow list still names HEAD once.
TEST(RouteTableTest, ExplicitHeadRoutePrecedesGet) {
  RouteTable table;
  const int get = table.Add("GET", "/x");
  const int head = table.Add("HEAD", "/x");
  EXPECT_EQ(table.Match("HEAD", "/x").route, head);
  EXPECT_EQ(table.Match("GET", "/x").route, get);
  EXPECT_EQ(table.Match("POST", "/x").allow, "GET, HEAD");
}

// Add returns -1 for a pattern without a leading slash, an empty method, empty segments, empty,
// unbalanced or partial braces, a repeated wildcard name, and a pattern with the same shape as one
// already added for that method, whatever its wildcard name. The same pattern under another method
// gets index 1, and size() counts only accepted routes.
TEST(RouteTableTest, RefusesMalformedAndDuplicatePatterns) {
  RouteTable table;
  ASSERT_EQ(table.Add("GET", "/a/{id}"), 0);
  const struct {
    const char* method;
    const char* pattern;
  } bad[] = {
      {"GET", "a"},          {"GET", ""},    {"", "/a"},     {"GET", "/a/"},   {"GET", "/a//b"},
      {"GET", "/{}"},        {"GET", "/{a"}, {"GET", "/a}"}, {"GET", "/x{a}"}, {"GET", "/{a}/{a}"},
      {"GET", "/a/{other}"},  // same shape as /a/{id}
  };
  for (const auto& b : bad) EXPECT_EQ(table.Add(b.method, b.pattern), -1) << b.pattern;
  EXPECT_EQ(table.Add("DELETE", "/a/{id}"), 1);
  EXPECT_EQ(table.size(), 2u);
}

// Adding each entry to an empty table must return its own index, and names must be unique, since
// Dispatch maps indices back to names.
TEST(ApiRouteTableTest, EveryRouteIsRegisteredUnderItsIndex) {
  RouteTable table;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < ApiRoutes().size(); ++i) {
    const Route& route = ApiRoutes()[i];
    EXPECT_EQ(table.Add(route.method, route.pattern), static_cast<int>(i)) << route.pattern;
    EXPECT_TRUE(names.insert(route.name).second) << route.name;
    EXPECT_NE(route.endpoint, nullptr) << route.name;
  }
}

}  // namespace
}  // namespace corvane::api
