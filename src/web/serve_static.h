#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::web {

// What the static file server answers, independent of any HTTP library. The
// headers are complete: Content-Length is included (for HEAD it is the length
// a GET would send, while `body` is empty) except on 304, which has none.
struct StaticAnswer {
  int status = 200;
  std::vector<std::pair<std::string_view, std::string>> headers;
  std::string_view body;
};

// Serves the embedded web tree. `path` is the request target's raw path,
// without the query; percent escapes are decoded here. Answers:
//   "/" -> index.html; "/index.html" -> 301 to "./"; an embedded file -> 200;
//   anything else (directories, "..", unknown names) -> 404, with no fallback
//   to index.html because the UI routes on the fragment, never on the path;
//   methods other than GET and HEAD -> 405.
// Files carry a strong ETag (304 on a matching If-None-Match), their gzip copy
// when Accept-Encoding allows it, and long-lived caching only under /assets/,
// whose names change with their content.
StaticAnswer ServeStatic(std::string_view method, std::string_view path,
                         std::string_view if_none_match, std::string_view accept_encoding);

}  // namespace corvane::web
