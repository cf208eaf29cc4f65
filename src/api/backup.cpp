// A copy of the database to download, for admins.
#include <time.h>

#include <array>
#include <ctime>
#include <string>
#include <utility>

#include "api/endpoints.h"
#include "api/handler.h"
#include "common/blocking_pool.h"
#include "db/backup.h"
#include "db/db.h"

namespace corvane::api {
namespace {

// "corvane-backup-20250120-091402.db", in the box's local time.
std::string BackupFileName(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 64> name{};
  const std::size_t n =
      std::strftime(name.data(), name.size(), "corvane-backup-%Y%m%d-%H%M%S.db", &local);
  return std::string(name.data(), n);
}

}  // namespace

// The copy is made through a read connection of its own on the blocking
// pool, never through the server's shared connection: the event loop goes on
// serving while the pages are copied, and writers wait only for the moment
// the copy holds its read lock.
EndpointResult Backup(RequestContext& ctx) {
  const std::string database = ctx.handler.db().Sql().getFilename();
  auto copy = [database] { return db::BackupBytes(database); };
  Result<std::string> bytes = co_await RunBlocking(std::move(copy));
  if (!bytes) co_return ErrorResponse(bytes.error());

  const std::string name = BackupFileName(std::time(nullptr));
  ctx.Audit("backup", name + " (" + std::to_string(bytes->size()) + " bytes)");
  HttpResponse res;
  res.SetHeader("Content-Type", "application/vnd.sqlite3");
  res.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // Password hashes and sealed router passwords: no cache keeps a copy.
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::move(*bytes);
  co_return res;
}

}  // namespace corvane::api
