// GCC 12 for armhf, at -O2, reports the Result<std::string> that co_spawn
// moves back from the hashing pool as maybe-uninitialized: a false positive.
// Returning plain strings instead would make the caller a coroutine with a
// callable in its co_await, which GCC 12 destroys twice.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "auth/password_hash.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "common/blocking_pool.h"
#include "common/log.h"

namespace corvane::auth {
namespace {

void InitSodium() {
  static const bool kReady = sodium_init() >= 0;
  if (!kReady) Fatal("libsodium failed to initialise");
}

// Two hashes at a time at most: each takes 64 MiB for its duration, and a
// third would only wait for a core anyway.
boost::asio::thread_pool& HashingPool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  InitSodium();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Error{"hash password: out of memory"};
  }
  return std::string(out.data());
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  InitSodium();
  // libsodium wants a terminated string no longer than its buffer size.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

const std::string& DummyHash() {
  static const std::string kHash = [] {
    std::array<unsigned char, 32> secret{};
    InitSodium();
    randombytes_buf(secret.data(), secret.size());
    std::string password(reinterpret_cast<const char*>(secret.data()), secret.size());
    auto hash = HashPassword(password);
    Wipe(password);
    if (!hash) Fatal(hash.error().message);
    return *hash;
  }();
  return kHash;
}

boost::asio::awaitable<Result<std::string>> HashPasswordOffLoop(std::string password) {
  return RunOn(HashingPool(), [password = std::move(password)]() mutable {
    Result<std::string> hash = HashPassword(password);
    Wipe(password);
    return hash;
  });
}

boost::asio::awaitable<bool> VerifyPasswordOffLoop(std::string hash, std::string password) {
  return RunOn(HashingPool(), [hash = std::move(hash), password = std::move(password)]() mutable {
    const bool ok = VerifyPassword(hash.empty() ? DummyHash() : hash, password);
    Wipe(password);
    return ok;
  });
}

}  // namespace corvane::auth
