// Restores whatever bytes come as a backup file into a scratch data
// directory: the restore must refuse or take the file without a crash, a
// leak or undefined behaviour, and what it puts in place must be a database
// of corvane's own tables only, with no trigger or view of the file's.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "db/backup.h"
#include "db/data_paths.h"
#include "fuzz_checks.h"

namespace {

struct Scratch {
  std::string dir;
  std::string file;
  corvane::db::DataPaths paths;
};

const Scratch& ScratchDir() {
  static const Scratch scratch = [] {
    std::string tmpl = "/tmp/corvane-fuzz-restore-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    FUZZ_CHECK(made != nullptr);
    Scratch s;
    s.dir = made;
    s.file = s.dir + "/backup.db";
    auto paths = corvane::db::DataPathsIn(s.dir + "/data");
    FUZZ_CHECK(paths.has_value());
    s.paths = *paths;
    return s;
  }();
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = ScratchDir();
  {
    std::ofstream out(s.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto restored = corvane::db::RestoreBackup(s.paths, s.file);
  if (!restored) return 0;
  SQLite::Database db(s.paths.database, SQLite::OPEN_READONLY);
  SQLite::Statement code(db,
                         "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')");
  FUZZ_CHECK(code.executeStep());
  FUZZ_CHECK(code.getColumn(0).getInt() == 0);
  return 0;
}
