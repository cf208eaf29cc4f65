// `corvane -action add-operator`: adds a sign-in account from the command
// line, beside a running server or before the first start, so that a box
// without a browser at hand gets its first admin.
#pragma once

#include "app/flags.h"
#include "db/data_paths.h"

namespace corvane::app {

// Reads the password from the terminal without echo, twice, or as the first
// line of standard input when that is not a terminal. Returns the process's
// exit status: 0 once the operator is stored, 1 with a message on standard
// error otherwise.
int AddOperatorCommand(const CommandLine& cmd, const db::DataPaths& paths);

}  // namespace corvane::app
