// The database against a server that is killed: corvane is stopped with
// SIGKILL over and over, at moments that vary from round to round. Most rounds
// kill it on one data directory while router profiles are being created,
// with requests in flight; every fifth kills a first start on a directory of
// its own while it makes its files. After each kill the database must open,
// pass SQLite's integrity check and hold every profile whose creation had been
// answered 201, with the id the answer gave; each next start must serve from
// what the kill left behind and leave no half-made file beside it. Power loss
// is another matter: the kills leave the operating system's caches intact.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvane_process.h"
#include "http_client.h"

namespace corvane::itest {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;
// Clients creating profiles side by side, each on a connection of its own.
constexpr int kClients = 2;

// A creation the server answered with 201.
struct Answered {
  std::int64_t id = 0;
  std::string name;
};

// What the clients of one round saw, shared between their threads.
class Record {
 public:
  void Answer(Answered answered) {
    {
      const std::lock_guard lock(mu_);
      answered_.push_back(std::move(answered));
    }
    changed_.notify_all();
  }
  void Stopped() {
    {
      const std::lock_guard lock(mu_);
      ++stopped_;
    }
    changed_.notify_all();
  }
  // Waits until `n` creations are answered (true) or every client has
  // stopped; the limit only bounds a failing test.
  bool WaitForAnswers(std::size_t n, int clients) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return answered_.size() >= n || stopped_ == clients; });
    return answered_.size() >= n;
  }
  void Unexpected(std::string what) {
    const std::lock_guard lock(mu_);
    unexpected_.push_back(std::move(what));
  }
  std::vector<Answered> answered() const {
    const std::lock_guard lock(mu_);
    return answered_;
  }
  std::vector<std::string> unexpected() const {
    const std::lock_guard lock(mu_);
    return unexpected_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int stopped_ = 0;
  std::vector<Answered> answered_;
  std::vector<std::string> unexpected_;
};

// Creates profiles named `prefix` + 0, 1, ... one after another on one
// connection until the server stops answering.
void CreateProfiles(int port, const std::string& prefix, Record& record) {
  struct Done {
    Record& record;
    ~Done() { record.Stopped(); }
  } done{record};
  auto connection = Connection::Open(port);
  if (!connection) return;  // killed before this client got in
  static const std::regex kId(R"re("id":(\d+))re");
  for (int n = 0;; ++n) {
    const std::string name = prefix + std::to_string(n);
    std::string body = R"({"name":")";
    body.append(name)
        .append(R"(","host":"192.0.2.1","port":8728,"username":"admin","password":"secret-)")
        .append(name)
        .append(R"("})");
    const Request request("POST", "/api/router-profiles", {{"Content-Type", "application/json"}},
                          std::move(body));
    auto res = Exchange(*connection, request);
    if (!res) return;  // the kill
    std::smatch id;
    if (res->status != 201 || !std::regex_search(res->body, id, kId)) {
      record.Unexpected(name + ": " + std::to_string(res->status) + " " + res->body);
      return;
    }
    record.Answer({std::stoll(id[1].str()), name});
  }
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

// The rows of one query, each column as text.
std::vector<std::vector<std::string>> Rows(sqlite3* db, const char* sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const auto* text = sqlite3_column_text(raw, i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  return rows;
}

// Opens the file as the next start would (a transaction the kill cut short
// is rolled back then) and checks it against everything answered so far.
void ExpectIntact(const std::filesystem::path& file, const std::vector<Answered>& answered,
                  const std::string& round) {
  SCOPED_TRACE(round);
  if (!std::filesystem::exists(file)) {
    // Killed before the database was made: nothing can have been answered.
    EXPECT_TRUE(answered.empty());
    return;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const DatabaseHandle db(raw);
  ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_busy_timeout(raw, 5000);

  const auto check = Rows(raw, "PRAGMA integrity_check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0][0], "ok");

  std::map<std::int64_t, std::string> stored;
  for (const auto& row : Rows(raw, "SELECT id, name FROM router_profiles")) {
    stored[std::stoll(row[0])] = row[1];
  }
  for (const Answered& a : answered) {
    const auto it = stored.find(a.id);
    ASSERT_NE(it, stored.end()) << "profile " << a.name << " (id " << a.id << ") was answered 201"
                                << " but is not in the database";
    EXPECT_EQ(it->second, a.name) << "id " << a.id;
  }
}

// The files a data directory may hold after these runs: the database, its
// rollback journal (a kill can leave one, which the next opening rolls back)
// and the key. Anything else is a file a killed start left half-made.
void ExpectOnlyDataFiles(const std::filesystem::path& dir, const std::string& round) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "corvane.db" || name == "corvane.db-journal" || name == "secret.key")
        << round << ": " << name << " left in " << dir;
  }
}

// Polls until `done` holds; the limit only bounds a failing test.
template <class Done>
bool PollUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(Durability, ProfilesAnsweredSurviveAKillAtAnyMoment) {
  Sandbox sandbox;
  const std::filesystem::path file = sandbox.DataDir() / "corvane.db";
  // Serving: killed once this many creations are answered, and then after
  // this long, which lands before, inside or after the writes of the next
  // ones (a creation takes some tens of milliseconds, most of it syncing).
  // A first start: killed this long after its data directory appears, which
  // lands among the files it then makes.
  constexpr std::size_t kAnswersFirst[] = {0, 1, 2, 3, 5};
  constexpr std::chrono::milliseconds kThen[] = {0ms, 4ms, 11ms, 23ms, 37ms, 60ms};
  constexpr std::chrono::microseconds kDuringStart[] = {0us, 1000us, 2500us, 6000us};
  std::vector<Answered> answered;

  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "round " + std::to_string(round);
    if (round % 5 == 0) {
      const std::filesystem::path dir = sandbox.home() / ("first-start-" + std::to_string(round));
      RunOptions run;
      run.Args({"-data-dir", dir.string()});
      auto process = Launch(sandbox, run);
      ASSERT_TRUE(process) << process.error().message;
      ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(dir); })) << name;
      std::this_thread::sleep_for(kDuringStart[(round / 5) % std::size(kDuringStart)]);
      process->Kill();
      ExpectIntact(dir / "corvane.db", {}, name);

      auto again = Server::Start(sandbox, run);
      ASSERT_TRUE(again) << name << ": " << again.error().message;
      auto listing = Exchange((*again)->port(), {"GET", "/api/router-profiles"});
      ASSERT_TRUE(listing) << name << ": " << listing.error().message;
      EXPECT_EQ(listing->status, 200) << name << ": " << listing->body;
      (*again)->process().Kill();
      ExpectOnlyDataFiles(dir, name);
      continue;
    }

    auto server = Server::Start(sandbox);
    ASSERT_TRUE(server) << name << ": " << server.error().message;
    Record record;
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(CreateProfiles, (*server)->port(),
                           "r" + std::to_string(round) + "c" + std::to_string(c) + "-",
                           std::ref(record));
    }
    const std::size_t first = kAnswersFirst[(round + round / 5) % std::size(kAnswersFirst)];
    EXPECT_TRUE(record.WaitForAnswers(first, kClients))
        << name << ": fewer than " << first << " creations answered";
    std::this_thread::sleep_for(kThen[round % std::size(kThen)]);
    (*server)->process().Kill();
    for (auto& client : clients) client.join();

    EXPECT_TRUE(record.unexpected().empty()) << name << ": " << record.unexpected().front();
    for (Answered& a : record.answered()) answered.push_back(std::move(a));
    ExpectIntact(file, answered, name);
    ExpectOnlyDataFiles(sandbox.DataDir(), name);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The rounds should have been long enough for creations to be answered at
  // all; otherwise the test would have checked nothing.
  EXPECT_FALSE(answered.empty());

  // And corvane itself lists them all after the last kill.
  auto server = Server::Start(sandbox);
  ASSERT_TRUE(server) << server.error().message;
  auto listing = Exchange((*server)->port(), {"GET", "/api/router-profiles"});
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->status, 200);
  for (const Answered& a : answered) {
    EXPECT_NE(listing->body.find(R"("name":")" + a.name + R"(")"), std::string::npos) << a.name;
  }
}

}  // namespace
}  // namespace corvane::itest
