#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/hex.h"
#include "common/log.h"
#include "common/posix_io.h"
#include "common/spawn.h"
#include "common/blocking_pool.h"
#include "update/http_fetch.h"
#include "update/remote.h"

namespace corvane::update {

namespace asio = boost::asio;

namespace {

Error RenameError(const std::string& from, const std::string& to, int err) {
  return Error{"rename " + from + " " + to + ": " + ErrnoText(err)};
}

Result<std::string> ExecutablePath() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return PathError("readlink", "/proc/self/exe", errno);
  if (static_cast<std::size_t>(n) == buf.size()) {
    return PathError("readlink", "/proc/self/exe", ENAMETOOLONG);
  }
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// This process's arguments after the program name, as the kernel keeps them.
Result<std::vector<std::string>> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return Error{"open /proc/self/cmdline: " + ErrnoText(errno)};
  std::vector<std::string> args;
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

// Starts `path` with `args` and does not wait for it (see SpawnDetached).
Status StartDetached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  if (const int err = SpawnDetached(path, argv); err != 0) {
    return Error{"fork/exec " + path + ": " + ErrnoText(err)};
  }
  return {};
}

}  // namespace

Status DownloadBinary(const std::string& url, const std::string& path) {
  FileDescriptor file;
  std::optional<Error> failure;  // set by the sink when the file cannot take the body
  long refused_status = 0;       // a final status other than 200
  bool opened = false;
  auto create = [&]() -> bool {
    file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (file.get() < 0) {
      failure = PathError("open", path, errno).Wrap("create staging file");
      return false;
    }
    opened = true;
    // An older file of that name keeps its mode through O_TRUNC, and the umask
    // may take bits away; the staging file is about to be executed either way.
    if (::fchmod(file.get(), 0755) != 0) {
      failure = PathError("chmod", path, errno).Wrap("create staging file");
      return false;
    }
    return true;
  };
  const BodySink sink = [&](long status, std::string_view chunk) {
    if (status != 200) {
      refused_status = status;
      return false;
    }
    if (file.get() < 0 && !create()) return false;
    if (Status st = WriteAll(file.get(), chunk); !st) {
      failure = Error{"write " + path + ": " + st.error().message}.Wrap("write binary");
      return false;
    }
    return true;
  };

  const FetchResult r = Fetch(Method::kGet, url, kDownloadLimit, sink);
  if (r.error && file.get() < 0) return r.error->Wrap("download");
  const int status = static_cast<int>(refused_status != 0 ? refused_status : r.status);
  if (!r.error && !failure && status != 200) {
    return Error{"download returned HTTP " + std::to_string(status)};
  }
  // An empty body never reaches the sink but still makes an (empty) file.
  if (!r.error && !failure && file.get() < 0) create();
  if (!failure && r.error) {
    // The answer had begun, so the request itself succeeded; what broke was
    // copying its body into the file.
    failure = r.error->Wrap("write binary");
  }
  if (!failure && ::close(file.release()) != 0) {
    failure = PathError("close", path, errno).Wrap("write binary");
  }
  if (failure) {
    file = FileDescriptor();
    if (opened) ::unlink(path.c_str());
    return *failure;
  }
  return {};
}

Result<std::string> FileSha256(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return PathError("open", path, errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error{"sha256: cannot initialise"};
  }
  std::vector<char> buf(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return HexEncode(md, len);
}

Status PerformUpdate(const std::string& url, const std::string& digest) {
  auto exe = ExecutablePath();
  if (!exe) return exe.error().Wrap("get executable path");
  const std::string staging = *exe + ".new";
  const std::string backup = *exe + ".bak";

  if (Status st = DownloadBinary(url, staging); !st) return st;

  auto sum = FileSha256(staging);
  if (!sum || *sum != digest) {
    ::unlink(staging.c_str());
    if (!sum) return sum.error().Wrap("verify download");
    return Error{"verify download: SHA-256 " + *sum + " does not match the expected " + digest};
  }

  // The arguments are read before the swap, so that a failure here still
  // leaves everything as it was.
  auto args = OwnArguments();
  if (!args) {
    ::unlink(staging.c_str());
    return args.error().Wrap("start new binary");
  }

  ::unlink(backup.c_str());
  if (::rename(exe->c_str(), backup.c_str()) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return RenameError(*exe, backup, err).Wrap("back up current binary");
  }
  if (::rename(staging.c_str(), exe->c_str()) != 0) {
    const int err = errno;
    ::rename(backup.c_str(), exe->c_str());
    return RenameError(staging, *exe, err).Wrap("replace binary");
  }
  if (Status st = StartDetached(*exe, *args); !st) {
    ::rename(backup.c_str(), exe->c_str());
    return st.error().Wrap("start new binary");
  }
  // At once: nothing of this process may outlive it, and the new one starts
  // from scratch.
  ::_exit(0);
}

namespace {

asio::awaitable<void> InstallTask(std::string url, std::string digest) {
  asio::steady_timer delay(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await delay.async_wait(asio::use_awaitable);
  auto install = [url, digest] { return PerformUpdate(url, digest); };
  const Status st = co_await RunBlocking(std::move(install));
  if (!st) {
    // Straight to standard error, without the logger's time stamp.
    (void)WriteAll(STDERR_FILENO, "update failed: " + st.error().message + "\n");
  }
}

}  // namespace

void StartInstall(const asio::any_io_executor& ex, std::string url, std::string digest) {
  asio::co_spawn(ex, InstallTask(std::move(url), std::move(digest)),
                 [](const std::exception_ptr& e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& what) {
                     Log(std::string("update install task: ") + what.what());
                   } catch (...) {
                     Log("update install task: unknown exception");
                   }
                 });
}

}  // namespace corvane::update
