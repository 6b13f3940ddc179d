// ID3 tags made byte by byte for tests: ID3v2.2, 2.3 and 2.4 tags with
// text frames in any of the four encodings, and ID3v1 tags.
#pragma once
#include <cstdint>
#include <string>

namespace tvltest {

inline std::string id3Syncsafe(std::uint32_t v) {
  return {char((v >> 21) & 127), char((v >> 14) & 127), char((v >> 7) & 127), char(v & 127)};
}

inline std::string id3Be(std::uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
  return out;
}

// UTF-16 of ASCII text or of the code points given, little- or big-endian.
inline std::string id3Utf16(const std::u16string& text, bool bigEndian) {
  std::string out;
  for (char16_t c : text) {
    if (bigEndian) out += {char(c >> 8), char(c & 0xFF)};
    else out += {char(c & 0xFF), char(c >> 8)};
  }
  return out;
}

// A text frame's body in an encoding: 0 ISO-8859-1, 1 UTF-16 with BOM
// (little-endian), 2 UTF-16BE, 3 UTF-8. `text` is given as the encoding
// wants it (Latin-1 bytes, UTF-8 bytes), or as UTF-16 for 1 and 2.
inline std::string id3Text8(int encoding, const std::string& text) { return std::string(1, char(encoding)) + text; }
inline std::string id3Text16(int encoding, const std::u16string& text) {
  std::string body(1, char(encoding));
  if (encoding == 1) body += "\xFF\xFE";
  return body + id3Utf16(text, encoding == 2);
}

// One frame of a tag of version ver (2, 3 or 4).
inline std::string id3Frame(int ver, const std::string& id, const std::string& body, std::uint8_t formatFlags = 0) {
  if (ver == 2) return id + id3Be(std::uint32_t(body.size()), 3) + body;
  std::string size = ver == 4 ? id3Syncsafe(std::uint32_t(body.size())) : id3Be(std::uint32_t(body.size()), 4);
  return id + size + std::string{char(0), char(formatFlags)} + body;
}

// The whole tag around frames, with some padding after them.
inline std::string id3Tag(int ver, const std::string& frames, std::uint8_t flags = 0) {
  std::string body = frames + std::string(32, '\0');
  return std::string("ID3") + char(ver) + char(0) + char(flags) + id3Syncsafe(std::uint32_t(body.size())) + body;
}

// The 128-byte ID3v1 tag (fields cut or padded with zeros).
inline std::string id3v1(const std::string& title, const std::string& artist) {
  auto field = [](std::string s) {
    s.resize(30, '\0');
    return s;
  };
  return "TAG" + field(title) + field(artist) + std::string(30, '\0') + "2024" + std::string(30, '\0') + char(12);
}

}  // namespace tvltest
