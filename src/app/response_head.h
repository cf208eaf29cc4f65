// The head of an answer as text: the status line and the header fields,
// written the way Beast's serializer writes them (the same bytes: fields in
// order, values trimmed of blanks, "Connection" and "Content-Length" as
// Beast's keep_alive() and content_length() add them), so that the server can
// send the head and the body in one gathered write from a buffer the
// connection keeps. Beast builds a field list (an allocation per field) and a
// serializer for every answer; this builds one string, which stops
// allocating once the connection's first answers have grown it.
//
// Answers whose framing Beast works out from their own fields (a
// "Connection", "Transfer-Encoding" or empty "Content-Length" field of the
// endpoint's), or with fields longer than Beast's list takes, are left to
// Beast: FormatHead says so and writes nothing.
#pragma once

#include <cstddef>
#include <string>

#include "api/http_types.h"

namespace corvane::app {

// Whether an answer with this status has no body (1xx, 204, 304): it gets no
// "Content-Length" either.
bool HasNoBody(int status);

// Appends to `out` the head of `res` (HTTP `version`, 11 for 1.1) for a body
// of `body_size` bytes, ending with the blank line, and returns true; or
// returns false, with `out` untouched, when Beast must write this answer.
bool FormatHead(const api::HttpResponse& res, unsigned version, bool keep_alive,
                std::size_t body_size, std::string& out);

}  // namespace corvane::app
