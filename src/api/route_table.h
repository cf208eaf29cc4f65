// Method-and-pattern dispatch for the API, without any HTTP types: the server asks
// Match() which route a request reaches and answers 404 or 405 itself.
//
// A pattern is a path of "/"-separated segments, each either literal text or a
// wildcard "{name}" that takes exactly one non-empty segment. Paths are split on
// "/" first and each segment is then percent-decoded, so "%2F" stays inside its
// segment; literals are compared with the decoded segment and wildcards capture it.
// A path with a malformed escape ("%zz", "%4") matches nothing. Matching is exact:
// "/api/health/" is not "/api/health", and the path is never cleaned.
//
// When several patterns match a path, the most specific wins whatever the order of
// registration: at the first segment where two patterns differ in kind, the literal
// beats the wildcard. A GET route also answers HEAD, unless a HEAD route for the
// same path exists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::api {

struct RouteMatch {
  enum Kind { kFound, kNotFound, kMethodNotAllowed };

  Kind kind = kNotFound;
  // kFound: the index that Add returned for the route.
  int route = -1;
  // kFound: each wildcard's name and decoded segment, in pattern order.
  std::vector<std::pair<std::string, std::string>> params;
  // kMethodNotAllowed: the methods that the path has, HEAD included when GET is,
  // sorted and joined by ", " ("GET, HEAD, POST"), for the "Allow" header.
  std::string allow;

  // The decoded value of wildcard `name`; empty when the route has no such wildcard.
  [[nodiscard]] std::string_view Param(std::string_view name) const;
};

class RouteTable {
 public:
  // Registers a route and returns its index (0, 1, ... in order of registration),
  // or -1 when the pattern is malformed (no leading "/", an empty segment, a brace
  // that does not enclose a whole segment, an empty or repeated wildcard name) or
  // when a route with the same method and the same shape of pattern exists.
  int Add(std::string_view method, std::string_view pattern);

  // `raw_path` is the request target's path, still percent-encoded, without query.
  [[nodiscard]] RouteMatch Match(std::string_view method, std::string_view raw_path) const;

  [[nodiscard]] std::size_t size() const { return routes_.size(); }

 private:
  struct Segment {
    std::string text;  // literal text, or the wildcard's name
    bool wildcard = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
  };

  // The routes that one literal pattern's path matches.
  struct LiteralPath {
    std::vector<std::string> segments;
    std::vector<int> routes;  // in order of registration
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  static bool PathMatches(const Route& route, const std::vector<std::string>& segments);
  static bool MoreSpecific(const Route& a, const Route& b);
  int BestFor(std::string_view method, const std::vector<int>& candidates) const;
  RouteMatch Choose(std::string_view method, const std::vector<int>& candidates,
                    const std::vector<std::string>& segments) const;
  void IndexLiteralPaths(int added);

  std::vector<Route> routes_;
  // Keyed by the path of every pattern without wildcards ("/api/health"): a
  // request path without escapes that equals one has the same segments, so
  // its candidates are known without splitting it or scanning every route.
  std::unordered_map<std::string, LiteralPath, StringHash, std::equal_to<>> literal_paths_;
};

}  // namespace corvane::api
