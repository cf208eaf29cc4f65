/*
 * Checks the logging helpers. FormatLogLine renders an instant in the process's local zone as
 * year/month/day and time, then a space, the message and one newline. Log writes such lines to
 * standard error, and they stay whole even when many threads write at once. Fatal writes one line
 * and exits with status 1. ScopedZone and CaptureStderr change process-wide state, the TZ variable
 * and descriptor 2, and put it back when they finish.
 */
#include "common/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

// Sets TZ for the scope of the object; tzset makes localtime_r see it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  // Empty when TZ was unset; the destructor must then unset TZ rather than set it to an empty
  // value.
  std::optional<std::string> old_;
};

TEST(FormatLogLine, LocalDateAndTimeThenMessage) {
  // 2026-12-16 07:14:26 UTC
  const auto when = std::chrono::system_clock::from_time_t(1797405266);
  struct Case {
    const char* tz;
    const char* message;
    const char* want;
  };
  // <-08>8 is eight hours west of UTC, so 07:14:26 becomes 23:14:26 on the previous day. A message
  // that already ends in a newline gets no second one.
  const Case cases[] = {
      {"UTC0", "Server starting on http://localhost:8000",
       "2026/12/16 07:14:26 Server starting on http://localhost:8000\n"},
      // 14 hours east of UTC: the local date is already the next day.
      {"<+14>-14", "x", "2026/12/16 21:14:26 x\n"},
      {"<-08>8", "already ends\n", "2026/12/15 23:14:26 already ends\n"},
      {"UTC0", "", "2026/12/16 07:14:26 \n"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.tz);
    EXPECT_EQ(FormatLogLine(when, c.message), c.want) << c.tz;
  }
}

// Runs `body` with standard error sent to a file and returns what was written.
template <class F>
std::string CaptureStderr(F body) {
  char path[] = "/tmp/corvane-log-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  // Saves the real standard error so it can be put back after the body. The temporary file is read
  // only after both descriptors are closed.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ::unlink(path);
  return out;
}

TEST(Log, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Each line carries 300 filler characters, from 8 threads of 200 lines each. A line cut into by
  // another thread fails the full-line match, and 1600 lines must come out.
  const std::string filler(300, '.');
  const std::string out = CaptureStderr([&] {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          Log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler);
        }
      });
    }
    for (auto& th : threads) th.join();
  });

  const std::regex line_re(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d+) line (\d+) \.{300})");
  std::istringstream lines(out);
  // next[t] is the index that the next line of thread t must carry.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "lines of one thread stay in order";
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  // Death-test patterns are POSIX extended regular expressions: no \d.
  EXPECT_EXIT(Fatal("failed to init db: boom"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} failed to init db: boom\n$");
}

}  // namespace
}  // namespace corvane
