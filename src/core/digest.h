// Content digests: the same bytes give the same text on every run.
#pragma once
#include <string>
#include <string_view>

namespace tvl {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tvl
