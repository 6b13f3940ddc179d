#include "core/json_repair.h"

#include "core/text.h"

namespace tvl {
namespace {

// The value of the four hex digits at s[at], or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string repairJsonText(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Valid sequences re-encode to the same bytes; each bad byte becomes
      // U+FFFD.
      appendUtf8(out, decodeUtf8(in, i));
      continue;
    }
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= in.size() || in[i + 1] != 'u') {
      // Any other escape is two characters taken whole, so an escaped quote
      // or backslash never ends the string or starts an escape.
      std::size_t n = inString && c == '\\' && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) < 0x80 ? 2 : 1;
      out.append(in.substr(i, n));
      i += n;
      continue;
    }
    int u = hex4(in, i + 2);
    if (isHigh(u) && in.substr(i + 6, 2) == "\\u" && isLow(hex4(in, i + 8))) {
      out.append(in.substr(i, 12));
      i += 12;
    } else if (isHigh(u) || isLow(u)) {
      out += "\\ufffd";
      i += 6;
    } else {
      // A plain escape, or a malformed one that the parser will refuse.
      out.append(in.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

}  // namespace tvl
