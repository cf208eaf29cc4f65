// `corvane -action backup FILE` and `corvane -action restore FILE`: the
// database copied out to a file and put back from one, on the box's shell.
// A backup may be taken beside a running server; a restore only while no
// server uses the data directory.
#pragma once

#include "app/flags.h"
#include "db/data_paths.h"

namespace corvane::app {

// Writes a backup of the database to the one argument, FILE (mode 0600),
// holding the secret key too with -with-key. Returns the process's exit
// status: 0 once the file is complete, 1 with a message on standard error.
int BackupCommand(const CommandLine& cmd, const db::DataPaths& paths);

// Puts the backup FILE in place of the database, and its key, if it holds
// one, in place of secret.key. Returns the exit status as BackupCommand.
int RestoreCommand(const CommandLine& cmd, const db::DataPaths& paths);

}  // namespace corvane::app
