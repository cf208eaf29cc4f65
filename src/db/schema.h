// The database schema and how a file is brought to it. The version a file
// holds is its PRAGMA user_version; an ordered list of steps leads from each
// version to the next, and every start takes the file to the last one in a
// single transaction, so a file is always at one version of the list, never
// between two.
#pragma once

#include <SQLiteCpp/Database.h>

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::db {

// One step of the schema's history.
struct Migration {
  std::string_view summary;  // what the step adds, for error texts
  std::string_view sql;      // one or more statements
};

// The schema this build knows: step i takes a file from version i to i + 1,
// so the latest version is the number of steps. A new table or column is a
// new step at the end; a step that has shipped never changes, since files out
// there were built by it.
std::span<const Migration> Schema();

// Takes `sql`, the open file at `path`, to version steps.size().
//
// A file at that version is left alone. A newer file is refused without a
// write: it belongs to a newer build, and an operator who went back to this
// one must still be able to return to the newer one. Files written before
// versions were recorded say 0; with the router_profiles table they hold
// version 1. Before steps run on a file that holds any table, the file as it
// was is copied to `path`.v<version>.bak. The steps and the new version are
// one transaction: a step that fails leaves the file as it was.
Status Upgrade(SQLite::Database& sql, const std::string& path, std::span<const Migration> steps);

}  // namespace corvane::db
