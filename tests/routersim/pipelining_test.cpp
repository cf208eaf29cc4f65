// Commands in flight on one connection: the simulator tags every reply
// sentence with its command's tag, may answer tagged commands out of order
// (while executing them in the order they arrived), and plays a slow link
// whose latency delays replies without reordering them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "routersim/simulator.h"
#include "test_client.h"

namespace routersim {
namespace {

using testing::Attr;
using testing::TestClient;
using testing::Words;
using Status = TestClient::Status;

class PipeliningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.live_traffic = false;
    sim_ = std::make_unique<Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    client_ = TestClient::Connect(sim_->port());
    ASSERT_TRUE(client_->connected()) << client_->connect_error();
    ASSERT_TRUE(client_->Login("admin", "secret"));
  }

  // Sends the commands in one write, each with the tag "t<i>".
  void SendTagged(const std::vector<Words>& commands) {
    std::string bytes;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      Words tagged = commands[i];
      tagged.push_back(".tag=t" + std::to_string(i));
      bytes += testing::Encode(tagged);
    }
    client_->SendRaw(bytes);
  }

  // Reads sentences until `count` "!done" arrived; the tag of each "!done"
  // in arrival order. Every sentence must carry exactly one tag.
  std::vector<std::string> DoneTags(std::size_t count, std::vector<Words>* all = nullptr) {
    std::vector<std::string> done;
    while (done.size() < count) {
      Words s;
      last_read_ = client_->Read(s);
      if (last_read_ != Status::kOk) break;
      std::vector<std::string> tags;
      for (const std::string& w : s) {
        if (w.starts_with(".tag=")) tags.push_back(w.substr(5));
      }
      EXPECT_EQ(tags.size(), 1u) << "sentence " << s.front();
      if (s.front() == "!done" && !tags.empty()) done.push_back(tags.front());
      if (all != nullptr) all->push_back(s);
    }
    return done;
  }

  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<TestClient> client_;
  Status last_read_ = Status::kOk;
};

TEST_F(PipeliningTest, TagsEveryReplySentenceAndAnswersInOrderByDefault) {
  sim_->Add("/ip/pool", {{"name", "a"}, {"ranges", "10.0.0.1"}});
  sim_->Add("/ip/pool", {{"name", "b"}, {"ranges", "10.0.0.2"}});
  SendTagged(
      {{"/ip/pool/print"}, {"/ip/pool/print", "?name=none"}, {"/ip/pool/remove", "=.id=*99"}});
  std::vector<Words> all;
  EXPECT_EQ(DoneTags(3, &all), (std::vector<std::string>{"t0", "t1", "t2"}));
  std::vector<std::string> first;
  for (const Words& s : all) {
    first.push_back(s.front() + " " + s[1]);  // the tag follows the reply word
  }
  EXPECT_EQ(first, (std::vector<std::string>{"!re .tag=t0", "!re .tag=t0", "!done .tag=t0",
                                             "!empty .tag=t1", "!done .tag=t1", "!trap .tag=t2",
                                             "!done .tag=t2"}));
}

TEST_F(PipeliningTest, OutOfOrderAnswersTaggedCommandsLastFirstButRunsThemInOrder) {
  sim_->SetOutOfOrder(true);
  std::vector<Words> adds;
  for (const char* name : {"p0", "p1", "p2", "p3"}) {
    adds.push_back({"/ip/pool/add", std::string("=name=") + name, "=ranges=10.0.0.1"});
  }
  SendTagged(adds);
  std::vector<Words> all;
  EXPECT_EQ(DoneTags(4, &all), (std::vector<std::string>{"t3", "t2", "t1", "t0"}));
  // Executed as they arrived: the ids grow with the names, and each "!done"
  // names the id of its own command's pool.
  const std::vector<Entry> pools = sim_->Table("/ip/pool");
  ASSERT_EQ(pools.size(), 4u);
  for (std::size_t i = 0; i < pools.size(); ++i) {
    EXPECT_EQ(pools[i].Get("name"), "p" + std::to_string(i));
    const std::string tag = ".tag=t" + std::to_string(i);
    bool found = false;
    for (const Words& s : all) {
      if (s.front() == "!done" && s[1] == tag) {
        EXPECT_EQ(Attr(s, "ret"), pools[i].Get(".id"));
        found = true;
      }
    }
    EXPECT_TRUE(found) << tag;
  }
  // Untagged commands are still answered in order, one at a time.
  EXPECT_EQ(client_->Call({"/ip/pool/print", "?name=p2"}).front().front(), "!re");
}

TEST_F(PipeliningTest, RoundTripDelaysRepliesWithoutReorderingThem) {
  constexpr auto kRtt = std::chrono::milliseconds(40);
  sim_->SetRoundTrip(kRtt, std::chrono::milliseconds(40));
  std::vector<Words> prints(8, Words{"/system/identity/print"});
  const auto sent = std::chrono::steady_clock::now();
  SendTagged(prints);
  Words first;
  ASSERT_EQ(client_->Read(first), Status::kOk);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kRtt);
  EXPECT_EQ(first[1], ".tag=t0");
  // Jitter varies each reply's delay but a link keeps their order.
  const std::vector<std::string> rest = DoneTags(8);
  EXPECT_EQ(rest, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
  EXPECT_EQ(sim_->Commands().size(), 8u);
}

TEST_F(PipeliningTest, ADroppedCommandEndsTheConnectionAfterTheRepliesBeforeIt) {
  for (bool out_of_order : {false, true}) {
    SCOPED_TRACE(out_of_order ? "out of order" : "in order");
    sim_->SetOutOfOrder(out_of_order);
    sim_->ClearCommands();
    sim_->DropOnCommand(3);
    std::vector<Words> prints(5, Words{"/system/identity/print"});
    SendTagged(prints);
    std::vector<std::string> done = DoneTags(5);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"t0", "t1"}));
    EXPECT_EQ(last_read_, Status::kClosed);
    // The dropped command ran; nothing after it did.
    EXPECT_EQ(sim_->Commands().size(), 3u);
    client_ = TestClient::Connect(sim_->port());
    ASSERT_TRUE(client_->Login("admin", "secret"));
  }
}

}  // namespace
}  // namespace routersim
