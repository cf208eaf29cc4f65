#pragma once

#include <span>
#include <string_view>

namespace corvane::web {

// One file of the web UI as compiled into the executable. Every view points
// into read-only data that lives as long as the process.
struct EmbeddedFile {
  std::string_view path;          // URL path, e.g. "/index.html", "/assets/index-abc123.js"
  std::string_view content_type;  // from the file name's extension
  std::string_view etag;          // strong validator: the quoted SHA-256 of `body`, in hex
  std::string_view body;
  std::string_view gzip;  // gzip-compressed `body`; empty when that would not be smaller
};

// Every embedded file, ordered by path.
std::span<const EmbeddedFile> EmbeddedFiles();

// The file at exactly `path` (decoded, starting with '/'), or null.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);

}  // namespace corvane::web
