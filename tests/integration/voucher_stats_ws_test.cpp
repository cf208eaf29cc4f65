// The live voucher statistics WebSocket of the real executable, driven by a real
// WebSocket client over loopback against the simulator router, whose session
// counters and queue rates the tests set by hand.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kPath = "/ws/voucher-stats";

// The `data` object of a "stats" message; fails the test for any other message.
json::object StatsData(const std::string& frame) {
  EXPECT_FALSE(frame.empty());
  EXPECT_EQ(frame.back(), '\n') << frame;
  boost::system::error_code ec;
  json::value v = json::parse(frame, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << frame;
    return {};
  }
  const json::object& o = v.as_object();
  EXPECT_EQ(o.size(), 2u) << frame;
  if (!o.contains("type") || o.at("type") != "stats" || !o.contains("data") ||
      !o.at("data").is_object()) {
    ADD_FAILURE() << "not a stats message: " << frame;
    return {};
  }
  return o.at("data").as_object();
}

class VoucherStatsTest : public RouterApiTest {
 protected:
  void Open(WebSocketClient& ws) {
    auto hs = ws.Connect(server_->port(), kPath);
    ASSERT_TRUE(hs) << hs.error().message;
    ASSERT_EQ(hs->status, 101) << hs->body;
  }

  // Reads "stats" messages until one satisfies `done`; fails after `limit` messages.
  template <class Pred>
  json::object ReadStatsUntil(WebSocketClient& ws, Pred done, int limit = 8) {
    for (int i = 0; i < limit; ++i) {
      auto frame = ws.Read();
      if (!frame) {
        ADD_FAILURE() << "read: " << frame.error().message;
        return {};
      }
      json::object data = StatsData(*frame);
      if (done(data)) return data;
    }
    ADD_FAILURE() << "no matching stats message in " << limit << " messages";
    return {};
  }

  int ActivePrints() const {
    int n = 0;
    for (const auto& c : sim_->Commands()) n += c == routersim::Command{"/ip/hotspot/active/print"};
    return n;
  }
};

TEST_F(VoucherStatsTest, WithoutRouterSendsOneErrorAndCloses) {
  WebSocketClient ws;
  Open(ws);
  auto frame = ws.Read();
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(*frame, "{\"type\":\"error\",\"data\":\"not connected to router\"}\n");
  std::vector<std::string> more;
  EXPECT_TRUE(ws.WaitForClose(kWsWait, &more));
  EXPECT_TRUE(more.empty());
}

TEST_F(VoucherStatsTest, UpgradeRefusals) {
  const std::string port = std::to_string(server_->port());
  const struct {
    Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port}}, 101},
      {{}, 101},
  };
  for (const auto& c : cases) {
    WebSocketClient ws;
    auto hs = ws.Connect(server_->port(), kPath, c.headers);
    ASSERT_TRUE(hs) << hs.error().message;
    EXPECT_EQ(hs->status, c.status) << (c.headers.empty() ? "" : c.headers[0].second);
  }
  // Not a WebSocket handshake at all.
  EXPECT_EQ(Call("GET", std::string(kPath)).status, 400);
}

TEST_F(VoucherStatsTest, CounterRatesThenQueueRates) {
  ConnectRouter();
  const std::string id = sim_->Add("/ip/hotspot/active", {{"user", "K7QP2M9X"},
                                                          {"address", "10.5.50.2"},
                                                          {"bytes-in", "5000"},
                                                          {"bytes-out", "1000"}});
  ASSERT_FALSE(id.empty());

  WebSocketClient ws;
  Open(ws);
  // No history yet: the first message has no counter-based rate.
  auto first = ws.Read();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "{\"type\":\"stats\",\"data\":{}}\n");

  // Only bytes out grew: a download rate, no upload rate.
  ASSERT_TRUE(sim_->Set("/ip/hotspot/active", id, {{"bytes-out", "126000"}}));
  json::object grown = ReadStatsUntil(ws, [](const json::object& d) {
    return d.contains("K7QP2M9X") && d.at("K7QP2M9X").at("down_rate").as_int64() > 0;
  });
  ASSERT_TRUE(grown.contains("K7QP2M9X"));
  EXPECT_EQ(grown.at("K7QP2M9X").at("up_rate").as_int64(), 0);
  EXPECT_EQ(grown.size(), 1u);

  // Counters at rest still report the user, at 0/0.
  json::object rest = ReadStatsUntil(ws, [](const json::object& d) {
    return d.contains("K7QP2M9X") && d.at("K7QP2M9X").at("down_rate").as_int64() == 0;
  });
  EXPECT_EQ(json::serialize(rest), R"({"K7QP2M9X":{"up_rate":0,"down_rate":0}})");

  // A queue on the session's address with its own non-zero rate replaces the
  // estimate; a 0/0 queue or one for nobody changes nothing.
  sim_->Add("/queue/simple", {{"name", "other"}, {"target", "10.5.50.9/32"}, {"rate", "7/7"}});
  sim_->Add("/queue/simple",
            {{"name", "<hotspot-K7QP2M9X>"}, {"target", "10.5.50.2/32"}, {"rate", "2000/0"}});
  json::object queued = ReadStatsUntil(ws, [](const json::object& d) {
    return d.contains("K7QP2M9X") && d.at("K7QP2M9X").at("up_rate").as_int64() != 0;
  });
  EXPECT_EQ(json::serialize(queued), R"({"K7QP2M9X":{"up_rate":2000,"down_rate":0}})");

  // The stream reads the router with exactly these two commands (the connect's
  // background cleanup install sends others).
  for (const auto& c : sim_->Commands()) {
    if (!c[0].starts_with("/ip/hotspot/active") && !c[0].starts_with("/queue/simple")) continue;
    const bool known = c == routersim::Command{"/ip/hotspot/active/print"} ||
                       c == routersim::Command{"/queue/simple/monitor", "=once="};
    EXPECT_TRUE(known) << c[0];
  }

  // The client's close completes the handshake and the polling stops with it.
  ASSERT_TRUE(ws.Close());
  std::this_thread::sleep_for(300ms);
  const int after_close = ActivePrints();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(ActivePrints(), after_close);
}

// However many streams are open, the router is polled once a second with the
// same two commands, and every stream gets the same frames; the polling stops
// with the last stream.
TEST_F(VoucherStatsTest, OnePollerFeedsEveryStream) {
  ConnectRouter();
  const std::string id = sim_->Add("/ip/hotspot/active", {{"user", "K7QP2M9X"},
                                                          {"address", "10.5.50.2"},
                                                          {"bytes-in", "5000"},
                                                          {"bytes-out", "1000"}});
  constexpr int kStreams = 6;
  std::vector<std::unique_ptr<WebSocketClient>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<WebSocketClient>());
    Open(*streams.back());
  }
  for (auto& ws : streams) {
    auto first = ws->Read();
    ASSERT_TRUE(first) << first.error().message;
    StatsData(*first);
  }

  sim_->ClearCommands();
  const auto start = std::chrono::steady_clock::now();
  // The same rate, worked out once, reaches every stream: separate pollers
  // would each divide by an interval of their own.
  ASSERT_TRUE(sim_->Set("/ip/hotspot/active", id, {{"bytes-out", "126000"}}));
  std::string grown;
  for (auto& ws : streams) {
    json::object data = ReadStatsUntil(*ws, [](const json::object& d) {
      return d.contains("K7QP2M9X") && d.at("K7QP2M9X").at("down_rate").as_int64() > 0;
    });
    const std::string text = json::serialize(data);
    if (grown.empty()) grown = text;
    EXPECT_EQ(text, grown);
  }
  std::this_thread::sleep_for(2s);
  const int polls = ActivePrints();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_GE(polls, 1);
  EXPECT_LE(polls, seconds + 1) << kStreams << " streams, " << seconds << " s";
  int monitors = 0;
  for (const auto& c : sim_->Commands()) {
    monitors += c == routersim::Command{"/queue/simple/monitor", "=once="};
  }
  EXPECT_LE(monitors, seconds + 1);

  for (auto& ws : streams) EXPECT_TRUE(ws->Close());
  std::this_thread::sleep_for(300ms);
  const int after_close = ActivePrints();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(ActivePrints(), after_close);
}

// A stream that opens while another is running shares its rate history: its
// first frame already knows the user, where a stream on its own starts empty.
TEST_F(VoucherStatsTest, NewStreamJoinsTheRunningHistory) {
  ConnectRouter();
  sim_->Add("/ip/hotspot/active", {{"user", "K7QP2M9X"},
                                   {"address", "10.5.50.2"},
                                   {"bytes-in", "5000"},
                                   {"bytes-out", "1000"}});
  WebSocketClient first;
  Open(first);
  ReadStatsUntil(first, [](const json::object& d) { return d.contains("K7QP2M9X"); });

  WebSocketClient later;
  Open(later);
  auto frame = later.Read();
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(json::serialize(StatsData(*frame)), R"({"K7QP2M9X":{"up_rate":0,"down_rate":0}})");
}

// Past the cap the upgrade is refused with the API's error body; a stream that
// closes makes room again.
TEST_F(VoucherStatsTest, StreamsBeyondTheCapAreRefused) {
  ConnectRouter();
  constexpr int kCap = 32;
  std::vector<std::unique_ptr<WebSocketClient>> streams;
  for (int i = 0; i < kCap; ++i) {
    streams.push_back(std::make_unique<WebSocketClient>());
    Open(*streams.back());
  }
  WebSocketClient extra;
  auto refused = extra.Connect(server_->port(), kPath);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"message":"too many statistics streams"})");
  const Response answer{.status = refused->status, .headers = refused->headers, .body = {}};
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");

  EXPECT_TRUE(streams.front()->Close());
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 101; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    WebSocketClient again;
    auto hs = again.Connect(server_->port(), kPath);
    ASSERT_TRUE(hs) << hs.error().message;
    status = hs->status;
  }
  EXPECT_EQ(status, 101);
}

TEST_F(VoucherStatsTest, RouterDisconnectEndsQuietly) {
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  auto first = ws.Read();
  ASSERT_TRUE(first) << first.error().message;
  StatsData(*first);

  ASSERT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
  std::vector<std::string> later;
  EXPECT_TRUE(ws.WaitForClose(kWsWait, &later));
  for (const auto& frame : later) StatsData(frame);
}

}  // namespace
}  // namespace corvane::itest
