// The two ways of serving: production (the embedded web UI beside the API on
// one port) and development (the API alone, with cross-origin headers for the
// UI's own dev server).
#pragma once

#include "api/router.h"
#include "app/http_server.h"

namespace corvane::app {

// Paths under "/api" (a plain prefix, so "/apix" too) and "/ws/" go to the route
// table; every other path to the embedded web tree, which has no fallback page.
// Every answer carries the hardening headers.
RequestHandler WithSPA(api::Router& api);

// Adds the cross-origin headers and the hardening headers to every answer and
// answers OPTIONS itself.
RequestHandler WithCORS(api::Router& next);

// The browser hardening headers: a content security policy that lets a page
// load and talk to nothing but its own origin and never be framed, and the
// older headers that say the same to browsers that predate the policy. The
// server adds them to the answers it writes itself too (413, 431, 400, 500)
// through ServerOptions::decorate.
void AddHardeningHeaders(api::HttpResponse& res);
// What development serving adds to every answer: the three cross-origin
// headers, so that the UI's dev server can read the answers (those the server
// writes itself included, through ServerOptions::decorate), and the hardening
// headers.
void AddDevelopmentHeaders(api::HttpResponse& res);

}  // namespace corvane::app
