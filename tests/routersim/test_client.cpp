/*
 * Encodes and decodes length-prefixed sentences and runs a blocking client over a loopback TCP or
 * TLS socket. Every network step goes through RunFor, which drives the one io_context until the
 * step's handler fires or the timeout passes. Connect always returns a client and records any
 * failure in error_. Send encodes and writes; Read fills buffer_ until TakeSentence can take a
 * whole sentence off its front; Call and Login build on both. The tls_ flag picks, on each call,
 * the TLS stream or the raw socket beneath it.
 */
#include "test_client.h"

#include <openssl/pem.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace routersim::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string Encode(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    const uint32_t n = static_cast<uint32_t>(w.size());
    // The high bits of the first byte give the prefix size. For example, a 200-byte word (0xC8) is
    // written as 0x80 0xC8, while 0x4000 becomes c0 40 00.
    if (n < 0x80) {
      out += static_cast<char>(n);
    } else if (n < 0x4000) {
      out += static_cast<char>((n >> 8) | 0x80);
      out += static_cast<char>(n & 0xFF);
    } else if (n < 0x200000) {
      out += static_cast<char>((n >> 16) | 0xC0);
      out += static_cast<char>((n >> 8) & 0xFF);
      out += static_cast<char>(n & 0xFF);
    } else {
      out += static_cast<char>((n >> 24) | 0xE0);
      out += static_cast<char>((n >> 16) & 0xFF);
      out += static_cast<char>((n >> 8) & 0xFF);
      out += static_cast<char>(n & 0xFF);
    }
    out += w;
  }
  // A zero-length word ends the sentence.
  out += '\0';
  return out;
}

namespace {

// Takes one sentence off the front of `buf`; false when it is not complete yet.
bool TakeSentence(std::string& buf, Words& out) {
  Words words;
  size_t pos = 0;
  for (;;) {
    if (pos >= buf.size()) return false;
    const auto b0 = static_cast<unsigned char>(buf[pos]);
    // Counts the extra length bytes from the lead byte's high bits. 0xxxxxxx takes none, 10xxxxxx
    // one, 110xxxxx two, and anything else three.
    size_t extra = (b0 & 0x80) == 0 ? 0 : (b0 & 0xC0) == 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : 3;
    if (pos + 1 + extra > buf.size()) return false;
    // The mask drops the marker bits. For 0x80 0xC8, extra is 1 and len is 0x00, then (0 << 8) |
    // 0xC8 = 200.
    size_t len = b0 & (extra == 0 ? 0x7F : extra == 1 ? 0x3F : extra == 2 ? 0x1F : 0x0F);
    for (size_t i = 1; i <= extra; ++i) len = (len << 8) | static_cast<unsigned char>(buf[pos + i]);
    pos += 1 + extra;
    if (len == 0) break;
    if (pos + len > buf.size()) return false;
    words.push_back(buf.substr(pos, len));
    pos += len;
  }
  // Consumes bytes only once a whole sentence has been parsed. An incomplete one stays in buf for
  // the next read.
  buf.erase(0, pos);
  out = std::move(words);
  return true;
}

}  // namespace

std::string Attr(const Words& sentence, const std::string& name) {
  const std::string prefix = "=" + name + "=";
  for (const auto& w : sentence) {
    // rfind at position 0 is a prefix test, and the first matching word wins. "=ret=*1" with name
    // "ret" yields "*1". An empty value and an absent attribute both give "".
    if (w.rfind(prefix, 0) == 0) return w.substr(prefix.size());
  }
  return {};
}

// stream_ is built from io_ and ctx_, which the header declares before it, so both exist first.
TestClient::TestClient() : ctx_(asio::ssl::context::tls_client), stream_(io_, ctx_) {}

template <class Op>
TestClient::Status TestClient::RunFor(Op op, std::chrono::milliseconds timeout) {
  bool done = false;
  boost::system::error_code result;
  // restart is needed because an earlier run_for or run leaves io_ stopped.
  io_.restart();
  op([&](boost::system::error_code ec) {
    done = true;
    result = ec;
  });
  io_.run_for(timeout);
  // The handler still references the stack variables done and result, as well as whatever op
  // captured. Cancelling and then running to completion lets it fire before they go out of scope.
  if (!done) {
    boost::system::error_code ignored;
    stream_.lowest_layer().cancel(ignored);
    io_.restart();
    io_.run();
    return Status::kTimeout;
  }
  if (!result) return Status::kOk;
  // stream_truncated is how the TLS layer reports a peer that closed without a close_notify, so it
  // counts as closed too.
  if (result == asio::error::eof || result == asio::ssl::error::stream_truncated) {
    return Status::kClosed;
  }
  if (result == asio::error::connection_reset) return Status::kReset;
  return Status::kError;
}

std::unique_ptr<TestClient> TestClient::Connect(uint16_t port, bool tls,
                                                const std::string& tls_host) {
  std::unique_ptr<TestClient> c(new TestClient());
  c->tls_ = tls;
  // With an empty tls_host, no verify mode or server name is set, and any certificate is accepted.
  if (tls && !tls_host.empty()) {
    // Reads SSL_CERT_FILE, which tests point at their throwaway CA.
    c->ctx_.set_default_verify_paths();
    c->stream_.set_verify_mode(asio::ssl::verify_peer);
    c->stream_.set_verify_callback(asio::ssl::host_name_verification(tls_host));
    SSL_set_tlsext_host_name(c->stream_.native_handle(), tls_host.c_str());
  }
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  auto st = c->RunFor([&](auto done) { c->stream_.lowest_layer().async_connect(ep, done); },
                      std::chrono::seconds(10));
  // The client is returned even on failure; callers check connected().
  if (st != Status::kOk) {
    c->error_ = "connect failed";
    return c;
  }
  // Sets no_delay so that short sentences go out at once instead of being held back for
  // coalescing.
  c->stream_.lowest_layer().set_option(tcp::no_delay(true));
  if (tls) {
    st = c->RunFor(
        [&](auto done) { c->stream_.async_handshake(asio::ssl::stream_base::client, done); },
        std::chrono::seconds(10));
    if (st != Status::kOk) c->error_ = "handshake failed";
  }
  return c;
}

std::string TestClient::PeerCertificatePem() {
  // The get1 call takes a reference, which X509_free releases below.
  X509* cert = SSL_get1_peer_certificate(stream_.native_handle());
  if (cert == nullptr) return {};
  BIO* out = BIO_new(BIO_s_mem());
  std::string pem;
  if (out != nullptr && PEM_write_bio_X509(out, cert) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    pem.assign(data, static_cast<size_t>(size));
  }
  BIO_free(out);
  X509_free(cert);
  return pem;
}

void TestClient::SendRaw(const std::string& bytes) {
  last_ = RunFor(
      [&](auto done) {
        auto handler = [done](boost::system::error_code ec, size_t) { done(ec); };
        if (tls_) {
          // bytes stays valid because RunFor blocks until the write's handler has run.
          asio::async_write(stream_, asio::buffer(bytes), handler);
        } else {
          asio::async_write(stream_.next_layer(), asio::buffer(bytes), handler);
        }
      },
      std::chrono::seconds(10));
}

TestClient::Status TestClient::Read(Words& out, std::chrono::milliseconds timeout) {
  std::array<char, 8192> chunk{};
  // Tries the buffer first, so a sentence left over from an earlier read is returned without any
  // I/O. The timeout applies to each read, not to the whole sentence.
  while (!TakeSentence(buffer_, out)) {
    size_t got = 0;
    const auto st = RunFor(
        [&](auto done) {
          auto handler = [done, &got](boost::system::error_code ec, size_t n) {
            got = n;
            done(ec);
          };
          if (tls_) {
            stream_.async_read_some(asio::buffer(chunk), handler);
          } else {
            stream_.next_layer().async_read_some(asio::buffer(chunk), handler);
          }
        },
        timeout);
    // Appends before checking the status, so any bytes reported along with an error are kept.
    buffer_.append(chunk.data(), got);
    if (st != Status::kOk) return last_ = st;
  }
  return last_ = Status::kOk;
}

std::vector<Words> TestClient::Call(const Words& words) {
  Send(words);
  std::vector<Words> replies;
  Words s;
  while (Read(s) == Status::kOk) {
    replies.push_back(s);
    // Any status other than kOk also ends the list, and that status is left in last_.
    if (s.front() == "!done" || s.front() == "!fatal") break;
  }
  return replies;
}

bool TestClient::Login(const std::string& user, const std::string& password) {
  const auto r = Call({"/login", "=name=" + user, "=password=" + password});
  // A trap followed by !done gives two replies, so it counts as a failure.
  return r.size() == 1 && r[0].front() == "!done";
}

}  // namespace routersim::testing
