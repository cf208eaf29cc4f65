#include "update/signature.h"

#include <sodium.h>

#include "common/hex.h"

namespace corvane::update {

Result<ReleaseKey> ParseReleaseKey(std::string_view hex) {
  ReleaseKey key{};
  if (hex.size() != key.size() * 2) {
    return Error{"update release key: not 64 hexadecimal digits"};
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return Error{"update release key: not 64 hexadecimal digits"};
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

namespace {

// The standard base64 alphabet, its padding and the white space a .sig file
// may hold. libsodium's decoder reads some bytes outside the alphabet (with
// the high bit set) as digits, so the text is held to the alphabet first: one
// signature has one spelling.
bool IsSignatureText(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' ||
                    c == '\n';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Status VerifyManifestSignature(std::string_view manifest, std::string_view signature,
                               const ReleaseKey& key) {
  static_assert(std::tuple_size_v<ReleaseKey> == crypto_sign_PUBLICKEYBYTES);
  // Idempotent and thread-safe; selects the fastest implementation once.
  if (sodium_init() < 0) return Error{"libsodium failed to initialise"};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::size_t decoded = 0;
  // Without an end pointer, anything after the signature fails the decoding,
  // and so does a signature that does not fit.
  const bool parsed =
      IsSignatureText(signature) &&
      sodium_base642bin(sig.data(), sig.size(), signature.data(), signature.size(), " \t\r\n",
                        &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  if (!parsed || decoded != sig.size()) {
    return Error{"update manifest signature is malformed (not the base64 of 64 bytes)",
                 ErrorKind::kUpstream};
  }
  if (crypto_sign_verify_detached(sig.data(),
                                  reinterpret_cast<const unsigned char*>(manifest.data()),
                                  manifest.size(), key.data()) != 0) {
    return Error{"update manifest signature does not verify", ErrorKind::kUpstream};
  }
  return {};
}

}  // namespace corvane::update
