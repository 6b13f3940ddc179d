/*
 * Produces the random tokens and codes, the password hashes and the digests that sign-in rests on.
 * Random bytes become text through one shared base64 routine, which the two public encoders call
 * with their own alphabet and padding. Failures of the crypto library are thrown, so a caller
 * never goes on with a half-filled buffer.
 */
#include "core/ids.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tvl {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

namespace {
std::string base64(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, cut into four groups of six: "Man" gives "TWFu".
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63]; out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63]; out += alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    // A single last byte fills two characters, its low bits padded with zeros: "M" gives "TQ==",
    // or "TQ" without padding.
    unsigned v = byte(i) << 16;
    out += alphabet[v >> 18 & 63]; out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63]; out += alphabet[v >> 12 & 63]; out += alphabet[v >> 6 & 63];
    if (pad) out += "=";
  }
  return out;
}
}  // namespace

std::string base64Std(std::string_view data) {
  return base64(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}
std::string base64Url(std::string_view data) {
  return base64(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// Lengths count bytes, not characters: 18 bytes give 24 characters, 16 give 22.
std::string rid(std::size_t n) { return base64Url(randomBytes(n)); }

std::string makeSetupCode() {
  static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string raw = randomBytes(6), out;
  // The alphabet has exactly 32 characters, so the low five bits pick each with equal chance.
  // Changing its length would bias the choice or read past its end.
  for (char c : raw) out += alphabet[static_cast<unsigned char>(c) & 31];
  return out;
}

std::string hashPw(std::string_view password, std::string_view salt) {
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                        210000, EVP_sha256(), sizeof key, key) != 1)
    throw std::runtime_error("password hashing failed");
  // Stored hashes are compared as this text, so changing the rounds, the digest or the encoding
  // makes existing passwords fail.
  return base64Std(std::string_view(reinterpret_cast<char*>(key), sizeof key));
}

std::string sha256(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1 || len != sizeof md)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

bool constantTimeEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty texts count as equal, so a caller must rule out an empty secret itself where that
  // matters.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tvl
