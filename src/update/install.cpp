#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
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

#include "common/blocking_pool.h"
#include "common/crypto.h"
#include "common/hex.h"
#include "common/log.h"
#include "common/posix_io.h"
#include "common/spawn.h"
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

Result<StagingFile> StagingFile::Create(const std::string& target) {
  constexpr std::size_t kNameBytes = 6;
  constexpr int kAttempts = 8;
  int err = EEXIST;
  std::string path;
  // A name already taken (EEXIST) is another file's, whatever it is: pick
  // another rather than touch it.
  for (int attempt = 0; attempt < kAttempts && err == EEXIST; ++attempt) {
    auto random = SystemRandomBytes(kNameBytes);
    if (!random) return random.error().Wrap("create staging file");
    path = target + ".new." +
           HexEncode(reinterpret_cast<const unsigned char*>(random->data()), random->size());
    FileDescriptor fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) {
      err = errno;
      continue;
    }
    StagingFile file(path, std::move(fd));
    // The umask may have taken bits away; the file is about to be executed.
    if (::fchmod(file.fd(), 0755) != 0) {
      return PathError("chmod", path, errno).Wrap("create staging file");
    }
    return file;
  }
  return PathError("open", path, err).Wrap("create staging file");
}

StagingFile::StagingFile(std::string path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

StagingFile::~StagingFile() {
  if (!path_.empty() && fd_.get() >= 0 && StillNamesThisFile()) ::unlink(path_.c_str());
}

bool StagingFile::StillNamesThisFile() const {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd_.get(), &open_file) != 0) return false;
  if (::lstat(path_.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Status StagingFile::RenameOver(const std::string& target) {
  if (path_.empty() || !StillNamesThisFile()) {
    return Error{path_ + " no longer names the downloaded file"};
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) return RenameError(path_, target, errno);
  path_.clear();  // the file is `target` now, not ours to remove
  // No descriptor open for writing may remain on a file that is about to be
  // executed (execve refuses it: "text file busy").
  if (::close(fd_.release()) != 0) return PathError("close", target, errno);
  return {};
}

std::uint64_t MaxDownloadBytes() {
  return std::uint64_t{CORVANE_UPDATE_MAX_BYTES};
}

Status DownloadBinary(const std::string& url, StagingFile& file, std::uint64_t max_bytes) {
  const std::string& path = file.path();
  std::optional<Error> failure;  // set by the sink when the file cannot take the body
  long refused_status = 0;       // a final status other than 200
  bool wrote = false;            // a piece of a 200 answer's body arrived
  std::uint64_t received = 0;    // bytes of the body so far
  const BodySink sink = [&](long status, std::string_view chunk) {
    if (status != 200) {
      refused_status = status;
      return false;
    }
    wrote = true;
    received += chunk.size();
    if (received > max_bytes) {
      failure =
          Error{"download: release asset larger than " + std::to_string(max_bytes) + " bytes"};
      return false;
    }
    if (Status st = WriteAll(file.fd(), chunk); !st) {
      failure = Error{"write " + path + ": " + st.error().message}.Wrap("write binary");
      return false;
    }
    return true;
  };

  const FetchResult r = Fetch(Method::kGet, url, kDownloadLimit, sink);
  if (failure) return *failure;
  if (r.error && !wrote) return r.error->Wrap("download");
  const int status = static_cast<int>(refused_status != 0 ? refused_status : r.status);
  if (!r.error && status != 200) {
    return Error{"download returned HTTP " + std::to_string(status)};
  }
  // The answer had begun, so the request itself succeeded; what broke was
  // copying its body into the file.
  if (r.error) return r.error->Wrap("write binary");
  return {};
}

Result<std::string> FileSha256(int fd, const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error{"sha256: cannot initialise"};
  }
  std::vector<char> buf(std::size_t{64} * 1024);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return HexEncode(md, len);
}

Status PerformUpdate(const std::string& url, const std::string& digest) {
  auto exe = ExecutablePath();
  if (!exe) return exe.error().Wrap("get executable path");
  const std::string backup = *exe + ".bak";

  auto staging = StagingFile::Create(*exe);
  if (!staging) return staging.error();
  if (Status st = DownloadBinary(url, *staging); !st) return st;

  auto sum = FileSha256(staging->fd(), staging->path());
  if (!sum) return sum.error().Wrap("verify download");
  if (*sum != digest) {
    return Error{"verify download: SHA-256 " + *sum + " does not match the expected " + digest};
  }

  // The arguments are read before the swap, so that a failure here still
  // leaves everything as it was.
  auto args = OwnArguments();
  if (!args) return args.error().Wrap("start new binary");

  // Checked before the executable is moved too, so that the usual refusal
  // leaves it where it was; RenameOver checks again just before the rename.
  if (!staging->StillNamesThisFile()) {
    return Error{staging->path() + " no longer names the downloaded file"}.Wrap("replace binary");
  }
  ::unlink(backup.c_str());
  if (::rename(exe->c_str(), backup.c_str()) != 0) {
    return RenameError(*exe, backup, errno).Wrap("back up current binary");
  }
  if (Status st = staging->RenameOver(*exe); !st) {
    ::rename(backup.c_str(), exe->c_str());
    return st.error().Wrap("replace binary");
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

// Set while an install runs; the process has one executable to replace.
std::atomic<bool> install_running{false};

}  // namespace

std::optional<InstallClaim> InstallClaim::TryAcquire() {
  bool expected = false;
  if (!install_running.compare_exchange_strong(expected, true)) return std::nullopt;
  return InstallClaim();
}

InstallClaim::InstallClaim(InstallClaim&& other) noexcept
    : held_(std::exchange(other.held_, false)) {}

InstallClaim::~InstallClaim() {
  Release();
}

void InstallClaim::Release() {
  if (std::exchange(held_, false)) install_running.store(false);
}

namespace {

asio::awaitable<void> InstallTask(InstallClaim claim, std::string url, std::string digest) {
  asio::steady_timer delay(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await delay.async_wait(asio::use_awaitable);
  auto install = [url, digest] { return PerformUpdate(url, digest); };
  const Status st = co_await RunBlocking(std::move(install));
  // Given back before the failure is told, so that whoever reads it may
  // start the next install at once.
  claim.Release();
  if (!st) {
    // Straight to standard error, without the logger's time stamp.
    (void)WriteAll(STDERR_FILENO, "update failed: " + st.error().message + "\n");
  }
}

}  // namespace

void StartInstall(const asio::any_io_executor& ex, InstallClaim claim, std::string url,
                  std::string digest) {
  asio::co_spawn(ex, InstallTask(std::move(claim), std::move(url), std::move(digest)),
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
