#pragma once

// The table that the build generates from the web tree; private to this module.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::web::detail {

// The bytes and their lengths are emitted by the assembler, so the compiler only
// sees addresses: lengths are read through pointers when the table is first used.
struct RawEmbeddedFile {
  std::string_view path;
  std::string_view content_type;
  std::string_view etag;
  const char* body;
  const std::uint32_t* body_size;
  const char* gzip;  // null when compressing did not make the file smaller
  const std::uint32_t* gzip_size;
};

extern const RawEmbeddedFile kEmbeddedTree[];
extern const std::size_t kEmbeddedTreeSize;

}  // namespace corvane::web::detail
