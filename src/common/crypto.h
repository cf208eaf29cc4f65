// Small cryptographic building blocks over OpenSSL: random bytes, base64 and
// AES-256-GCM sealing. Byte strings travel as std::string, which owns arbitrary
// bytes and is what the SQLite and file layers hand around anyway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// `n` bytes from the operating system's entropy-seeded generator.
Result<std::string> RandomBytes(std::size_t n);

// `n` bytes straight from the kernel's generator (getrandom), waiting until it
// is seeded. For one-off secrets made at start-up: the first RandomBytes loads
// OpenSSL's configuration, providers and DRBG, work and resident pages that
// the many starts which never seal a password need not pay for.
Result<std::string> SystemRandomBytes(std::size_t n);

// Standard alphabet with '=' padding (RFC 4648 section 4).
std::string Base64Encode(std::string_view bytes);
// The exact inverse of Base64Encode: rejects whitespace, missing or misplaced
// padding and non-zero trailing bits, so one byte string has one text form.
Result<std::string> Base64Decode(std::string_view text);

// AES-256-GCM under a fresh random nonce; the result is nonce | ciphertext | tag.
// `aad` is authenticated but not stored: the same value must be given to open it.
Result<std::string> SealAesGcm(std::string_view key, std::string_view plaintext,
                               std::string_view aad);
// The plaintext of SealAesGcm's output, or an error when the key, the aad or any
// byte of `sealed` differs from what was sealed.
Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed, std::string_view aad);

}  // namespace corvane
