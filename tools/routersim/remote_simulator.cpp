// Simulator and its SshConsole for builds whose test programs cannot host the
// simulator themselves: a cross build's tests run under an emulator, where the
// simulator would be emulated too and would need the target's libssh. Each
// Simulator here starts the build machine's own routersim with a control
// channel (control.h) and forwards every call to it; the tests reach the router
// it serves over loopback as they would an in-process one.
//
// A broken channel means the routersim process died. No test can go on
// without its router, so the program stops with a message instead of handing
// back made-up state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "routersim/control.h"
#include "routersim/simulator.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX names it nowhere

namespace routersim {
namespace {

// The simulator answers at once; an emulated caller may be slow to read.
constexpr int kReplyTimeoutMs = 120'000;

std::string hostBinary() {
  if (const char* path = std::getenv("ROUTERSIM_HOST_BIN"); path != nullptr && *path != '\0') {
    return path;
  }
  return ROUTERSIM_HOST_BIN;
}

int64_t dropCode(Drop how) {
  return how == Drop::kReset ? 1 : 0;
}

// The routersim process and the channel to it, shared by a simulator and its console.
class Link {
 public:
  ~Link() {
    channel_.reset();  // end of stream: the process stops its simulator and exits
    if (pid_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  corvane::Status Spawn() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return corvane::Error{std::string("socketpair: ") + std::strerror(errno)};
    }
    // The child's end goes to descriptor 3 by dup2, which must not be a no-op:
    // that would leave close-on-exec set.
    const int child_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    channel_ = std::make_unique<control::Channel>(fds[0]);
    if (child_end < 0) return corvane::Error{std::string("fcntl: ") + std::strerror(errno)};

    const std::string path = hostBinary();
    std::string arg0 = path;
    std::string flag = "--control-fd";
    std::string fd_text = "3";
    char* argv[] = {arg0.data(), flag.data(), fd_text.data(), nullptr};
    // Only the channel goes along: a socket of the test's left open in the
    // simulator's process would outlive the test's own close of it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (rc != 0) {
      pid_ = -1;
      return corvane::Error{"start " + path + ": " + std::strerror(rc)};
    }
    return {};
  }

  // Sends [op, args...]; the results that follow "ok", or the error it answered.
  corvane::Result<wire::Sentence> TryCall(const wire::Sentence& request) {
    std::lock_guard lock(mu_);
    if (corvane::Status st = channel_->Send(request); !st) lost(request, st.error());
    corvane::Result<wire::Sentence> reply = channel_->Receive(kReplyTimeoutMs);
    if (!reply) lost(request, reply.error());
    if (reply->size() == 2 && reply->front() == "error") {
      return corvane::Error{control::Reader(*reply, 1).Text()};
    }
    if (reply->empty() || reply->front() != "ok") lost(request, corvane::Error{"bad reply"});
    reply->erase(reply->begin());
    return reply;
  }

  wire::Sentence Call(const wire::Sentence& request) {
    corvane::Result<wire::Sentence> reply = TryCall(request);
    if (!reply) lost(request, reply.error());
    return std::move(reply).value();
  }

 private:
  [[noreturn]] static void lost(const wire::Sentence& request, const corvane::Error& error) {
    std::fprintf(stderr, "routersim control: %s: %s\n", request.front().c_str(),
                 error.message.c_str());
    std::abort();
  }

  std::mutex mu_;
  std::unique_ptr<control::Channel> channel_;
  pid_t pid_ = -1;
};

}  // namespace

struct SshConsole::Impl {
  std::shared_ptr<Link> link;
  uint16_t port = 0;
};

SshConsole::SshConsole(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshConsole::~SshConsole() = default;

uint16_t SshConsole::port() const {
  return impl_->port;
}

void SshConsole::UseAlternateHostKeys(bool alternate) {
  wire::Sentence request{"console-alternate-keys"};
  control::Writer(request).Flag(alternate);
  impl_->link->Call(request);
}

void SshConsole::HoldInput(bool hold) {
  wire::Sentence request{"console-hold-input"};
  control::Writer(request).Flag(hold);
  impl_->link->Call(request);
}

std::vector<ConsoleHostKey> SshConsole::HostKeys() const {
  const wire::Sentence reply = impl_->link->Call({"console-host-keys"});
  return control::Reader(reply, 0).HostKeys();
}

std::string SshConsole::Received() const {
  const wire::Sentence reply = impl_->link->Call({"console-received"});
  return control::Reader(reply, 0).Text();
}

std::vector<ConsoleSession> SshConsole::Sessions() const {
  const wire::Sentence reply = impl_->link->Call({"console-sessions"});
  return control::Reader(reply, 0).Sessions();
}

int SshConsole::ActiveConnections() const {
  const wire::Sentence reply = impl_->link->Call({"console-active-connections"});
  return static_cast<int>(control::Reader(reply, 0).Number());
}

struct Simulator::Impl {
  Options opts;
  std::shared_ptr<Link> link;
  bool started = false;
  uint16_t port = 0;
  std::string address;
  std::unique_ptr<SshConsole> console;
  std::mutex link_mu;  // the first calls may come from several threads at once

  // The routersim process holding this simulator's router, started on first
  // need: tests may read and seed the router before Start().
  corvane::Status ensureLink() {
    std::lock_guard lock(link_mu);
    if (link) return {};
    auto fresh = std::make_shared<Link>();
    if (corvane::Status st = fresh->Spawn(); !st) return st;
    wire::Sentence request{"create"};
    control::Writer(request).Settings(opts);
    if (corvane::Result<wire::Sentence> reply = fresh->TryCall(request); !reply) {
      return reply.error();
    }
    link = std::move(fresh);
    return {};
  }

  wire::Sentence call(const wire::Sentence& request) {
    if (corvane::Status st = ensureLink(); !st) {
      std::fprintf(stderr, "routersim control: %s\n", st.error().message.c_str());
      std::abort();
    }
    return link->Call(request);
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  impl_->address = impl_->opts.address;
}

Simulator::~Simulator() {
  impl_->console.reset();
  impl_->link.reset();
}

corvane::Status Simulator::Start() {
  if (impl_->started) return corvane::Error{"simulator already started"};
  if (corvane::Status st = impl_->ensureLink(); !st) return st;
  corvane::Result<wire::Sentence> reply = impl_->link->TryCall({"start"});
  if (!reply) return reply.error();
  control::Reader in(*reply, 0);
  impl_->port = static_cast<uint16_t>(in.Number());
  impl_->address = in.Text();
  const bool has_console = in.Flag();
  const auto console_port = static_cast<uint16_t>(in.Number());
  if (has_console) {
    auto console = std::make_unique<SshConsole::Impl>();
    console->link = impl_->link;
    console->port = console_port;
    impl_->console.reset(new SshConsole(std::move(console)));
  }
  impl_->started = true;
  return {};
}

uint16_t Simulator::port() const {
  return impl_->port;
}

std::string Simulator::address() const {
  return impl_->address;
}

std::vector<Command> Simulator::Commands() const {
  const wire::Sentence reply = impl_->call({"commands"});
  return control::Reader(reply, 0).Commands();
}

std::vector<Command> Simulator::AllCommands() const {
  const wire::Sentence reply = impl_->call({"all-commands"});
  return control::Reader(reply, 0).Commands();
}

void Simulator::ClearCommands() {
  impl_->call({"clear-commands"});
}

void Simulator::DropOnCommand(int nth, Drop how) {
  wire::Sentence request{"drop-on-command"};
  control::Writer(request).Number(nth).Number(dropCode(how));
  impl_->call(request);
}

// By value as in the in-process simulator, which keeps them.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Simulator::DropOnPath(std::string path, Drop how, int times) {
  wire::Sentence request{"drop-on-path"};
  control::Writer(request).Text(path).Number(dropCode(how)).Number(times);
  impl_->call(request);
}

// By value as in the in-process simulator, which keeps them.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Simulator::FatalOnPath(std::string path, std::string message) {
  wire::Sentence request{"fatal-on-path"};
  control::Writer(request).Text(path).Text(message);
  impl_->call(request);
}

// By value as in the in-process simulator, which keeps them.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Simulator::TrapOnPath(std::string path, std::string message) {
  wire::Sentence request{"trap-on-path"};
  control::Writer(request).Text(path).Text(message);
  impl_->call(request);
}

// By value as in the in-process simulator, which keeps it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Simulator::TrapOnCommand(int nth, std::string message) {
  wire::Sentence request{"trap-on-command"};
  control::Writer(request).Number(nth).Text(message);
  impl_->call(request);
}

void Simulator::SetReplyDelay(std::chrono::milliseconds delay) {
  wire::Sentence request{"reply-delay"};
  control::Writer(request).Number(delay.count());
  impl_->call(request);
}

void Simulator::SetRoundTrip(std::chrono::milliseconds rtt, std::chrono::milliseconds jitter) {
  wire::Sentence request{"round-trip"};
  control::Writer(request).Number(rtt.count()).Number(jitter.count());
  impl_->call(request);
}

void Simulator::SetOutOfOrder(bool out_of_order) {
  wire::Sentence request{"out-of-order"};
  control::Writer(request).Flag(out_of_order);
  impl_->call(request);
}

void Simulator::SetSilent(bool silent) {
  wire::Sentence request{"silent"};
  control::Writer(request).Flag(silent);
  impl_->call(request);
}

void Simulator::ClearFaults() {
  impl_->call({"clear-faults"});
}

void Simulator::DropAllConnections(Drop how) {
  wire::Sentence request{"drop-all"};
  control::Writer(request).Number(dropCode(how));
  impl_->call(request);
}

SshConsole* Simulator::Console() const {
  return impl_->console.get();
}

int Simulator::ActiveConnections() const {
  const wire::Sentence reply = impl_->call({"active-connections"});
  return static_cast<int>(control::Reader(reply, 0).Number());
}

std::string Simulator::CertificatePem() const {
  const wire::Sentence reply = impl_->call({"certificate-pem"});
  return control::Reader(reply, 0).Text();
}

corvane::Status Simulator::RenewCertificate() {
  const wire::Sentence reply = impl_->call({"renew-certificate"});
  control::Reader in(reply, 0);
  const bool renewed = in.Flag();
  std::string message = in.Text();
  if (renewed) return {};
  return corvane::Error{std::move(message)};
}

std::vector<Entry> Simulator::Table(std::string_view menu) const {
  wire::Sentence request{"table"};
  control::Writer(request).Text(menu);
  const wire::Sentence reply = impl_->call(request);
  return control::Reader(reply, 0).Entries();
}

std::string Simulator::Add(std::string_view menu, const Attributes& attrs) {
  wire::Sentence request{"add"};
  control::Writer(request).Text(menu).AttributeList(attrs);
  const wire::Sentence reply = impl_->call(request);
  return control::Reader(reply, 0).Text();
}

bool Simulator::Set(std::string_view menu, std::string_view id, const Attributes& attrs) {
  wire::Sentence request{"set"};
  control::Writer(request).Text(menu).Text(id).AttributeList(attrs);
  const wire::Sentence reply = impl_->call(request);
  return control::Reader(reply, 0).Flag();
}

bool Simulator::Remove(std::string_view menu, std::string_view id) {
  wire::Sentence request{"remove"};
  control::Writer(request).Text(menu).Text(id);
  const wire::Sentence reply = impl_->call(request);
  return control::Reader(reply, 0).Flag();
}

void Simulator::Clear(std::string_view menu) {
  wire::Sentence request{"clear"};
  control::Writer(request).Text(menu);
  impl_->call(request);
}

void Simulator::SetLiveTraffic(bool enabled) {
  wire::Sentence request{"live-traffic"};
  control::Writer(request).Flag(enabled);
  impl_->call(request);
}

void Simulator::SetSendEmpty(bool enabled) {
  wire::Sentence request{"send-empty"};
  control::Writer(request).Flag(enabled);
  impl_->call(request);
}

corvane::Status Simulator::SetClock(const ClockSettings& settings) {
  wire::Sentence request{"set-clock"};
  control::Writer(request).Clock(settings);
  const wire::Sentence reply = impl_->call(request);
  std::string refusal = control::Reader(reply, 0).Text();
  if (!refusal.empty()) return corvane::Error{std::move(refusal)};
  return {};
}

ClockSettings Simulator::Clock() const {
  const wire::Sentence reply = impl_->call({"clock"});
  return control::Reader(reply, 0).Clock();
}

}  // namespace routersim
