// The two ways of serving: production (the embedded web UI beside the API on
// one port) and development (the API alone, with cross-origin headers for the
// UI's own dev server).
#pragma once

#include "api/router.h"
#include "app/http_server.h"

namespace corvane::app {

// Paths under "/api" (a plain prefix, so "/apix" too) and "/ws/" go to the route
// table; every other path to the embedded web tree, which has no fallback page.
RequestHandler WithSPA(api::Router& api);

// Adds the cross-origin headers to every answer and answers OPTIONS itself.
RequestHandler WithCORS(api::Router& next);
// The three cross-origin headers of development serving. The server adds them
// to the answers it writes itself too (413, 431, 400, 500) through
// ServerOptions::decorate, so that the UI's dev server can read those.
void AddCORSHeaders(api::HttpResponse& res);

}  // namespace corvane::app
