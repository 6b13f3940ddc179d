// Random identifiers, codes, password hashes and secret comparison.
#pragma once
#include <string>
#include <string_view>

namespace tvl {

// n bytes from the system's secure random source.
std::string randomBytes(std::size_t n);
// n random bytes in unpadded URL-safe base64 (tokens, ids, keys, salts).
std::string rid(std::size_t n);
// A first-time setup code: 6 characters from an alphabet without I, O, 0, 1.
std::string makeSetupCode();
// PBKDF2-HMAC-SHA256, 210,000 rounds, salt = the salt text's bytes, 32 bytes
// out, standard base64 with padding (44 characters). Slow: never under mu.
std::string hashPw(std::string_view password, std::string_view salt);
// The SHA-256 digest of data (32 raw bytes).
std::string sha256(std::string_view data);
// Equal length and equal bytes, in time that depends only on the lengths.
bool constantTimeEq(std::string_view a, std::string_view b);

std::string base64Std(std::string_view data);
std::string base64Url(std::string_view data);  // unpadded

}  // namespace tvl
