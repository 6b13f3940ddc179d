/*
 * Hashes with one OpenSSL call and spells the digest in hex, or returns empty text when that call
 * fails.
 */
#include "core/digest.h"

#include <openssl/evp.h>

namespace tvl {

std::string sha256Hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr) != 1) return "";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first: byte 0xaf gives "a", then "f".
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

}  // namespace tvl
