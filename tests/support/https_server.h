// A small HTTPS file server on loopback for tests of HTTPS clients: a table of
// path -> canned answer, HEAD answered like GET without the body, and a log of
// the requests received. It runs on a thread of its own, so blocking clients in
// the test's thread can talk to it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::testing {

struct HttpsReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsServer {
 public:
  // Listens on 127.0.0.1 at a free port with the PEM certificate chain and key.
  static Result<std::unique_ptr<HttpsServer>> Start(const std::string& cert_file,
                                                    const std::string& key_file);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>"
  std::string origin() const;

  // Paths match the request target exactly; any other path answers 404.
  void Set(const std::string& path, HttpsReply reply);
  // A 302 to `location` (a full address).
  void Redirect(const std::string& path, const std::string& location);
  // Requests for `path` are taken in (and logged) but not answered until
  // Release(path), so a test can act while a client waits on one.
  void Hold(const std::string& path);
  void Release(const std::string& path);
  // Every request so far as "METHOD target", in arrival order.
  std::vector<std::string> Requests() const;

  struct State;

 private:
  explicit HttpsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::testing
