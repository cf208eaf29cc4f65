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
// answer (one byte per segment when asked to), then closes when the script ends.
class ScriptedPeer {
 public:
  struct Step {
    std::string answer;
    bool byte_at_a_time = false;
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

  void Serve() {
    tcp::socket s(io_);
    acceptor_.accept(s);
    s.set_option(tcp::no_delay(true));
    try {
      for (const auto& step : steps_) {
        received_.push_back(ReadSentence(s));
        if (step.byte_at_a_time) {
          for (char c : step.answer) {
            asio::write(s, asio::buffer(&c, 1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        } else {
          asio::write(s, asio::buffer(step.answer));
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
  ScriptedPeer peer({{S({"!done"})}, {reply, true}});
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
