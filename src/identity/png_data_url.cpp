/*
 * Turns an icon uploaded as a data URL into raw PNG bytes, or refuses it. pngFromDataURL runs the
 * checks in turn: a JSON string, the prefix, strict base64, the size limit, then the header
 * through pngHeaderIs. Each failure throws the same "icon_type" error, so callers need not tell
 * them apart. The one lasting state is the constant table inside crc32.
 */
#include "identity/png_data_url.h"

#include <array>
#include <cstdint>

#include "core/api_error.h"

namespace tvl {
namespace {

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // One step for each bit of the byte, lowest first, with the bit-reversed CRC-32 polynomial
      // that PNG uses.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t be32(std::string_view s, std::size_t at) {
  // Plain char may be signed: without the cast, byte 0x89 could widen to 0xFFFFFF89 and swamp the
  // other three.
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Bit depths allowed for each colour type.
bool depthFits(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

ApiErr errIconType() { return ApiErr(400, "Please choose a PNG, JPEG or WebP image.", "icon_type"); }

}  // namespace

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::array<int, 4> quad{};
  // have counts the filled places of quad, pad the "=" signs seen.
  int have = 0, pad = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (pad > 0 && c != '=') return std::nullopt;  // nothing may follow padding
    int v = 0;
    if (c == '=') {
      // Padding may only fill the third or fourth place. After a padded quad have is 0 again, so a
      // further "=" is refused here too.
      if (have < 2) return std::nullopt;
      ++pad;
    } else if ((v = b64Value(c)) < 0) {
      return std::nullopt;
    }
    quad[have++] = v;
    if (have < 4) continue;
    std::uint32_t n = std::uint32_t(quad[0]) << 18 | std::uint32_t(quad[1]) << 12 |
                      std::uint32_t(quad[2]) << 6 | std::uint32_t(quad[3]);
    out.push_back(char(n >> 16 & 0xFF));
    // Each "=" drops one byte: "TQ==" gives 19, 16, 0, 0, so n is 0x4D0000 and only "M" is kept.
    if (pad < 2) out.push_back(char(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(char(n & 0xFF));
    have = 0;
    if (pad > 0) pad = 3;  // the quad with padding was the last one
  }
  // An unfinished quad, such as "TQ=", is refused rather than padded out.
  if (have != 0) return std::nullopt;
  return out;
}

bool pngHeaderIs(std::string_view png, std::uint32_t width, std::uint32_t height) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // 33 is the signature (8), length (4), type (4), header data (13) and checksum (4); the fixed
  // offsets below rely on it.
  if (png.size() < 33 || png.substr(0, 8) != kSignature) return false;
  if (be32(png, 8) != 13 || png.substr(12, 4) != "IHDR") return false;
  // The checksum covers type and data, 4 + 13 bytes, but not the length before them.
  if (crc32(png.substr(12, 17)) != be32(png, 29)) return false;
  unsigned depth = static_cast<unsigned char>(png[24]), colour = static_cast<unsigned char>(png[25]);
  if (!depthFits(colour, depth) || png[26] != 0 || png[27] != 0 || (png[28] != 0 && png[28] != 1)) return false;
  return be32(png, 16) == width && be32(png, 20) == height;
}

std::string pngFromDataURL(const nlohmann::json& value, int size) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!value.is_string()) throw errIconType();
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) throw errIconType();
  std::string_view encoded = std::string_view(text).substr(kPrefix.size());
  auto bytes = base64DecodeStrict(encoded);
  if (!bytes || bytes->size() > kIconMaxBytes) throw errIconType();
  if (!pngHeaderIs(*bytes, std::uint32_t(size), std::uint32_t(size))) throw errIconType();
  // The explicit move hands over the optional's buffer; a plain return of *bytes would copy it.
  return std::move(*bytes);
}

}  // namespace tvl
