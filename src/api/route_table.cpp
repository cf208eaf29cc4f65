/*
 * Matches an HTTP method and raw path to a registered route. Add parses a pattern into literal and
 * {wildcard} segments, refuses malformed or duplicate shapes and returns the new route's index. A
 * path made only of literals is also cached in literal_paths_ together with every route that
 * matches it, so Match can skip splitting a raw path that holds no escapes. Choose then picks the
 * most specific route for the method, letting HEAD fall back to GET, and fills in the wildcard
 * parameters, or else the Allow list for a method that is not allowed.
 */
#include "api/route_table.h"

#include <algorithm>
#include <optional>

#include "common/hex.h"

namespace corvane::api {
namespace {

// The segments of an absolute path, each percent-decoded; nullopt when the path is
// not absolute or holds a malformed escape.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  // "/a//b" splits into "a", "", "b", and "/a/" ends with an empty segment, since start=3 then
  // takes substr(3) of a three-character path.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // When slash is npos, the length npos - start still reaches past the end, so substr takes the
    // rest of the path.
    const std::string_view raw = path.substr(start, slash - start);
    auto decoded = PercentDecode(raw);
    // One bad escape fails the whole path, and Match then returns no route.
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

std::string_view RouteMatch::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // The first entry with this name wins, and Add refuses repeated wildcard names, so there is at
    // most one; an unknown name yields an empty view.
    if (key == name) return value;
  }
  return {};
}

int RouteTable::Add(std::string_view method, std::string_view pattern) {
  if (method.empty() || pattern.empty() || pattern.front() != '/') return -1;
  Route route{std::string(method), {}};
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = pattern.find('/', start);
    const std::string_view text = pattern.substr(start, slash - start);
    // Empty segments, as in "//" or a trailing slash, make the pattern invalid, so no route holds
    // an empty literal.
    if (text.empty()) return -1;
    Segment segment;
    if (text.front() == '{' && text.back() == '}') {
      segment.wildcard = true;
      segment.text = std::string(text.substr(1, text.size() - 2));
      const bool repeated =
          std::any_of(route.segments.begin(), route.segments.end(),
                      [&](const Segment& s) { return s.wildcard && s.text == segment.text; });
      // "{}" and a wildcard name used twice in one pattern both fail, which keeps Param lookups
      // unambiguous.
      if (segment.text.empty() || repeated) return -1;
    } else {
      segment.text = std::string(text);
    }
    // Braces anywhere else fail, as in "a{b}" or "{a{b}}"; a wildcard's name is the text inside
    // its outer braces.
    if (segment.text.find_first_of("{}") != std::string::npos) return -1;
    route.segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  const auto same_shape = [&](const Route& other) {
    return other.method == route.method &&
           std::equal(other.segments.begin(), other.segments.end(), route.segments.begin(),
                      route.segments.end(), [](const Segment& a, const Segment& b) {
                        // Wildcards compare equal whatever their names, so "/x/{id}" and
                        // "/x/{name}" under one method are the same shape and the second Add
                        // returns -1.
                        return a.wildcard == b.wildcard && (a.wildcard || a.text == b.text);
                      });
  };
  if (std::any_of(routes_.begin(), routes_.end(), same_shape)) return -1;

  routes_.push_back(std::move(route));
  // Indexing runs after push_back because IndexLiteralPaths reads the route back by its index.
  IndexLiteralPaths(static_cast<int>(routes_.size() - 1));
  return static_cast<int>(routes_.size() - 1);
}

void RouteTable::IndexLiteralPaths(int added) {
  const Route& route = routes_[static_cast<std::size_t>(added)];
  for (auto& [path, literal] : literal_paths_) {
    // Cached literal paths that the new route also matches gain it as a candidate, as a new
    // "/a/{x}" does for a cached "/a/b".
    if (PathMatches(route, literal.segments)) literal.routes.push_back(added);
  }
  const bool literal_only = std::none_of(route.segments.begin(), route.segments.end(),
                                         [](const Segment& s) { return s.wildcard; });
  if (!literal_only) return;
  std::string path;
  LiteralPath literal;
  for (const Segment& s : route.segments) {
    path += '/';
    path += s.text;
    literal.segments.push_back(s.text);
  }
  if (literal_paths_.contains(path)) return;  // the loop above added this route
  // A new literal path collects every route that matches it, including wildcard routes added
  // earlier and the new route itself.
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (PathMatches(routes_[i], literal.segments)) literal.routes.push_back(static_cast<int>(i));
  }
  literal_paths_.emplace(std::move(path), std::move(literal));
}

bool RouteTable::PathMatches(const Route& route, const std::vector<std::string>& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = route.segments[i];
    // A wildcard never matches an empty segment, so "/a/" does not match "/a/{x}".
    if (s.wildcard ? segments[i].empty() : s.text != segments[i]) return false;
  }
  return true;
}

// Only called for two routes that match the same path, so their segment counts are
// equal and their literals at a shared position agree.
bool RouteTable::MoreSpecific(const Route& a, const Route& b) {
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    // The first position where one route has a literal and the other a wildcard decides it: "/a/b"
    // beats "/a/{x}", and "/a/{x}/c" beats "/a/{x}/{y}".
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  return false;
}

int RouteTable::BestFor(std::string_view method, const std::vector<int>& candidates) const {
  int best = -1;
  for (const int i : candidates) {
    const Route& route = routes_[static_cast<std::size_t>(i)];
    if (route.method != method) continue;
    // Equal shapes return false from MoreSpecific, so among them the candidate listed first is
    // kept.
    if (best < 0 || MoreSpecific(route, routes_[static_cast<std::size_t>(best)])) best = i;
  }
  return best;
}

RouteMatch RouteTable::Match(std::string_view method, std::string_view raw_path) const {
  // A path holding '%' always goes through SplitPath, because a cache key is the undecoded text
  // and could not match it.
  if (raw_path.find('%') == std::string_view::npos) {
    if (const auto it = literal_paths_.find(raw_path); it != literal_paths_.end()) {
      return Choose(method, it->second.routes, it->second.segments);
    }
  }
  const auto segments = SplitPath(raw_path);
  if (!segments) return {};

  std::vector<int> candidates;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (PathMatches(routes_[i], *segments)) candidates.push_back(static_cast<int>(i));
  }
  return Choose(method, candidates, *segments);
}

RouteMatch RouteTable::Choose(std::string_view method, const std::vector<int>& candidates,
                              const std::vector<std::string>& segments) const {
  RouteMatch match;
  // No candidate at all returns a default match with no Allow list, unlike the wrong-method case
  // below.
  if (candidates.empty()) return match;

  int best = BestFor(method, candidates);
  // HEAD falls back to GET only when no route declares HEAD itself.
  if (best < 0 && method == "HEAD") best = BestFor("GET", candidates);
  if (best >= 0) {
    match.kind = RouteMatch::kFound;
    match.route = best;
    const Route& route = routes_[static_cast<std::size_t>(best)];
    for (std::size_t i = 0; i < route.segments.size(); ++i) {
      if (route.segments[i].wildcard)
        match.params.emplace_back(route.segments[i].text, segments[i]);
    }
    return match;
  }

  // No route takes this method, so every candidate's method is listed, with HEAD added wherever
  // GET appears; candidates GET and POST give "GET, HEAD, POST" once sorted and deduplicated.
  std::vector<std::string_view> methods;
  for (const int i : candidates) {
    const std::string_view m = routes_[static_cast<std::size_t>(i)].method;
    methods.push_back(m);
    if (m == "GET") methods.push_back("HEAD");
  }
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  match.kind = RouteMatch::kMethodNotAllowed;
  for (const std::string_view m : methods) {
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += m;
  }
  return match;
}

}  // namespace corvane::api
