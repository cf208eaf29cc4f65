// Starting another program without waiting for it.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// Starts the program at `path` with `argv` (argv[0] first) and this process's
// environment, and does not wait for it. Standard input reads /dev/null;
// standard output and error are shared with this process. No other descriptor
// is passed on: the listening socket in particular must close with this
// process, so that the port is free when it ends. The new program starts with
// an empty signal mask and default dispositions for the signals this process
// ignores (SIGPIPE, SIGCHLD). Returns 0, or the errno value of the failure.
int SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

}  // namespace corvane
