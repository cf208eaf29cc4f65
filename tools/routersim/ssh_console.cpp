/*
 * Serves a password-only SSH shell that imitates the router's console for tests. Start builds two
 * binds, each with its own freshly generated host keys, listens on an IPv4 socket and starts an
 * accept thread. Each accepted socket gets a worker thread running serve, which hands it to
 * whichever bind UseAlternateHostKeys currently selects. libssh calls the static callbacks from
 * inside that worker's poll; they fill a Conn, and serve reads it to greet, run buffered lines and
 * close. Shared records sit under mu, and stopAll wakes the acceptor, shuts sockets down and joins
 * every thread before freeing the binds.
 */
#include "routersim/ssh_console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace routersim {

namespace {

constexpr std::string_view kBanner =
    "\r\n\r\n"
    "  MikroTik RouterOS 7.14.3 (c) 1999-2024       https://www.mikrotik.com/\r\n"
    "\r\n";

// Strips spaces and tabs from both ends, and turns an all-blank line into an empty one; e.g. "
// /quit\t" gives "/quit".
std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Splits on spaces only, so tabs stay inside a word; runs of spaces yield no empty words, e.g.
// "/log  print" gives two words.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// Names right-aligned before ": ", as RouterOS prints a single object.
std::string printObject(const Entry& entry) {
  // Width is the longest visible name, and names starting with '.' are hidden in both passes; with
  // "uptime" and "cpu", width is 6, so "cpu" gets 5 leading spaces and "uptime" gets 2.
  size_t width = 0;
  for (const auto& [name, value] : entry.attributes) {
    if (!name.starts_with('.')) width = std::max(width, name.size());
  }
  std::string out;
  for (const auto& [name, value] : entry.attributes) {
    if (name.starts_with('.')) continue;
    out += std::string(width + 2 - name.size(), ' ') + name + ": " + value + "\r\n";
  }
  return out;
}

// A deterministic listing long enough to span several reads of a client.
std::string logListing() {
  std::string out;
  // Each of the 200 lines carries its number in the minutes and seconds fields (i/60, i%60), so
  // entry 75 reads 00:01:15.
  for (int i = 1; i <= 200; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "2024-05-01 00:%02d:%02d system,info     simulated log entry number %03d\r\n",
                  i / 60, i % 60, i);
    out += line;
  }
  return out;
}

}  // namespace

// The atomics are read without mu by worker threads and the public getters; everything else shared
// goes through mu.
struct SshConsole::Impl {
  Impl(std::string a, uint16_t p, ConsoleHooks h)
      : address(std::move(a)), requested_port(p), hooks(std::move(h)) {}

  ~Impl() { stopAll(); }

  // One connection's state, touched by its own thread only (libssh calls the
  // callbacks from inside ssh_event_dopoll on that thread).
  struct Conn {
    Impl* console = nullptr;
    // Entries of sessions are never removed, so this index stays valid even after the connection
    // ends.
    size_t index = 0;  // into `sessions`
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // Lives in Conn, on serve's stack, because libssh keeps a pointer to it for as long as the
    // channel exists.
    ssh_channel_callbacks_struct channel_callbacks{};
    bool authenticated = false;
    bool shell = false;
    bool greeted = false;
    bool quit = false;
    std::string line;
    // Set after a CR, so that a following LF is swallowed instead of ending a second, empty line.
    bool after_cr = false;
    std::vector<std::string> lines;  // complete command lines not yet run
  };

  corvane::Status Start();
  void acceptLoop();
  void serve(int fd);
  void runLine(Conn& conn, const std::string& line);
  std::string prompt(const Conn& conn) const;
  void stopAll();

  static int onPassword(ssh_session, const char* user, const char* password, void* userdata);
  static ssh_channel onChannelOpen(ssh_session session, void* userdata);
  static int onPty(ssh_session, ssh_channel, const char* term, int width, int height, int pxwidth,
                   int pxheight, void* userdata);
  static int onShell(ssh_session, ssh_channel, void* userdata);
  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                    void* userdata);

  std::string address;
  uint16_t requested_port;
  ConsoleHooks hooks;

  int listen_fd = -1;
  // stopAll writes one byte here to wake acceptLoop out of its poll, which has no timeout.
  int wake_pipe[2] = {-1, -1};
  uint16_t bound_port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};
  // While true, onData takes no bytes, so they stay queued inside libssh.
  std::atomic<bool> hold_input{false};
  // Two binds, one per key pair; a connection takes the keys of the bind it
  // is accepted through.
  ssh_bind binds[2] = {nullptr, nullptr};
  // public_keys[i] lists the base64 public keys loaded into binds[i], in generation order:
  // Ed25519, then ECDSA.
  std::vector<ConsoleHostKey> public_keys[2];

  mutable std::mutex mu;  // guards everything below
  // Selects binds[1] and public_keys[1]. serve reads it once per connection, so switching leaves
  // open sessions as they are.
  bool alternate = false;
  // Every stdout byte that onData accepted, from all connections, raw and including CR and LF.
  std::string received;
  std::vector<ConsoleSession> sessions;
  std::set<int> open_fds;
  std::list<std::thread> workers;
};

corvane::Status SshConsole::Impl::Start() {
  const std::string where = "listen on " + address + ":" + std::to_string(requested_port);
  // Both key pairs are made up front, so switching between them needs no work later. On any
  // failure Start returns an error and leaves what it already made for stopAll, run by the
  // destructor, to free.
  for (int pair = 0; pair < 2; ++pair) {
    binds[pair] = ssh_bind_new();
    if (binds[pair] == nullptr) return corvane::Error{"ssh: cannot create a server"};
    // Ed25519 takes no size; ECDSA is given 256 bits for the P-256 curve.
    const std::pair<ssh_keytypes_e, int> kinds[] = {{SSH_KEYTYPE_ED25519, 0},
                                                    {SSH_KEYTYPE_ECDSA_P256, 256}};
    for (const auto& [kind, bits] : kinds) {
      ssh_key key = nullptr;
      if (ssh_pki_generate(kind, bits, &key) != SSH_OK) {
        return corvane::Error{"ssh: cannot generate a host key"};
      }
      char* base64 = nullptr;
      if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) {
        ssh_key_free(key);
        return corvane::Error{"ssh: cannot export a host key"};
      }
      // The public half is recorded before the import, so HostKeys can report it.
      public_keys[pair].push_back(ConsoleHostKey{ssh_key_type_to_char(ssh_key_type(key)), base64});
      ssh_string_free_char(base64);
      // The bind takes ownership of the key.
      if (ssh_bind_options_set(binds[pair], SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        return corvane::Error{"ssh: cannot use a host key"};
      }
    }
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 asks the kernel for any free port; getsockname below reads the chosen one into
  // bound_port.
  addr.sin_port = htons(requested_port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    return corvane::Error{where + ": not an IPv4 address"};
  }
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return corvane::Error{where + ": " + std::strerror(errno)};
  const int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    return corvane::Error{where + ": " + std::strerror(errno)};
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port = ntohs(addr.sin_port);
  // The pipe is made last, just before the accept thread that polls it starts.
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return corvane::Error{std::strerror(errno)};
  acceptor = std::thread([this] { acceptLoop(); });
  return {};
}

// Only a new connection or the byte from stopAll ends the poll. EINTR retries, and any other poll
// failure ends accepting. Each accepted fd goes into open_fds and gets a worker under the same
// lock, so stopAll never sees one without the other.
void SshConsole::Impl::acceptLoop() {
  while (!stopping) {
    pollfd fds[2] = {};
    fds[0].fd = listen_fd;
    fds[0].events = POLLIN;
    fds[1].fd = wake_pipe[0];
    fds[1].events = POLLIN;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and polling resumes.
    if (fd < 0) continue;
    std::lock_guard lock(mu);
    open_fds.insert(fd);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

// Builds "[user@identity] > " from the session's authenticated user and the name in the first
// /system/identity row. It falls back to the built-in default when there is no hook, no row or no
// name; e.g. user admin with identity core gives "[admin@core] > ".
std::string SshConsole::Impl::prompt(const Conn& conn) const {
  std::string user;
  {
    std::lock_guard lock(mu);
    user = sessions[conn.index].user;
  }
  std::string identity = "MikroTik";
  if (hooks.table) {
    auto rows = hooks.table("/system/identity");
    if (!rows.empty() && !rows.front().Get("name").empty()) identity = rows.front().Get("name");
  }
  return "[" + user + "@" + identity + "] > ";
}

// Runs one connection from start to finish on its worker thread. The session record is appended
// before the handshake, so even clients that never log in appear in Sessions(). If the bind
// refuses the fd or the key exchange fails, no event is made, and the loop is skipped straight to
// cleanup.
void SshConsole::Impl::serve(int fd) {
  ++active;
  Conn conn;
  conn.console = this;
  {
    std::lock_guard lock(mu);
    conn.index = sessions.size();
    sessions.emplace_back();
  }
  ssh_session session = ssh_new();
  conn.session = session;
  ssh_bind bind = nullptr;
  {
    std::lock_guard lock(mu);
    // The bind, and with it the host keys this client sees, is fixed here once per connection.
    bind = binds[alternate ? 1 : 0];
  }
  ssh_server_callbacks_struct server_callbacks{};
  server_callbacks.userdata = &conn;
  server_callbacks.auth_password_function = &Impl::onPassword;
  server_callbacks.channel_open_request_session_function = &Impl::onChannelOpen;
  ssh_callbacks_init(&server_callbacks);
  conn.channel_callbacks.userdata = &conn;
  conn.channel_callbacks.channel_pty_request_function = &Impl::onPty;
  conn.channel_callbacks.channel_shell_request_function = &Impl::onShell;
  conn.channel_callbacks.channel_data_function = &Impl::onData;
  ssh_callbacks_init(&conn.channel_callbacks);

  ssh_event event = nullptr;
  if (ssh_bind_accept_fd(bind, session, fd) == SSH_OK) {
    ssh_set_server_callbacks(session, &server_callbacks);
    // Password is the only method offered, and onPassword decides each attempt.
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session) == SSH_OK) {
      event = ssh_event_new();
      ssh_event_add_session(event, session);
    }
  }
  // The 100 ms poll bounds how long a stop goes unnoticed. Callbacks fill conn during dopoll, and
  // the work below runs after dopoll returns.
  while (event != nullptr && !stopping) {
    if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
    if (conn.channel == nullptr) continue;
    // The banner and first prompt are sent once, on the first pass after a shell request was
    // granted.
    if (conn.shell && !conn.greeted) {
      conn.greeted = true;
      const std::string greeting = std::string(kBanner) + prompt(conn);
      ssh_channel_write(conn.channel, greeting.data(), static_cast<uint32_t>(greeting.size()));
    }
    // Lines are swapped out before they run; clear() follows because a moved-from vector is only
    // guaranteed valid, not empty.
    std::vector<std::string> lines = std::move(conn.lines);
    conn.lines.clear();
    for (const std::string& line : lines) {
      // Lines that follow a quit in the same batch are dropped.
      if (conn.quit) break;
      runLine(conn, line);
    }
    // Exit status 0, then EOF, then close, as a shell that exits normally would.
    if (conn.quit) {
      ssh_channel_request_send_exit_status(conn.channel, 0);
      ssh_channel_send_eof(conn.channel);
      ssh_channel_close(conn.channel);
      break;
    }
    if (ssh_channel_is_closed(conn.channel) != 0 || ssh_channel_is_eof(conn.channel) != 0) break;
  }
  if (event != nullptr) {
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
  }
  {
    std::lock_guard lock(mu);
    open_fds.erase(fd);
  }
  ssh_disconnect(session);
  ssh_free(session);  // frees the channel and closes the socket
  --active;
}

// Commands match on their leading words, so extra words after them are ignored; script run is the
// exception and needs exactly one argument. Output is followed by a fresh prompt, except after a
// quit.
void SshConsole::Impl::runLine(Conn& conn, const std::string& raw) {
  const std::string line = trim(raw);
  std::string out;
  const std::vector<std::string> w = words(line);
  auto is = [&](std::initializer_list<std::string_view> expected) {
    return w.size() >= expected.size() && std::equal(expected.begin(), expected.end(), w.begin());
  };
  if (line.empty()) {
    // just a new prompt
  } else if (line == "/quit" || line == "quit") {
    conn.quit = true;
    out = "interrupted\r\n";
  } else if (is({"/system", "resource", "print"})) {
    auto rows = hooks.table ? hooks.table("/system/resource") : std::vector<Entry>{};
    if (!rows.empty()) out = printObject(rows.front());
  } else if (is({"/system", "script", "run"}) && w.size() == 4) {
    std::string name = w[3];
    // A bare name, name=x and number=x all resolve to x. The hook's message, if any, is printed;
    // success prints nothing.
    for (std::string_view key : {"name=", "number="}) {
      if (name.starts_with(key)) name = name.substr(key.size());
    }
    if (auto failure = hooks.run_script ? hooks.run_script(name) : std::nullopt) {
      out = *failure + "\r\n";
    }
  } else if (is({"/log", "print"})) {
    out = logListing();
  } else {
    // w cannot be empty here: the trimmed line is non-empty and does not start with a space.
    out = "bad command name " + w.front() + " (line 1 column 1)\r\n";
  }
  if (!conn.quit) out += prompt(conn);
  ssh_channel_write(conn.channel, out.data(), static_cast<uint32_t>(out.size()));
}

// Every attempt is counted, right or wrong, before the authenticate hook is asked; with no hook,
// every password is refused. On success the user name goes into the session and so into the
// prompt.
int SshConsole::Impl::onPassword(ssh_session, const char* user, const char* password,
                                 void* userdata) {
  auto& conn = *static_cast<Conn*>(userdata);
  Impl& self = *conn.console;
  {
    std::lock_guard lock(self.mu);
    ++self.sessions[conn.index].password_attempts;
  }
  if (!self.hooks.authenticate || !self.hooks.authenticate(user, password)) {
    return SSH_AUTH_DENIED;
  }
  conn.authenticated = true;
  std::lock_guard lock(self.mu);
  self.sessions[conn.index].user = user;
  return SSH_AUTH_SUCCESS;
}

ssh_channel SshConsole::Impl::onChannelOpen(ssh_session session, void* userdata) {
  auto& conn = *static_cast<Conn*>(userdata);
  // One shell per connection, as the terminal uses it.
  if (!conn.authenticated || conn.channel != nullptr) return nullptr;
  // The channel gets conn's callbacks before libssh receives it, so its pty, shell and data
  // requests reach this connection.
  conn.channel = ssh_channel_new(session);
  if (conn.channel != nullptr) ssh_set_channel_callbacks(conn.channel, &conn.channel_callbacks);
  return conn.channel;
}

// Accepts every pty request; a later one overwrites the recorded terminal and size.
int SshConsole::Impl::onPty(ssh_session, ssh_channel, const char* term, int width, int height,
                            int pxwidth, int pxheight, void* userdata) {
  auto& conn = *static_cast<Conn*>(userdata);
  std::lock_guard lock(conn.console->mu);
  ConsoleSession& s = conn.console->sessions[conn.index];
  s.term = term;
  s.columns = width;
  s.rows = height;
  s.width_pixels = pxwidth;
  s.height_pixels = pxheight;
  return SSH_OK;
}

// A second shell request on the same connection is refused. The first sets the flag serve waits on
// before greeting.
int SshConsole::Impl::onShell(ssh_session, ssh_channel, void* userdata) {
  auto& conn = *static_cast<Conn*>(userdata);
  if (conn.shell) return SSH_ERROR;
  conn.shell = true;
  std::lock_guard lock(conn.console->mu);
  conn.console->sessions[conn.index].shell = true;
  return SSH_OK;
}

int SshConsole::Impl::onData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                             void* userdata) {
  auto& conn = *static_cast<Conn*>(userdata);
  const std::string_view bytes(static_cast<const char*>(data), len);
  // stderr bytes are consumed and ignored.
  if (is_stderr != 0) return static_cast<int>(len);
  // Nothing taken: libssh keeps the bytes and stops widening the window.
  if (conn.console->hold_input) return 0;
  {
    std::lock_guard lock(conn.console->mu);
    conn.console->received.append(bytes);
  }
  // A line ends at CR, LF or CR LF; the console never echoes.
  for (char c : bytes) {
    // e.g. "a\r\nb\n" yields the lines a and b, while "a\n\r" yields a and an empty line. A
    // partial line stays in conn.line across calls.
    if (c == '\n' && conn.after_cr) {
      conn.after_cr = false;
      continue;
    }
    conn.after_cr = c == '\r';
    if (c == '\r' || c == '\n') {
      conn.lines.push_back(std::move(conn.line));
      conn.line.clear();
    } else {
      conn.line.push_back(c);
    }
  }
  return static_cast<int>(len);
}

// Works in order: set the stop flag, wake and join the acceptor so no new worker appears, shut
// down the open sockets, join the workers, then free the binds and close the descriptors. Each fd
// is reset to -1, so running this again closes nothing twice.
void SshConsole::Impl::stopAll() {
  stopping = true;
  if (wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
  if (acceptor.joinable()) acceptor.join();
  std::list<std::thread> threads;
  {
    // Connections blocked in the key exchange notice the stop only when their
    // socket fails; the others poll and see it within 100 ms.
    std::lock_guard lock(mu);
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    threads = std::move(workers);
  }
  for (std::thread& t : threads) t.join();
  for (ssh_bind& bind : binds) {
    if (bind != nullptr) ssh_bind_free(bind);
    bind = nullptr;
  }
  for (int& fd : {std::ref(listen_fd), std::ref(wake_pipe[0]), std::ref(wake_pipe[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

SshConsole::SshConsole(std::string address, uint16_t port, ConsoleHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(address), port, std::move(hooks))) {}

SshConsole::~SshConsole() = default;

corvane::Status SshConsole::Start() {
  return impl_->Start();
}

uint16_t SshConsole::port() const {
  // Zero until Start has bound the socket.
  return impl_->bound_port;
}

// Affects only connections accepted afterwards, and which keys HostKeys reports.
void SshConsole::UseAlternateHostKeys(bool alternate) {
  std::lock_guard lock(impl_->mu);
  impl_->alternate = alternate;
}

std::vector<ConsoleHostKey> SshConsole::HostKeys() const {
  std::lock_guard lock(impl_->mu);
  return impl_->public_keys[impl_->alternate ? 1 : 0];
}

// Takes effect at the next data callback; while input is held, connections stay open but no line
// is read.
void SshConsole::HoldInput(bool hold) {
  impl_->hold_input = hold;
}

std::string SshConsole::Received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

// Includes every connection ever accepted, closed ones as well.
std::vector<ConsoleSession> SshConsole::Sessions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions;
}

// Counts workers that have entered serve and not yet left it.
int SshConsole::ActiveConnections() const {
  return impl_->active;
}

}  // namespace routersim
