#include "ssh/shell.h"

#include <libssh2.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/host_name.h"
#include "ssh/known_hosts.h"

namespace corvane::ssh {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bounds each of the closing handshakes, so a router that went silent cannot
// keep a finished terminal's thread alive.
constexpr long kCloseTimeoutMs = 3000;
// What a set-up step returns when its wait was cut short (see State::Await);
// no libssh2 code is this low.
constexpr int kGaveUp = -10000;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

void AppendUint32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// The host key algorithms that yield a key of `type`.
std::vector<std::string> AlgorithmsFor(const std::string& type) {
  if (type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  return {type};
}

}  // namespace

std::string TerminalModes() {
  std::string modes;
  modes.push_back(static_cast<char>(53));  // ECHO
  AppendUint32(modes, 0);
  modes.push_back(static_cast<char>(128));  // TTY_OP_ISPEED
  AppendUint32(modes, 14400);
  modes.push_back(static_cast<char>(129));  // TTY_OP_OSPEED
  AppendUint32(modes, 14400);
  modes.push_back(static_cast<char>(0));  // TTY_OP_END
  return modes;
}

// Shared by the Shell and its thread. Everything libssh2 is touched by the
// thread only; the event loop talks to it through `events`, `done`, the input
// queue and the wake-up descriptor.
struct Shell::State {
  enum class Kind { kReady, kFailed, kUnknownHostKey, kOutput, kEnd };
  struct Event {
    Kind kind = Kind::kEnd;
    std::string text;
  };
  using EventChannel = asio::experimental::concurrent_channel<void(ErrorCode, Event)>;
  using DoneChannel = asio::experimental::concurrent_channel<void(ErrorCode)>;

  State(const asio::any_io_executor& ex, ShellOptions o)
      : options(std::move(o)), events(ex, 4), done(ex, 1) {}

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Why a set-up wait ended.
  enum class Wait { kReady, kTimedOut, kStopped, kFailed };

  void run();
  std::string setup();  // empty on success, else the text for the browser
  Result<int> Dial();
  Wait WaitFor(int fd, short events);
  template <class Call>
  int Await(Call call);
  std::string GaveUpText() const;
  void pump();
  void teardown();
  bool emit(Kind kind, std::string text = {});
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }
  std::string LastError() const;
  void PreferKeyType(const std::string& type);

  ShellOptions options;
  EventChannel events;
  DoneChannel done;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread thread;
  std::atomic<bool> stop{false};
  bool set_up = false;  // the shell ran; thread only
  // The fingerprint of the presented key when none is pinned; thread only.
  std::string unknown_host_key;
  std::chrono::steady_clock::time_point setup_deadline;
  Wait gave_up = Wait::kReady;  // why the last set-up wait failed; thread only

  std::mutex mu;  // guards `input`, `queued` and `input_closed`
  std::string input;
  // Input taken by Write and not yet written to the channel, whether still in
  // `input` or already handed to the thread.
  std::size_t queued = 0;
  bool input_closed = false;
  int sock = -1;  // thread only

  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_CHANNEL* channel = nullptr;
};

bool Shell::State::emit(Kind kind, std::string text) {
  try {
    // Waits while the channel is full: the event loop has not taken the
    // previous chunks yet.
    events.async_send(ErrorCode{}, Event{kind, std::move(text)}, asio::use_future).get();
    return true;
  } catch (const std::exception&) {
    return false;  // the channel was closed: nobody listens any more
  }
}

std::string Shell::State::LastError() const {
  char* message = nullptr;
  int length = 0;
  libssh2_session_last_error(session, &message, &length, 0);
  if (message == nullptr || length <= 0) return "unknown error";
  return std::string(message, static_cast<size_t>(length));
}

// Asks first for host key algorithms of the pinned key's type, so that a
// router offering several keys is not taken for one whose key changed merely
// because the negotiation picked another type.
void Shell::State::PreferKeyType(const std::string& type) {
  if (type.empty()) return;
  const char** algs = nullptr;
  const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
  if (count <= 0 || algs == nullptr) return;
  std::vector<std::string> supported(algs, algs + count);
  libssh2_free(session, static_cast<void*>(algs));

  std::vector<std::string> order;
  auto add = [&](const std::string& alg) {
    if (std::find(supported.begin(), supported.end(), alg) == supported.end()) return;
    if (std::find(order.begin(), order.end(), alg) == order.end()) order.push_back(alg);
  };
  for (const std::string& alg : AlgorithmsFor(type)) add(alg);
  for (const std::string& alg : supported) add(alg);
  std::string pref;
  for (const std::string& alg : order) pref += (pref.empty() ? "" : ",") + alg;
  libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, pref.c_str());
}

Shell::State::Wait Shell::State::WaitFor(int fd, short events) {
  for (;;) {
    if (stop) return Wait::kStopped;
    const auto left = setup_deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Wait::kTimedOut;
    // Rounded up, so that a wait never ends a little before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fds[2] = {};
    fds[0].fd = fd;
    fds[0].events = events;
    fds[1].fd = wake_fd;
    fds[1].events = POLLIN;
    const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 60'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      // Input queued before the shell runs wakes us too; the pump takes it later.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
    }
    if (fds[0].revents != 0) return Wait::kReady;
  }
}

// Calls a libssh2 function of the non-blocking session until it stops asking
// to be called again, waiting in between for the socket in the direction the
// session is blocked on. kGaveUp, with the reason in `gave_up`, when the
// deadline passed or Stop was called first.
template <class Call>
int Shell::State::Await(Call call) {
  for (;;) {
    const int rc = call();
    if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
    const int directions = libssh2_session_block_directions(session);
    short events = 0;
    if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
    if (events == 0) events = POLLIN;
    if (const Wait w = WaitFor(sock, events); w != Wait::kReady) {
      gave_up = w;
      return kGaveUp;
    }
  }
}

std::string Shell::State::GaveUpText() const {
  switch (gave_up) {
    case Wait::kTimedOut:
      return "i/o timeout";
    case Wait::kStopped:
      return "terminal closed";
    default:
      return std::string("poll: ") + std::strerror(errno);
  }
}

// A connected non-blocking TCP socket, trying every address the host resolves
// to until one answers or the set-up deadline passes. Failures keep strerror's
// own capitalisation ("connect: Connection refused"), which the terminal shows
// to the operator as it is. The name lookup itself is the system resolver's,
// bounded by its own time-outs.
Result<int> Shell::State::Dial() {
  const std::string& host = options.host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options.port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Error{"dial tcp: lookup " + host + ": " + ::gai_strerror(rc)};
  }
  std::string last = "no address";
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS || error == EINTR) {
        const Wait w = WaitFor(fd, POLLOUT);
        if (w == Wait::kReady) {
          socklen_t size = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        } else {
          gave_up = w;
          last = GaveUpText();
          ::close(fd);
          fd = -1;
          break;  // the deadline (or the stop) holds for every address
        }
      }
    }
    if (error != 0) {
      last = std::string("connect: ") + std::strerror(error);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Error{"dial tcp " + JoinHostPort(host, options.port) + ": " + last};
  return fd;
}

std::string Shell::State::setup() {
  const std::string conn_failed = "SSH connection failed: ";
  setup_deadline = std::chrono::steady_clock::now() + options.setup_timeout;
  auto fd = Dial();
  if (!fd) return conn_failed + fd.error().message;
  sock = *fd;

  session = libssh2_session_init();
  if (session == nullptr) return conn_failed + "ssh: cannot allocate a session";
  libssh2_session_set_blocking(session, 0);

  PreferKeyType(options.pinned_key_type);

  if (const int rc = Await([&] { return libssh2_session_handshake(session, sock); }); rc != 0) {
    return conn_failed + "ssh: handshake failed: " + (rc == kGaveUp ? GaveUpText() : LastError());
  }
  size_t key_length = 0;
  int key_kind = 0;
  const char* key = libssh2_session_hostkey(session, &key_length, &key_kind);
  if (key == nullptr) return conn_failed + "ssh: the router presented no host key";
  HostKey presented;
  presented.blob.assign(key, key_length);
  auto type = KeyTypeOf(presented.blob);
  if (!type) return conn_failed + "ssh: " + type.error().message;
  presented.type = std::move(*type);
  // Nothing of the login leaves before the key is known to be the router's.
  const std::string fingerprint = Fingerprint(presented);
  if (options.pinned_fingerprint.empty()) {
    unknown_host_key = fingerprint;
    return conn_failed + "the router's SSH host key " + fingerprint + " is not confirmed";
  }
  if (fingerprint != options.pinned_fingerprint) {
    return conn_failed + "the router's SSH host key changed: it presents " + fingerprint +
           ", but " + options.pinned_fingerprint + " is pinned for " +
           JoinHostPort(options.host, options.port) +
           "; confirm the new one only if the router's host key was replaced on purpose";
  }

  const int auth = Await([&] {
    return libssh2_userauth_password_ex(
        session, options.username.data(), static_cast<unsigned>(options.username.size()),
        options.password.data(), static_cast<unsigned>(options.password.size()), nullptr);
  });
  if (auth != 0) {
    return conn_failed + "ssh: unable to authenticate as \"" + options.username +
           "\": " + (auth == kGaveUp ? GaveUpText() : LastError());
  }

  const int opened = Await([&] {
    channel = libssh2_channel_open_session(session);
    return channel != nullptr ? 0 : libssh2_session_last_errno(session);
  });
  if (opened != 0) {
    return "SSH session failed: " + (opened == kGaveUp ? GaveUpText() : LastError());
  }
  // The shell's error stream is not shown; dropping it keeps it from filling
  // the channel window.
  libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);

  const std::string modes = TerminalModes();
  const int pty = Await([&] {
    return libssh2_channel_request_pty_ex(
        channel, kTerminalType.data(), static_cast<unsigned>(kTerminalType.size()), modes.data(),
        static_cast<unsigned>(modes.size()), kTerminalColumns, kTerminalRows, kTerminalWidthPixels,
        kTerminalHeightPixels);
  });
  if (pty != 0) return "PTY request failed: " + (pty == kGaveUp ? GaveUpText() : LastError());
  const int shell = Await([&] { return libssh2_channel_shell(channel); });
  if (shell != 0) return "shell start failed: " + (shell == kGaveUp ? GaveUpText() : LastError());
  set_up = true;
  return {};
}

// Forwards input and output until the shell's output ends or Stop is called.
void Shell::State::pump() {
  std::string pending;
  size_t written = 0;
  std::vector<char> buffer(kOutputChunk);
  for (;;) {
    if (stop) return;
    {
      std::lock_guard lock(mu);
      pending.append(input);
      input.clear();
    }
    size_t sent = 0;  // bytes that left the queue in this round
    while (written < pending.size()) {
      const ssize_t n =
          libssh2_channel_write(channel, pending.data() + written, pending.size() - written);
      if (n == LIBSSH2_ERROR_EAGAIN) break;
      if (n < 0) {  // input errors are not reported; the output tells the story
        sent += pending.size() - written;
        written = pending.size();
        break;
      }
      written += static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
    }
    if (written == pending.size()) {
      pending.clear();
      written = 0;
    }
    if (sent > 0) {
      std::lock_guard lock(mu);
      queued -= sent;
    }

    for (;;) {
      const ssize_t n = libssh2_channel_read(channel, buffer.data(), buffer.size());
      if (n > 0) {
        if (!emit(Kind::kOutput, std::string(buffer.data(), static_cast<size_t>(n)))) return;
        continue;
      }
      if (n == LIBSSH2_ERROR_EAGAIN) break;
      if (n < 0 || libssh2_channel_eof(channel) != 0) return;
      break;
    }
    if (libssh2_channel_eof(channel) != 0) return;

    const int directions = libssh2_session_block_directions(session);
    pollfd fds[2] = {};
    fds[0].fd = sock;
    fds[0].events = POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) fds[0].events |= POLLOUT;
    fds[1].fd = wake_fd;
    fds[1].events = POLLIN;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
  }
}

void Shell::State::teardown() {
  {
    std::lock_guard lock(mu);
    input_closed = true;
    input.clear();
  }
  // A set-up that failed or was given up on owes the router no goodbye, and a
  // silent router would only make one wait: the socket goes first, so that
  // whatever libssh2 still sends while freeing fails at once.
  if (!set_up && sock >= 0) ::shutdown(sock, SHUT_RDWR);
  if (session != nullptr) {
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, kCloseTimeoutMs);
  }
  if (channel != nullptr) {
    if (set_up) libssh2_channel_close(channel);
    libssh2_channel_free(channel);
    channel = nullptr;
  }
  if (session != nullptr) {
    if (set_up) libssh2_session_disconnect(session, "terminal closed");
    libssh2_session_free(session);
    session = nullptr;
  }
  if (sock >= 0) {
    ::close(sock);
    sock = -1;
  }
}

void Shell::State::run() {
  std::string failure = setup();
  if (!unknown_host_key.empty()) {
    teardown();
    emit(Kind::kUnknownHostKey, std::move(unknown_host_key));
  } else if (!failure.empty()) {
    teardown();
    emit(Kind::kFailed, std::move(failure));
  } else if (emit(Kind::kReady)) {
    pump();
    // The browser learns at once that the output ended; the goodbye to the
    // router follows, bounded, but slow when the router has stopped reading.
    emit(Kind::kEnd);
    teardown();
  } else {
    teardown();
  }
  // The last touch of this state by the thread.
  done.try_send(ErrorCode{});
}

Shell::Shell(const asio::any_io_executor& ex, ShellOptions options)
    : state_(std::make_shared<State>(ex, std::move(options))) {
  InitLibrary();
  state_->thread = std::thread([state = state_] { state->run(); });
}

Shell::~Shell() {
  Stop();
  // Frees the thread if it waits to hand over output that nobody will take.
  state_->events.close();
  state_->events.cancel();
  if (state_->thread.joinable()) state_->thread.join();
}

asio::awaitable<Status> Shell::Ready() {
  auto [ec, event] = co_await state_->events.async_receive(kTuple);
  if (ec) co_return Error{"SSH connection failed: terminal closed"};
  if (event.kind == State::Kind::kFailed) co_return Error{std::move(event.text)};
  if (event.kind == State::Kind::kUnknownHostKey) {
    unknown_host_key_ = std::move(event.text);
    co_return Error{"SSH connection failed: the router's SSH host key " + *unknown_host_key_ +
                        " is not confirmed",
                    ErrorKind::kConflict};
  }
  co_return Status{};
}

asio::awaitable<std::optional<std::string>> Shell::ReadOutput() {
  auto [ec, event] = co_await state_->events.async_receive(kTuple);
  if (ec || event.kind != State::Kind::kOutput) co_return std::nullopt;
  co_return std::move(event.text);
}

bool Shell::Write(std::string_view bytes) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->input_closed) return true;
    if (bytes.size() > kMaxQueuedInput - state_->queued) return false;
    state_->input.append(bytes);
    state_->queued += bytes.size();
  }
  state_->wake();
  return true;
}

void Shell::Stop() {
  // Every wait of the thread, setting up or running, polls the wake-up too.
  state_->stop = true;
  state_->wake();
}

asio::awaitable<void> Shell::Finished() {
  if (!state_->thread.joinable()) co_return;
  auto [ec] = co_await state_->done.async_receive(kTuple);
  (void)ec;
  state_->thread.join();
}

}  // namespace corvane::ssh
