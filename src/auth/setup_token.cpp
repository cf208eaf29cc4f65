#include "auth/setup_token.h"

#include <sodium.h>

#include <array>

#include "common/hex.h"
#include "common/log.h"

namespace corvane::auth {
namespace {

constexpr std::int64_t kLifetimeSeconds = 3600;

}  // namespace

std::string SetupToken::Issue(std::int64_t now) {
  if (sodium_init() < 0) Fatal("libsodium failed to initialise");
  std::array<unsigned char, 16> random{};
  randombytes_buf(random.data(), random.size());
  token_ = HexEncode(random.data(), random.size());
  expires_ = now + kLifetimeSeconds;
  return token_;
}

bool SetupToken::Redeem(std::string_view token, std::int64_t now) {
  const bool live = !token_.empty() && now < expires_;
  const bool same = live && token.size() == token_.size() &&
                    sodium_memcmp(token.data(), token_.data(), token_.size()) == 0;
  // A wrong guess voids nothing: it would let anyone on the network cancel
  // the token. Only a use does.
  if (same) {
    token_.clear();
    expires_ = 0;
  }
  return same;
}

}  // namespace corvane::auth
