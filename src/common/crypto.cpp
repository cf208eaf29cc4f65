/*
 * Implements random bytes, strict base64 and AES-256-GCM sealing over OpenSSL's EVP interface; the
 * fallible functions report failure as an Error in a Result. Sealing draws its nonce from
 * RandomBytes and lays out nonce, ciphertext and tag in one string, and opening splits that same
 * layout, so both depend on the three size constants agreeing. Every length handed to OpenSSL
 * passes FitsInt first, because the EVP calls take int lengths. Base64Decode stays the exact
 * inverse of Base64Encode by rejecting padding and trailing bits the encoder never produces.
 */
#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>

namespace corvane {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lets unique_ptr free the cipher context on every return path, including each early error return
// below.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes unsigned char pointers; these reinterpret the same bytes in place without copying.
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// Value of a base64 digit, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Status CheckKey(std::string_view key) {
  if (key.size() != kAesGcmKeySize) {
    return Error{"aes-gcm: key must be " + std::to_string(kAesGcmKeySize) + " bytes, got " +
                 std::to_string(key.size())};
  }
  return {};
}

// OpenSSL counts lengths in int.
bool FitsInt(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // The size check runs first, so a request above INT_MAX fails instead of being truncated by the
  // cast; RAND_bytes reports success only as 1.
  if (!FitsInt(n) || RAND_bytes(Bytes(out), static_cast<int>(n)) != 1) {
    return Error{"random bytes: generator failed"};
  }
  return out;
}

Result<std::string> SystemRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped;
  // with flags 0 it blocks until the kernel generator is seeded.
  while (got < n) {
    const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    // An interrupted call is retried; any other error, or a zero return that would otherwise loop
    // forever, is a failure.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Error{"random bytes: generator failed"};
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes big-endian into 24 bits and emits four 6-bit indices from the top down:
    // bytes 0x4D 0x61 0x6E give "TWFu".
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += kBase64Alphabet[v >> 6 & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One or two leftover bytes are zero-filled on the right: one byte yields two digits and "==",
  // two bytes three digits and "=", so "M" gives "TQ==" and "Ma" gives "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  const Error bad{"base64: malformed input"};
  // Encoded text always comes in whole groups of four, so a length such as 5 is rejected at once;
  // an empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return bad;
  std::size_t pad = 0;
  // Padding is counted only at the end of the text; a '=' anywhere else reaches Base64Value and
  // fails, as in "AB=C".
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padded positions count as zero digits: "TQ==" gives digits 2 and v = 0x4D0000.
    const std::size_t digits = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int d = 0;
      if (j < digits) {
        d = Base64Value(text[i + j]);
        if (d < 0) return bad;
      }
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    // With digits 2 only the top byte is appended; "TR==" would also give 0x4D but leaves 0x1000
    // in the low bits, which the check below rejects.
    out += static_cast<char>(v >> 16 & 0xFF);
    if (digits > 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (digits > 3) out += static_cast<char>(v & 0xFF);
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if ((digits == 2 && (v & 0xFFFF) != 0) || (digits == 3 && (v & 0xFF) != 0)) return bad;
  }
  return out;
}

Result<std::string> SealAesGcm(std::string_view key, std::string_view plaintext,
                               std::string_view aad) {
  // The key length is checked before any OpenSSL call, since AES-256 reads exactly 32 key bytes.
  if (auto ok = CheckKey(key); !ok) return ok.error();
  if (!FitsInt(plaintext.size()) || !FitsInt(aad.size())) return Error{"aes-gcm: input too large"};
  // A fresh 12-byte nonce for each seal; it is stored in front of the ciphertext, which is how
  // OpenAesGcm recovers it.
  auto nonce = RandomBytes(kAesGcmNonceSize);
  if (!nonce) return nonce.error();

  std::string out = *nonce;
  // GCM adds no padding, so the ciphertext is as long as the plaintext: sealing 5 bytes gives 12 +
  // 5 + 16 = 33.
  out.resize(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
  unsigned char* ct = Bytes(out) + kAesGcmNonceSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The order is required: cipher, nonce length, then key and nonce, then aad (null output means
  // authenticate only), then plaintext, then finalise before the tag is read. Finalising writes no
  // bytes for GCM, so the tag lands at ct + plaintext.size(), directly after the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, ct + plaintext.size()) !=
          1) {
    return Error{"aes-gcm: encryption failed"};
  }
  return out;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed,
                               std::string_view aad) {
  if (auto ok = CheckKey(key); !ok) return ok.error();
  // Anything shorter than nonce plus tag, 28 bytes, cannot be sealed data; exactly 28 bytes opens
  // to an empty plaintext.
  if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize) {
    return Error{"aes-gcm: sealed data too short"};
  }
  if (!FitsInt(sealed.size()) || !FitsInt(aad.size())) return Error{"aes-gcm: input too large"};
  // Splits the SealAesGcm layout back apart: for 33 bytes, the nonce is bytes 0 to 11, the
  // ciphertext 12 to 16, and the tag 17 to 32.
  const std::string_view nonce = sealed.substr(0, kAesGcmNonceSize);
  const std::string_view ct =
      sealed.substr(kAesGcmNonceSize, sealed.size() - kAesGcmNonceSize - kAesGcmTagSize);
  // The tag control takes a non-const pointer.
  std::array<unsigned char, kAesGcmTagSize> tag{};
  sealed.substr(sealed.size() - kAesGcmTagSize)
      .copy(reinterpret_cast<char*>(tag.data()), tag.size());

  std::string out(ct.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The expected tag is set before the final step, which compares it with the tag computed over
  // the aad and the ciphertext.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(out), &len, Bytes(ct), static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()) != 1) {
    return Error{"aes-gcm: decryption failed"};
  }
  // Only the final step checks the tag; until it passes, `out` is unauthenticated.
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + len, &final_len) != 1) {
    return Error{"message authentication failed"};
  }
  return out;
}

}  // namespace corvane
