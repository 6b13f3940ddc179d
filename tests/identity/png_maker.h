// Whole, valid PNG images for tests: 8-bit greyscale, the image data kept
// in stored (uncompressed) deflate blocks, every checksum right.
#pragma once
#include <cstdint>
#include <string>

namespace tvltest {

// The CRC-32 that PNG prescribes, worked out bit by bit with the reflected polynomial; it starts
// from all ones and is inverted at the end.
inline std::uint32_t pngCrc(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline void putBE32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(char(v >> (8 * i) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data. An empty chunk such
// as IEND therefore takes 12 bytes.
inline std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  putBE32(out, std::uint32_t(data.size()));
  std::string body = type + data;
  out += body;
  putBE32(out, pngCrc(body));
  return out;
}

// A w x h greyscale picture whose rows are filled with shade.
inline std::string makePng(std::uint32_t w, std::uint32_t h, unsigned char shade = 0x80) {
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    // Row y gets shade + y, wrapping at 256: with 0x80, row 128 is 0.
    raw.append(w, char(shade + y));
  }
  std::string z = "\x78\x01";
  // Adler-32 of the uncompressed rows, which ends the zlib stream.
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so it holds at most 65535 bytes. A 512 x 512 picture has
  // 262656 raw bytes: four full blocks and one of 516. The test for at == 0 lets empty data still
  // produce its one final block.
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(char(n & 0xFF));
    z.push_back(char(n >> 8));
    // The length is repeated with its bits inverted, as the format demands.
    z.push_back(char(~n & 0xFF));
    z.push_back(char(~n >> 8 & 0xFF));
    z.append(raw, at, n);
    at += n;
    if (last) break;
  }
  putBE32(z, b << 16 | a);
  std::string ihdr;
  putBE32(ihdr, w);
  putBE32(ihdr, h);
  // The explicit length keeps the zero bytes.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, greyscale
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", z) + pngChunk("IEND", "");
}

inline std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The unsigned casts keep bytes from 0x80 up from being sign-extended over their neighbours.
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t n = std::uint32_t((unsigned char)in[i]) << 16 | std::uint32_t((unsigned char)in[i + 1]) << 8 |
                      (unsigned char)in[i + 2];
    for (int k = 3; k >= 0; --k) out.push_back(abc[n >> (6 * k) & 63]);
  }
  // One byte left over gives two characters and "==": "M" becomes "TQ==". Two left over give three
  // and "=".
  if (i + 1 == in.size()) {
    std::uint32_t n = std::uint32_t((unsigned char)in[i]) << 16;
    out += {abc[n >> 18 & 63], abc[n >> 12 & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    std::uint32_t n = std::uint32_t((unsigned char)in[i]) << 16 | std::uint32_t((unsigned char)in[i + 1]) << 8;
    out += {abc[n >> 18 & 63], abc[n >> 12 & 63], abc[n >> 6 & 63], '='};
  }
  return out;
}

inline std::string pngURL(const std::string& png) { return "data:image/png;base64," + base64(png); }

}  // namespace tvltest
