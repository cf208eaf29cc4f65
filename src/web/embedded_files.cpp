/*
 * Turns the build-generated raw table into an index of EmbeddedFile views sorted by path. The
 * index is built once, on first use, and lookups find a file in it by binary search.
 */
#include "web/embedded_files.h"

#include <algorithm>
#include <vector>

#include "web/embedded_tree.h"

namespace corvane::web {
namespace {

// A null pointer, as for a file without a gzip form, gives an empty view; otherwise the length is
// read through the pointer.
std::string_view Blob(const char* data, const std::uint32_t* size) {
  if (data == nullptr || size == nullptr) return {};
  return {data, *size};
}

std::vector<EmbeddedFile> BuildIndex() {
  std::vector<EmbeddedFile> files;
  files.reserve(detail::kEmbeddedTreeSize);
  for (std::size_t i = 0; i < detail::kEmbeddedTreeSize; ++i) {
    const detail::RawEmbeddedFile& raw = detail::kEmbeddedTree[i];
    files.push_back({raw.path, raw.content_type, raw.etag, Blob(raw.body, raw.body_size),
                     Blob(raw.gzip, raw.gzip_size)});
  }
  std::sort(files.begin(), files.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace

std::span<const EmbeddedFile> EmbeddedFiles() {
  // As a function-local static, the index is built thread-safely on the first call and shared
  // after that.
  static const std::vector<EmbeddedFile> kFiles = BuildIndex();
  return kFiles;
}

const EmbeddedFile* FindEmbeddedFile(std::string_view path) {
  const std::span<const EmbeddedFile> files = EmbeddedFiles();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace corvane::web
