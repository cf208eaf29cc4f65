// Reading one request as the server reads it, from bytes held in memory and
// cut into reads of every size: the answer a request gets must not depend on
// where its bytes happen to be split.
#include "app/request_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

namespace corvane::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// How reading `bytes` as one connection ended: the targets of the requests
// read, then the status of the refusal, or 0 for an end without one.
struct Outcome {
  std::vector<std::string> targets;
  int refusal = 0;
};

Outcome ReadAll(const std::string& bytes, std::size_t read_size, const ServerOptions& options) {
  asio::io_context io;
  Outcome out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        beast::test::stream connection(io, bytes);
        connection.read_size(read_size);
        connection.close_remote();
        beast::flat_buffer buffer;
        for (;;) {
          RequestParser parser;
          const beast::error_code ec =
              co_await ReadRequest(connection, buffer, parser, options, [] {});
          if (ec) {
            if (std::optional<api::HttpResponse> refusal = RefusalFor(ec)) {
              out.refusal = refusal->status;
            }
            co_return;
          }
          auto raw = parser.release();
          out.targets.push_back(ToRequest(raw).target);
        }
      },
      asio::detached);
  io.run();
  return out;
}

// A request whose request line and header fields each stay under `limit`
// while the head as a whole takes `head_bytes`.
std::string RequestWithHead(std::size_t head_bytes, std::size_t limit) {
  const std::string line = "GET /api/audit?action=" + std::string(limit / 2, 'a') + " HTTP/1.1\r\n";
  std::string head = line + "Host: 127.0.0.1\r\nX-Padding: ";
  const std::size_t rest = head_bytes - head.size() - 4;  // the padding, then two line ends
  head += std::string(rest, 'p') + "\r\n\r\n";
  EXPECT_EQ(head.size(), head_bytes);
  return head;
}

const std::size_t kReadSizes[] = {1, 7, 64, 100000};

TEST(ReadRequest, AHeadOverTheLimitIsRefusedHoweverItArrives) {
  ServerOptions options;
  options.header_limit = 256;
  const std::string request = RequestWithHead(300, options.header_limit);
  for (const std::size_t size : kReadSizes) {
    const Outcome out = ReadAll(request, size, options);
    EXPECT_TRUE(out.targets.empty()) << "reads of " << size;
    EXPECT_EQ(out.refusal, 431) << "reads of " << size;
  }
}

TEST(ReadRequest, AHeadAtTheLimitIsReadHoweverItArrives) {
  ServerOptions options;
  options.header_limit = 256;
  const std::string request = RequestWithHead(256, options.header_limit);
  for (const std::size_t size : kReadSizes) {
    const Outcome out = ReadAll(request + request, size, options);
    ASSERT_EQ(out.targets.size(), 2u) << "reads of " << size;
    EXPECT_EQ(out.refusal, 0) << "reads of " << size;
  }
}

TEST(ReadRequest, ABodyOverTheLimitIsRefusedHoweverItArrives) {
  ServerOptions options;
  options.body_limit = 16;
  const std::string request =
      "POST /api/scripts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n\r\n"
      "{\"name\":\"abcdef\"}";
  for (const std::size_t size : kReadSizes) {
    const Outcome out = ReadAll(request, size, options);
    EXPECT_TRUE(out.targets.empty()) << "reads of " << size;
    EXPECT_EQ(out.refusal, 413) << "reads of " << size;
  }
}

// A request behind another in the same read is parsed from the buffer
// without a read of its own; what it gets must not change for that.
TEST(ReadRequest, ARequestAlreadyBufferedGetsWhatAReadOneGets) {
  const ServerOptions options;
  const std::string first = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post =
      "POST /api/scripts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  for (const std::size_t size : kReadSizes) {
    Outcome out = ReadAll(first + post + first, size, options);
    EXPECT_EQ(out.targets, (std::vector<std::string>{"/api/health", "/api/scripts", "/api/health"}))
        << "reads of " << size;
    EXPECT_EQ(out.refusal, 0) << "reads of " << size;
    out = ReadAll(first + "NOT HTTP\r\n\r\n", size, options);
    EXPECT_EQ(out.targets, std::vector<std::string>{"/api/health"}) << "reads of " << size;
    EXPECT_EQ(out.refusal, 400) << "reads of " << size;
  }
}

}  // namespace
}  // namespace corvane::app
