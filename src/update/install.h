// Replacing the running executable with a downloaded release.
//
// The swap keeps one way back at every step: the download goes to a staging
// file beside the executable and is verified before anything else is touched;
// the old executable is renamed to the backup path, never deleted, and renamed
// back when the new one cannot be put in place or started. The backup stays
// after a successful update until the next one.
#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.h"

namespace corvane::update {

// GET `url` (kDownloadLimit, redirects followed) and write the body of a 200
// answer to `path`, created or truncated, mode 0755. Errors: "download: %w",
// "download returned HTTP %d", "create staging file: %w", "write binary: %w"
// (the partial file is then deleted). Blocking: for the blocking pool.
Status DownloadBinary(const std::string& url, const std::string& path);

// The SHA-256 of the file's bytes in lower-case hexadecimal, read in pieces.
Result<std::string> FileSha256(const std::string& path);

// Downloads `url` to the executable's path + ".new", checks it against
// `digest` (lower-case hex), moves the executable to + ".bak", the download
// into its place, starts it with this process's arguments, environment and
// working directory, and ends this process with status 0. Returns only on
// failure, with the running executable in place. Blocking: for the blocking
// pool.
Status PerformUpdate(const std::string& url, const std::string& digest);

// The install's background task: after 300 ms (the "installing" answer is on
// its way to the browser by then), PerformUpdate on the blocking pool. A
// failure is written as "update failed: <text>" straight to standard error and
// the process serves on with its old executable.
void StartInstall(const boost::asio::any_io_executor& ex, std::string url, std::string digest);

}  // namespace corvane::update
