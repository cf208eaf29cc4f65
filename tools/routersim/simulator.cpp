/*
 * Runs a simulated RouterOS API server: an accept coroutine on a private io_context thread starts
 * one coroutine per connection, which optionally does a TLS handshake with the context current at
 * accept time, then runs a reader and a writer side by side over a shared outbox. The reader
 * decodes sentences and passes each to handle, which under `mu` logs it, applies the injected
 * faults, performs login or passes the command to the Router, and encodes the reply. The writer
 * sends each reply when its due time comes and closes or resets the socket when told to. The
 * public Simulator methods change faults and router state under the same mutex, so they can be
 * called from other threads while connections run.
 */
#include "routersim/simulator.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "routersim/self_signed.h"
#include "routersim/wire.h"

namespace routersim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Each awaited operation yields a tuple that includes its error code instead of throwing, so every
// loop checks `ec` itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Lowercase hex, high nibble first, two characters per byte: the byte 0xA5 becomes "a5".
std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Returns the raw digest bytes, not hex; the legacy login hex-encodes them.
std::string md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Returns the value of the first "=name=value" word after the command word; `found` tells an
// absent argument from an empty one, so "=password=" gives "" with found set.
std::string wordArg(const wire::Sentence& words, std::string_view name, bool* found) {
  const std::string prefix = "=" + std::string(name) + "=";
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].rfind(prefix, 0) == 0) {
      *found = true;
      return words[i].substr(prefix.size());
    }
  }
  *found = false;
  return {};
}

// Linger on with a zero timeout makes close abort the connection with a TCP reset instead of a
// FIN, which is how Drop::kReset reaches the client; errors are ignored because the socket may
// already be closed.
void closeSocket(tcp::socket& socket, Drop how) {
  boost::system::error_code ec;
  if (how == Drop::kReset) socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// The completion handler for co_spawn: a coroutine that finishes normally passes null, one that
// throws a std::exception has its message printed.
void logException(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "routersim: task failed: %s\n", ex.what());
  }
}

}  // namespace

struct Simulator::Impl {
  // Per-connection protocol state.
  struct Conn {
    bool logged_in = false;
    std::string challenge;  // raw bytes of the legacy login challenge
  };
  // kClose and kReset end the connection once that reply has been written; kReset aborts it with a
  // TCP reset.
  enum class After { kKeep, kClose, kReset };
  struct Outcome {
    std::string bytes;
    std::chrono::milliseconds delay{0};    // service time, before the next command
    // `delay` is awaited by the reader before it reads the next command; `latency` is added to the
    // current time to set Pending::due.
    std::chrono::milliseconds latency{0};  // the link's, while the next commands run
    After after = After::kKeep;
    bool hold = false;  // a tagged command's reply, while answering out of order
  };
  // A reply handled and waiting for its moment to leave.
  struct Pending {
    std::string bytes;
    std::chrono::steady_clock::time_point due;
    After after = After::kKeep;
  };
  // One connection's replies in the order they leave, shared by its reader
  // and its writer. `wake` never expires by itself: it is cancelled to tell
  // the writer that the queue grew or reading ended.
  struct Outbox {
    std::deque<Pending> queue;
    // Set once the reader stops; with an empty queue it tells the writer to return.
    bool reader_done = false;
    asio::steady_timer wake;
  };

  // The Router is seeded here, before Start, so tests may inspect and edit its tables before any
  // client connects.
  explicit Impl(Options o)
      : opts(std::move(o)),
        router(opts.random_seed),
        rtt(opts.rtt),
        rtt_jitter(opts.rtt_jitter),
        out_of_order(opts.out_of_order),
        jitter_random(opts.random_seed),
        live_traffic(opts.live_traffic),
        send_empty(opts.send_empty) {
    router.SeedDefaults(opts.username, opts.password);
    router.SetSerialNumber(opts.serial_number);
    // The clock first: seeded vouchers' expiry is written in the router's zone.
    clock_error = router.Configure(opts.clock);
    // Vouchers are seeded only when a count is given; zero or less leaves just the defaults.
    if (opts.seed_users > 0) router.SeedUsers(opts.seed_users);
  }

  ~Impl() {
    // Its hooks reach into the router under `mu`.
    console.reset();
    // Stopping the io_context makes run() return so the join finishes; suspended coroutines stay
    // suspended until the io_context itself is destroyed.
    io->stop();
    if (thread.joinable()) thread.join();
    // The acceptor must go before the io_context that its service lives in;
    // destroying the io_context then destroys every suspended connection.
    acceptor.reset();
    io.reset();
  }

  corvane::Status Start();
  corvane::Status startTls();
  corvane::Status startConsole();
  // The TLS settings new connections get; null for plain TCP.
  std::shared_ptr<asio::ssl::context> currentTls() const;
  corvane::Status renewCertificate();
  // Whether this command removes the bridge port that carries the API traffic.
  bool removesUplinkPort(const wire::Sentence& words) const;
  Outcome handle(Conn& conn, const wire::Sentence& words);
  std::vector<wire::Sentence> login(Conn& conn, const wire::Sentence& words, Outcome& out);
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> connection(tcp::socket socket);
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket);
  template <class Stream>
  asio::awaitable<void> readCommands(Stream& stream, tcp::socket& socket, Outbox& box);
  template <class Stream>
  asio::awaitable<void> sendReplies(Stream& stream, tcp::socket& socket, Outbox& box);
  asio::awaitable<void> trafficLoop();

  // Declared first so that it outlives everything that refers to it.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  Options opts;
  std::optional<tcp::acceptor> acceptor;
  mutable std::mutex tls_mu;  // guards `tls` and `cert_pem`
  // Shared with the connections that handshake with it, so that a renewed
  // certificate leaves the ones open already alone.
  std::shared_ptr<asio::ssl::context> tls;
  std::string cert_pem;
  std::thread thread;
  std::unique_ptr<SshConsole> console;
  uint16_t port = 0;
  // Changed by the Leave guard in connection and read by ActiveConnections from other threads,
  // hence atomic.
  std::atomic<int> active{0};
  // Its pointers refer to sockets inside connection coroutine frames; each entry is erased by that
  // frame's Leave guard before the socket goes away.
  std::map<uint64_t, tcp::socket*> sockets;  // touched on the io thread only
  uint64_t next_conn = 0;

  mutable std::mutex mu;  // guards everything below
  Router router;
  std::vector<Command> log;
  // Counts down over non-login commands; the command that takes it to zero is dropped, and zero
  // means off.
  int drop_countdown = 0;
  Drop drop_nth_how = Drop::kClose;
  // Same countdown as drop_countdown, but the chosen command gets a !trap with trap_nth_message.
  int trap_countdown = 0;
  std::string trap_nth_message;
  struct PathDrop {
    Drop how;
    int remaining;  // 0: unlimited
  };
  std::map<std::string, PathDrop, std::less<>> drop_paths;
  std::map<std::string, std::string, std::less<>> fatal_paths;
  std::map<std::string, std::string, std::less<>> trap_paths;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds rtt{0};
  std::chrono::milliseconds rtt_jitter{0};
  bool out_of_order = false;
  std::mt19937_64 jitter_random;
  bool silent = false;
  bool live_traffic;
  bool send_empty;
  std::optional<std::string> clock_error;  // Options::clock refused; Start() reports it
};

// A second call fails, as does a clock refused in the constructor. The acceptor is stored only
// after TLS is ready and before the console starts, and the io thread starts last, so no coroutine
// runs before all state is set.
corvane::Status Simulator::Impl::Start() {
  if (acceptor) return corvane::Error{"simulator already started"};
  if (clock_error) return corvane::Error{*clock_error};
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(opts.address, ec);
  if (ec) return corvane::Error{"invalid listen address " + opts.address + ": " + ec.message()};
  const tcp::endpoint endpoint(addr, opts.port);
  const std::string where = "listen on " + opts.address + ":" + std::to_string(opts.port);
  tcp::acceptor a(*io);
  if (a.open(endpoint.protocol(), ec); ec) return corvane::Error{where + ": " + ec.message()};
  // Lets a restarted simulator bind a port that still has connections in TIME_WAIT; a failure here
  // is ignored.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (a.bind(endpoint, ec); ec) return corvane::Error{where + ": " + ec.message()};
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return corvane::Error{where + ": " + ec.message()};
  }
  if (corvane::Status st = startTls(); !st) return st;
  // With opts.port 0 the system picks a free port; the one actually bound is what port() reports.
  port = a.local_endpoint().port();
  acceptor.emplace(std::move(a));
  if (opts.ssh_port) {
    if (corvane::Status st = startConsole(); !st) return st;
  }
  asio::co_spawn(*io, acceptLoop(), logException);
  asio::co_spawn(*io, trafficLoop(), logException);
  // From here on the io_context, the acceptor, `sockets` and every connection coroutine are
  // touched only on this thread.
  thread = std::thread([this] { io->run(); });
  return {};
}

namespace {

// A TLS server context that refuses SSLv2 and SSLv3 and has no certificate or key loaded yet.
std::shared_ptr<asio::ssl::context> serverContext() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3);
  return ctx;
}

// Writes the new certificate's PEM into `cert_pem` only on success.
corvane::Result<std::shared_ptr<asio::ssl::context>> selfSignedContext(
    const std::string& common_name, std::string& cert_pem) {
  corvane::Result<SelfSigned> made = MakeSelfSigned(common_name);
  if (!made) return made.error();
  auto ctx = serverContext();
  // Both calls take their own reference to the certificate and key, so the context stays usable
  // after `made` is destroyed on return.
  if (SSL_CTX_use_certificate(ctx->native_handle(), made->cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx->native_handle(), made->key.get()) != 1) {
    return corvane::Error{"use self-signed certificate"};
  }
  cert_pem = std::move(made->cert_pem);
  return ctx;
}

}  // namespace

corvane::Status Simulator::Impl::startTls() {
  // Certificate files win over a self-signed certificate, which wins over a context with no
  // certificate; with none of these `tls` stays null and connections are plain TCP.
  const bool files = !opts.cert_file.empty() || !opts.key_file.empty();
  std::shared_ptr<asio::ssl::context> ctx;
  std::string pem;
  if (files) {
    ctx = serverContext();
    boost::system::error_code ec;
    if (ctx->use_certificate_chain_file(opts.cert_file, ec); ec) {
      return corvane::Error{"load certificate " + opts.cert_file + ": " + ec.message()};
    }
    if (ctx->use_private_key_file(opts.key_file, asio::ssl::context::pem, ec); ec) {
      return corvane::Error{"load key " + opts.key_file + ": " + ec.message()};
    }
    // Reads the PEM text back for CertificatePem; the loads above have already read the same file.
    std::ifstream file(opts.cert_file, std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else if (opts.tls_self_signed) {
    auto made = selfSignedContext(opts.address, pem);
    if (!made) return made.error();
    ctx = std::move(*made);
  } else if (opts.tls_without_certificate) {
    ctx = serverContext();
  } else {
    return {};
  }
  // Published under tls_mu because currentTls and CertificatePem read these from other threads.
  std::lock_guard lock(tls_mu);
  tls = std::move(ctx);
  cert_pem = std::move(pem);
  return {};
}

std::shared_ptr<asio::ssl::context> Simulator::Impl::currentTls() const {
  std::lock_guard lock(tls_mu);
  return tls;
}

// Only a generated certificate can be replaced. New connections pick up the new context, while
// open ones keep the old one through their shared_ptr.
corvane::Status Simulator::Impl::renewCertificate() {
  if (!opts.tls_self_signed || !opts.cert_file.empty()) {
    return corvane::Error{"only a self-signed certificate can be renewed"};
  }
  std::string pem;
  auto made = selfSignedContext(opts.address, pem);
  if (!made) return made.error();
  std::lock_guard lock(tls_mu);
  tls = std::move(*made);
  cert_pem = std::move(pem);
  return {};
}

corvane::Status Simulator::Impl::startConsole() {
  ConsoleHooks hooks;
  // The console hooks run on the console's own threads, so each takes `mu` just as API commands
  // do.
  hooks.authenticate = [this](const std::string& user, const std::string& password) {
    std::lock_guard lock(mu);
    const auto expected = router.PasswordOf(user);
    return expected && *expected == password;
  };
  hooks.table = [this](std::string_view menu) {
    std::lock_guard lock(mu);
    return router.Table(menu);
  };
  // Runs the script like an API command and returns the message of the first !trap reply,
  // "failure" when that trap has no message, or nullopt on success; 9 is the length of
  // "=message=".
  hooks.run_script = [this](const std::string& name) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    const wire::Sentence words = {"/system/script/run", "=number=" + name};
    for (const wire::Sentence& reply : router.Execute(words, send_empty)) {
      if (reply.empty() || reply.front() != "!trap") continue;
      for (const std::string& word : reply) {
        if (word.starts_with("=message=")) return word.substr(9);
      }
      return std::string("failure");
    }
    return std::nullopt;
  };
  console = std::make_unique<SshConsole>(opts.address, *opts.ssh_port, std::move(hooks));
  if (corvane::Status st = console->Start(); !st)
    return corvane::Error{"ssh console: " + st.error().message};
  return {};
}

asio::awaitable<void> Simulator::Impl::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    // A closed acceptor or an aborted wait ends the loop for good.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors or a client that gave up: pause rather than spin.
      asio::steady_timer pause(*io, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Replies go out as soon as they are written, as a router's do: with
    // Nagle's algorithm the replies to a pipelined window would wait for the
    // client's delayed acknowledgement (40 ms on Linux) between writes.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(*io, connection(std::move(socket)), logException);
  }
}

asio::awaitable<void> Simulator::Impl::connection(tcp::socket socket) {
  // next_conn and `sockets` are used only on the io thread, so they need no lock.
  const uint64_t id = next_conn++;
  ++active;
  // Runs on every exit from this coroutine, including a failed handshake and the frame being
  // destroyed while suspended, so `sockets` never keeps a pointer to a destroyed socket.
  struct Leave {
    Impl* self;
    uint64_t id;
    ~Leave() {
      self->sockets.erase(id);
      --self->active;
    }
  } leave{this, id};
  // Held for as long as the stream that uses it.
  const std::shared_ptr<asio::ssl::context> tls_context = currentTls();
  if (tls_context) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_context);
    // Registers the TCP socket under the TLS stream so DropAllConnections closes the TCP layer
    // directly, without a TLS shutdown.
    sockets[id] = &stream.next_layer();
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // After a failed handshake the coroutine just ends and the stream is destroyed with its
    // socket.
    if (!ec) co_await serve(stream, stream.next_layer());
  } else {
    sockets[id] = &socket;
    co_await serve(socket, socket);
  }
}

// Commands are read and executed in the order they arrive while earlier
// replies wait out the link's latency: the reader and the writer run side by
// side, the outbox between them.
template <class Stream>
asio::awaitable<void> Simulator::Impl::serve(Stream& stream, tcp::socket& socket) {
  Outbox box{.queue = {}, .reader_done = false, .wake = asio::steady_timer(socket.get_executor())};
  // Both coroutines share `box` and the socket; normally the writer returns once the reader is
  // done and the queue has drained, or closes the socket, which makes the reader's next read fail.
  co_await (readCommands(stream, socket, box) && sendReplies(stream, socket, box));
}

template <class Stream>
asio::awaitable<void> Simulator::Impl::readCommands(Stream& stream, tcp::socket& socket,
                                                    Outbox& box) {
  // Login state belongs to this connection and lives as long as its reader.
  Conn conn;
  wire::SentenceReader reader;
  wire::Sentence sentence;
  std::array<char, 16 * 1024> buffer{};
  asio::steady_timer timer(socket.get_executor());
  // Replies to tagged commands kept back while out of order: those of the
  // commands read in one go leave together, last first.
  std::vector<Pending> held;
  // Held replies go out in reverse: tagged commands A, B and C read in one chunk leave as C, B, A.
  // The writer is woken afterwards.
  auto release = [&box, &held] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) box.queue.push_back(std::move(*it));
    held.clear();
    box.wake.cancel();
  };
  bool closing = false;
  while (!closing) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), kTuple);
    if (ec) break;
    reader.Feed(buffer.data(), n);
    while (!closing) {
      const auto result = reader.Next(sentence);
      if (result == wire::SentenceReader::Result::kNeedMore) break;
      // A sentence that cannot be decoded ends the connection: held replies are released, then an
      // empty reply that only closes the socket, so everything queued before still goes out first.
      if (result == wire::SentenceReader::Result::kMalformed) {
        release();
        box.queue.push_back({.bytes = {}, .due = {}, .after = After::kClose});
        closing = true;
        break;
      }
      Outcome out = handle(conn, sentence);
      // Waiting here stops reading further commands, which stands for the router's service time,
      // while the writer keeps sending earlier replies.
      if (out.delay.count() > 0) {
        timer.expires_after(out.delay);
        co_await timer.async_wait(kTuple);
      }
      // A silent command gives no bytes and kKeep, so nothing is queued.
      if (out.bytes.empty() && out.after == After::kKeep) continue;  // silent
      Pending reply{.bytes = std::move(out.bytes),
                    .due = std::chrono::steady_clock::now() + out.latency,
                    .after = out.after};
      closing = out.after != After::kKeep;
      // A closing reply is never held; it releases the held ones first so they leave before the
      // connection closes.
      if (out.hold && !closing) {
        held.push_back(std::move(reply));
        continue;
      }
      release();
      box.queue.push_back(std::move(reply));
      box.wake.cancel();
    }
    // Each chunk read ends with a release, which is what groups held replies by "read in one go".
    release();
  }
  box.reader_done = true;
  box.wake.cancel();
}

template <class Stream>
asio::awaitable<void> Simulator::Impl::sendReplies(Stream& stream, tcp::socket& socket,
                                                   Outbox& box) {
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    if (box.queue.empty()) {
      if (box.reader_done) co_return;
      // With a maximal expiry the wait ends only when the reader cancels it. Both coroutines run
      // on one thread, so no reader step can slip in between the empty-queue check and the start
      // of the wait, and no cancel is missed.
      box.wake.expires_at(std::chrono::steady_clock::time_point::max());
      co_await box.wake.async_wait(kTuple);
      continue;
    }
    // Replies leave strictly in queue order: one whose due time is earlier because of less jitter
    // still waits behind the one before it, so jitter never reorders replies.
    if (box.queue.front().due > std::chrono::steady_clock::now()) {
      timer.expires_at(box.queue.front().due);
      co_await timer.async_wait(kTuple);
    }
    Pending reply = std::move(box.queue.front());
    box.queue.pop_front();
    // Only close markers carry no bytes.
    if (!reply.bytes.empty()) {
      auto [wec, written] = co_await asio::async_write(stream, asio::buffer(reply.bytes), kTuple);
      if (wec) {
        // The reader stops at the closed socket.
        closeSocket(socket, Drop::kClose);
        co_return;
      }
    }
    if (reply.after != After::kKeep) {
      closeSocket(socket, reply.after == After::kReset ? Drop::kReset : Drop::kClose);
      co_return;
    }
  }
}

// Advances the router's traffic counters by one second each second, under `mu`, while live traffic
// is on; a timer error ends the loop.
asio::awaitable<void> Simulator::Impl::trafficLoop() {
  asio::steady_timer timer(*io);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    std::lock_guard lock(mu);
    if (live_traffic) router.TickTraffic(1.0);
  }
}

// Gathers the ids from the last "=.id=" or "=numbers=" word, splits them on commas and compares
// each item with the .id of every bridge port whose interface is the uplink. For example, the list
// "a,b" matches when the uplink port's id is "b".
bool Simulator::Impl::removesUplinkPort(const wire::Sentence& words) const {
  if (opts.uplink_interface.empty() || words.front() != "/interface/bridge/port/remove") {
    return false;
  }
  std::string ids;
  for (const auto& w : words) {
    for (std::string_view key : {"=.id=", "=numbers="}) {
      if (w.rfind(key, 0) == 0) ids = w.substr(key.size());
    }
  }
  for (const Entry& port : router.Table("/interface/bridge/port")) {
    if (port.Get("interface") != opts.uplink_interface) continue;
    const std::string id = port.Get(".id");
    // `start <= ids.size()` makes an empty list or a trailing comma still compare one empty item;
    // the loop ends once start moves past the end.
    for (size_t start = 0; start <= ids.size();) {
      const size_t comma = std::min(ids.find(',', start), ids.size());
      if (ids.compare(start, comma - start, id) == 0) return true;
      start = comma + 1;
    }
  }
  return false;
}

// Every command is logged first, even a dropped or silent one. Base latency plus up to rtt_jitter
// extra milliseconds is drawn from a seeded generator, so the same seed repeats the same
// latencies.
Simulator::Impl::Outcome Simulator::Impl::handle(Conn& conn, const wire::Sentence& words) {
  std::lock_guard lock(mu);
  log.push_back(words);
  const std::string& path = words.front();
  Outcome out;
  out.delay = delay;
  out.latency = rtt;
  if (rtt_jitter.count() > 0) {
    std::uniform_int_distribution<std::int64_t> extra(0, rtt_jitter.count());
    out.latency += std::chrono::milliseconds(extra(jitter_random));
  }

  std::optional<Drop> drop;
  // The countdown skips /login, and a path drop below overrides the countdown's choice between
  // close and reset.
  if (path != "/login" && drop_countdown > 0 && --drop_countdown == 0) drop = drop_nth_how;
  // A limited path drop is removed once its count reaches zero; remaining 0 never runs out.
  if (auto it = drop_paths.find(path); it != drop_paths.end()) {
    drop = it->second.how;
    if (it->second.remaining > 0 && --it->second.remaining == 0) drop_paths.erase(it);
  }
  // Silence swallows the command without a reply or delay, but a drop still goes through so the
  // connection closes.
  if (silent && !drop) {
    out.delay = std::chrono::milliseconds(0);
    return out;
  }

  std::string tag;
  for (const auto& w : words) {
    // The last ".tag=" word wins.
    if (w.rfind(".tag=", 0) == 0) tag = w.substr(5);
  }

  std::vector<wire::Sentence> reply;
  // The countdown is spent even when the command is then dropped, because `!drop` is tested after
  // the decrement. The replies below are chosen in order: trap countdown, fatal path, trap path,
  // then login, quit, the not-logged-in trap and finally the router.
  const bool trap_this = path != "/login" && trap_countdown > 0 && --trap_countdown == 0 && !drop;
  if (trap_this) {
    reply = {{"!trap", "=message=" + trap_nth_message}, {"!done"}};
  } else if (auto it = fatal_paths.find(path); it != fatal_paths.end() && !drop) {
    reply = {{"!fatal", it->second}};
    out.after = After::kClose;
  } else if (auto t = trap_paths.find(path); t != trap_paths.end() && !drop) {
    reply = {{"!trap", "=message=" + t->second}, {"!done"}};
  } else if (path == "/login") {
    reply = login(conn, words, out);
  } else if (path == "/quit") {
    reply = {{"!fatal", "session terminated on request"}};
    out.after = After::kClose;
  } else if (!conn.logged_in) {
    reply = {{"!trap", "=message=not logged in"}, {"!done"}};
  } else {
    // Checked before Execute, because a successful removal takes the port out of the table.
    const bool cuts_uplink = removesUplinkPort(words);
    reply = router.Execute(words, send_empty);
    // Only a removal that succeeded resets the connection; a !trap reply leaves it open.
    if (cuts_uplink && !drop && reply.front().front() != "!trap") drop = Drop::kReset;
  }

  // A dropped command gets no bytes and no delay; the reader queues a marker that makes the writer
  // close or reset the socket after the replies before it.
  if (drop) {
    out.delay = std::chrono::milliseconds(0);
    out.after = *drop == Drop::kReset ? After::kReset : After::kClose;
    return out;
  }
  out.hold = !tag.empty() && out_of_order;
  for (auto& sentence : reply) {
    // The tag becomes the second word of every reply sentence except !fatal.
    if (!tag.empty() && sentence.front() != "!fatal") {
      sentence.insert(sentence.begin() + 1, ".tag=" + tag);
    }
    out.bytes += wire::EncodeSentence(sentence);
  }
  return out;
}

std::vector<wire::Sentence> Simulator::Impl::login(Conn& conn, const wire::Sentence& words,
                                                   Outcome& out) {
  // A failed login also clears an earlier successful one and closes the connection once the trap
  // has been sent.
  auto refuse = [&out, &conn]() -> std::vector<wire::Sentence> {
    conn.logged_in = false;
    out.after = After::kClose;
    return {{"!trap", "=message=invalid user name or password (6)"}, {"!done"}};
  };
  bool has_name = false;
  bool has_password = false;
  bool has_response = false;
  const std::string name = wordArg(words, "name", &has_name);
  const std::string password = wordArg(words, "password", &has_password);
  const std::string response = wordArg(words, "response", &has_response);
  const auto expected = router.PasswordOf(name);

  // The first /login without a response gets 16 random bytes as hex. The next one must carry "00"
  // followed by the hex MD5 of a zero byte, the password and those raw bytes; each challenge can
  // be used only once.
  if (opts.legacy_login) {
    if (!has_response) {
      // Old routers answer any first /login with a challenge to hash the password with.
      std::array<unsigned char, 16> challenge{};
      RAND_bytes(challenge.data(), static_cast<int>(challenge.size()));
      conn.challenge.assign(challenge.begin(), challenge.end());
      return {{"!done", "=ret=" + toHex(conn.challenge)}};
    }
    // Without an earlier challenge, or for an unknown or disabled user, the login is refused.
    if (conn.challenge.empty() || !expected) return refuse();
    std::string material(1, '\0');
    material += *expected;
    material += conn.challenge;
    conn.challenge.clear();
    if (response != "00" + toHex(md5(material))) return refuse();
    conn.logged_in = true;
    return {{"!done"}};
  }
  if (!has_name || !has_password || !expected || *expected != password) return refuse();
  conn.logged_in = true;
  return {{"!done"}};
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;

corvane::Status Simulator::Start() {
  return impl_->Start();
}
// Zero until Start has bound the listener.
uint16_t Simulator::port() const {
  return impl_->port;
}
std::string Simulator::address() const {
  return impl_->opts.address;
}

// Leaves out /login sentences; AllCommands keeps them.
std::vector<Command> Simulator::Commands() const {
  std::lock_guard lock(impl_->mu);
  std::vector<Command> out;
  for (const auto& c : impl_->log) {
    if (c.front() != "/login") out.push_back(c);
  }
  return out;
}

std::vector<Command> Simulator::AllCommands() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Simulator::ClearCommands() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Counting starts from this call: 1 drops the next non-login command, 0 turns the countdown off.
void Simulator::DropOnCommand(int nth, Drop how) {
  std::lock_guard lock(impl_->mu);
  impl_->drop_countdown = nth;
  impl_->drop_nth_how = how;
}

// By value as the other faults that keep their message.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Simulator::TrapOnCommand(int nth, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->trap_countdown = nth;
  impl_->trap_nth_message = std::move(message);
}

// Replaces any earlier rule for the same path; `times` 0 drops every command on it.
void Simulator::DropOnPath(std::string path, Drop how, int times) {
  std::lock_guard lock(impl_->mu);
  impl_->drop_paths[std::move(path)] = {how, times};
}

void Simulator::FatalOnPath(std::string path, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->fatal_paths[std::move(path)] = std::move(message);
}

void Simulator::TrapOnPath(std::string path, std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->trap_paths[std::move(path)] = std::move(message);
}

void Simulator::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void Simulator::SetRoundTrip(std::chrono::milliseconds rtt, std::chrono::milliseconds jitter) {
  std::lock_guard lock(impl_->mu);
  impl_->rtt = rtt;
  impl_->rtt_jitter = jitter;
}

void Simulator::SetOutOfOrder(bool out_of_order) {
  std::lock_guard lock(impl_->mu);
  impl_->out_of_order = out_of_order;
}

void Simulator::SetSilent(bool silent) {
  std::lock_guard lock(impl_->mu);
  impl_->silent = silent;
}

// Latency, jitter, out-of-order replies, live traffic and send_empty are left as they are.
void Simulator::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->drop_countdown = 0;
  impl_->trap_countdown = 0;
  impl_->drop_paths.clear();
  impl_->fatal_paths.clear();
  impl_->trap_paths.clear();
  impl_->delay = std::chrono::milliseconds(0);
  impl_->silent = false;
}

// Before Start there is no io thread and nothing to drop. Otherwise the sockets are closed on the
// io thread, the only one that touches `sockets`, and the caller blocks until that is done, so
// this must not be called from the io thread.
void Simulator::DropAllConnections(Drop how) {
  if (!impl_->thread.joinable()) return;
  std::promise<void> done;
  asio::post(*impl_->io, [this, how, &done] {
    for (auto& [id, socket] : impl_->sockets) closeSocket(*socket, how);
    done.set_value();
  });
  done.get_future().wait();
}

SshConsole* Simulator::Console() const {
  return impl_->console.get();
}

int Simulator::ActiveConnections() const {
  return impl_->active.load();
}

std::string Simulator::CertificatePem() const {
  std::lock_guard lock(impl_->tls_mu);
  return impl_->cert_pem;
}

corvane::Status Simulator::RenewCertificate() {
  return impl_->renewCertificate();
}

std::vector<Entry> Simulator::Table(std::string_view menu) const {
  std::lock_guard lock(impl_->mu);
  return impl_->router.Table(menu);
}

std::string Simulator::Add(std::string_view menu, const Attributes& attrs) {
  std::lock_guard lock(impl_->mu);
  return impl_->router.Add(menu, attrs);
}

bool Simulator::Set(std::string_view menu, std::string_view id, const Attributes& attrs) {
  std::lock_guard lock(impl_->mu);
  return impl_->router.Set(menu, id, attrs);
}

bool Simulator::Remove(std::string_view menu, std::string_view id) {
  std::lock_guard lock(impl_->mu);
  return impl_->router.Remove(menu, id);
}

void Simulator::Clear(std::string_view menu) {
  std::lock_guard lock(impl_->mu);
  impl_->router.Clear(menu);
}

void Simulator::SetLiveTraffic(bool enabled) {
  std::lock_guard lock(impl_->mu);
  impl_->live_traffic = enabled;
}

void Simulator::SetSendEmpty(bool enabled) {
  std::lock_guard lock(impl_->mu);
  impl_->send_empty = enabled;
}

// Configure leaves the router unchanged when it returns an error.
corvane::Status Simulator::SetClock(const ClockSettings& settings) {
  std::lock_guard lock(impl_->mu);
  if (auto error = impl_->router.Configure(settings)) return corvane::Error{*error};
  return {};
}

ClockSettings Simulator::Clock() const {
  std::lock_guard lock(impl_->mu);
  return impl_->router.Clock();
}

}  // namespace routersim
