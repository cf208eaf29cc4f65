// The transport against a scripted peer on loopback that writes exact bytes,
// for the replies a well-behaved simulator would never send.
#include "routeros/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "co_test.h"
#include "routeros/client.h"
#include "routeros/wire.h"

namespace corvane::routeros {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::RunCo;

std::string S(std::initializer_list<std::string> words) {
  return EncodeSentence(std::vector<std::string>(words));
}

// Accepts one connection; for each sentence it reads, writes the next scripted
// answer at the step's pace, then closes when the script ends (or, for a step
// that holds the connection, once the client has closed it).
class ScriptedPeer {
 public:
  enum class Pace {
    kWhole,        // in one write
    kByteAtATime,  // one byte per segment, back to back
    kTrickle,      // one byte per segment, a short pause after each
  };
  struct Step {
    std::string answer;
    Pace pace = Pace::kWhole;
    // The answer again and again, never finishing the reply, until the
    // client goes away.
    bool endless = false;
    // After answering, wait for the client to close rather than closing first.
    bool hold = false;
  };

  explicit ScriptedPeer(std::vector<Step> steps)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        steps_(std::move(steps)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() { thread_.join(); }

  std::uint16_t port() const { return port_; }
  const std::vector<std::vector<std::string>>& received() const { return received_; }

 private:
  std::vector<std::string> ReadSentence(tcp::socket& s) {
    std::vector<std::string> words;
    for (;;) {
      std::string prefix;
      for (;;) {
        char c;
        asio::read(s, asio::buffer(&c, 1));
        prefix.push_back(c);
        const auto p = DecodeLength(prefix);
        if (p.status != LengthPrefix::Status::kIncomplete) {
          if (p.length == 0) return words;
          std::string w(p.length, '\0');
          asio::read(s, asio::buffer(w));
          words.push_back(std::move(w));
          break;
        }
      }
    }
  }

  static void Answer(tcp::socket& s, const Step& step) {
    if (step.pace == Pace::kWhole) {
      asio::write(s, asio::buffer(step.answer));
      return;
    }
    const auto pause = step.pace == Pace::kTrickle ? std::chrono::microseconds(10000)
                                                   : std::chrono::microseconds(200);
    for (char c : step.answer) {
      asio::write(s, asio::buffer(&c, 1));
      std::this_thread::sleep_for(pause);
    }
  }

  void Serve() {
    tcp::socket s(io_);
    acceptor_.accept(s);
    s.set_option(tcp::no_delay(true));
    try {
      for (const auto& step : steps_) {
        received_.push_back(ReadSentence(s));
        Answer(s, step);
        // Endless answers end when a write fails on the closed connection; the
        // bound only keeps a client that never gives up from hanging the test.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (step.endless && std::chrono::steady_clock::now() < give_up) Answer(s, step);
        if (step.hold) {
          char c;
          while (asio::read(s, asio::buffer(&c, 1)) > 0) {
          }
        }
      }
    } catch (const std::exception&) {
      // The client went away; nothing left to script.
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<Step> steps_;
  std::uint16_t port_ = 0;
  std::vector<std::vector<std::string>> received_;
  std::thread thread_;
};

asio::awaitable<Result<std::unique_ptr<Connection>>> DialPeer(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await Connection::Dial(ex, "127.0.0.1", port, false, "admin", "pw");
}

TEST(Transport, ReassemblesAReplySentOneByteASegment) {
  const std::string reply = S({"!re", "=.id=*1", "=name=" + std::string(200, 'n')}) +
                            S({"!re", "=.id=*2", "=name=b"}) + S({"!done"});
  ScriptedPeer peer({{S({"!done"})}, {reply, ScriptedPeer::Pace::kByteAtATime}});
  asio::io_context io;
  auto conn = RunCo(io, DialPeer(peer.port()));
  ASSERT_TRUE(conn) << conn.error().message;
  const std::vector<std::string> cmd{"/ip/hotspot/user/print"};
  RunResult r = RunCo(io, (*conn)->Run(cmd));
  ASSERT_TRUE(r.ok()) << r.error->message;
  ASSERT_EQ(r.reply.re.size(), 2u);
  EXPECT_EQ(r.reply.re[0].Get("name"), std::string(200, 'n'));
  EXPECT_EQ(r.reply.re[1].Get(".id"), "*2");
  EXPECT_EQ(peer.received().at(0),
            (std::vector<std::string>{"/login", "=name=admin", "=password=pw"}));
}

TEST(Transport, FatalEndsTheReplyAndTheConnection) {
  ScriptedPeer peer({{S({"!done"})}, {S({"!fatal", "session terminated on request"})}});
  asio::io_context io;
  auto conn = RunCo(io, DialPeer(peer.port()));
  ASSERT_TRUE(conn) << conn.error().message;
  const std::vector<std::string> cmd{"/quit"};
  RunResult r = RunCo(io, (*conn)->Run(cmd));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "from RouterOS device: session terminated on request");
  RunResult after = RunCo(io, (*conn)->Run(cmd));
  ASSERT_TRUE(after.error);
  EXPECT_NE(after.error->message.find("EOF"), std::string::npos);
}

TEST(Transport, EmptyWithTagAndUnknownWords) {
  ScriptedPeer peer({{S({"!done"})},
                     {S({"!empty", ".tag=1"}) + S({"!done", ".tag=1"})},
                     {S({"!bogus"}) + S({"!done"})}});
  asio::io_context io;
  auto conn = RunCo(io, DialPeer(peer.port()));
  ASSERT_TRUE(conn) << conn.error().message;
  const std::vector<std::string> cmd{"/ip/pool/print", "?name=hs-pool"};
  RunResult empty = RunCo(io, (*conn)->Run(cmd));
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.reply.re.empty());
  RunResult bogus = RunCo(io, (*conn)->Run(cmd));
  ASSERT_TRUE(bogus.error);
  EXPECT_EQ(bogus.error->message, "unknown RouterOS reply word: !bogus");
}

TEST(Transport, EndOfStreamMidReplyIsEOF) {
  ScriptedPeer peer({{S({"!done"})}, {S({"!re", "=a=b"})}});  // then closes
  asio::io_context io;
  auto conn = RunCo(io, DialPeer(peer.port()));
  ASSERT_TRUE(conn) << conn.error().message;
  const std::vector<std::string> cmd{"/ip/address/print"};
  RunResult r = RunCo(io, (*conn)->Run(cmd));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "EOF");
  EXPECT_EQ(r.reply.re.size(), 1u);
}

// A peer that stopped answering (keep-alive or retransmissions given up, or
// its route gone meanwhile) must read as a dropped connection to the session.
TEST(Transport, BrokenConnectionTexts) {
  namespace err = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    std::string text;
  };
  const std::vector<Case> cases = {
      {err::timed_out, "read tcp 1.2.3.4:5->6.7.8.9:8728: i/o timeout"},
      {err::host_unreachable, "read tcp 1.2.3.4:5->6.7.8.9:8728: i/o timeout"},
      {err::network_unreachable, "read tcp 1.2.3.4:5->6.7.8.9:8728: i/o timeout"},
      {err::network_down, "read tcp 1.2.3.4:5->6.7.8.9:8728: i/o timeout"},
      {err::connection_reset, "read tcp 1.2.3.4:5->6.7.8.9:8728: read: connection reset by peer"},
      {err::broken_pipe, "read tcp 1.2.3.4:5->6.7.8.9:8728: read: broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ec.message());
    const std::string text = SocketErrorText("read", "1.2.3.4:5->6.7.8.9:8728", c.ec);
    EXPECT_EQ(text, c.text);
  }
}

// A router that answers without end, or announces more than it may, costs
// the session its connection, never an unbounded wait or allocation: the
// command fails, the session is marked dropped exactly as after a broken
// read, and later commands find it not connected.
TEST(Transport, RepliesBeyondTheirBoundsDropTheSession) {
  using Pace = ScriptedPeer::Pace;
  TransportOptions small;
  small.command_timeout = std::chrono::milliseconds(300);
  small.reply_limits = {.max_word = 4096, .max_reply = std::size_t{64} * 1024};
  std::string announce_huge = S({"!re", "=name=a"});
  announce_huge.pop_back();
  AppendLength(0x0FFFFFFF, announce_huge);  // 256 MiB, of which nothing follows
  std::string announce_over_default = S({"!re"});
  announce_over_default.pop_back();
  AppendLength(ReplyLimits{}.max_word + 1, announce_over_default);
  std::string announce_over_small = S({"!re"});
  announce_over_small.pop_back();
  AppendLength(4097, announce_over_small);

  struct Case {
    std::string name;
    TransportOptions options;
    ScriptedPeer::Step answer;
    std::string error;  // the text, or its end after "read tcp L->R: "
  };
  const std::vector<Case> cases = {
      // Bytes keep coming, far more often than the deadline, and the reply
      // never ends: only a deadline on the whole command ends it.
      {"endless trickle",
       small,
       {.answer = S({"!re", "=name=slow"}), .pace = Pace::kTrickle, .endless = true},
       "i/o timeout"},
      {"endless rows",
       small,
       {.answer = S({"!re", "=name=" + std::string(1000, 'r')}), .endless = true},
       "reply too large"},
      {"word over the limit",
       small,
       {.answer = announce_over_small, .hold = true},
       "reply too large"},
      {"word over the default limit",
       {},
       {.answer = announce_over_default, .hold = true},
       "reply too large"},
      {"word of 256 MiB announced", {}, {.answer = announce_huge, .hold = true}, "reply too large"},
  };
  for (const auto& c : cases) {
    for (const bool streaming : {false, true}) {
      SCOPED_TRACE(c.name + (streaming ? ", rows to a sink" : ", rows kept"));
      ScriptedPeer peer({{S({"!done"})}, c.answer});
      asio::io_context io;
      Client client(io.get_executor(), c.options);
      const Status connected = RunCo(io, client.Connect("127.0.0.1", peer.port(), "admin", "pw",
                                                        /*tls=*/false));
      ASSERT_TRUE(connected) << connected.error().message;
      std::size_t rows = 0;
      RunResult r = streaming ? RunCo(io, client.RunStreaming({"/ip/hotspot/user/print"},
                                                              [&rows](Sentence&) { ++rows; }))
                              : RunCo(io, client.Run({"/ip/hotspot/user/print"}));
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error->message == c.error || r.error->message.ends_with(": " + c.error))
          << r.error->message;
      EXPECT_EQ(r.error->kind, ErrorKind::kRouterDropped);
      EXPECT_TRUE(IsConnDropped(r.error));
      EXPECT_FALSE(RunCo(io, client.IsConnected()));
      RunResult after = RunCo(io, client.Run({"/ip/address/print"}));
      ASSERT_TRUE(after.error);
      EXPECT_EQ(after.error->message, "not connected");
      // What was taken of the reply stayed within its bound.
      const std::size_t row_size = c.answer.answer.size();
      EXPECT_LE((r.reply.re.size() + rows) * row_size, c.options.reply_limits.max_reply);
    }
  }
}

TEST(Transport, DialFailuresNameTheAddress) {
  asio::io_context io;
  // Bind and close a listener to find a port that nobody listens on.
  std::uint16_t port;
  {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  auto conn = RunCo(io, DialPeer(port));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message, "could not connect to router os: dial tcp 127.0.0.1:" +
                                      std::to_string(port) + ": connect: connection refused");
}

}  // namespace
}  // namespace corvane::routeros
