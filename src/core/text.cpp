/*
 * Decodes, cleans and escapes text from users. decodeUtf8 underlies the Unicode-aware functions
 * and moves on by at least one byte per call, so their loops end on any input. cleanText gathers
 * code points, trims them and encodes them again through appendUtf8. The HTML and ASCII helpers
 * work on single bytes, which leaves multi-byte characters whole because all their bytes are 0x80
 * or above.
 */
#include "core/text.h"

#include <cstdint>

namespace tvl {

// The caller must ensure that i is below s.size().
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { ++i; return b; }
  int len = 0;
  char32_t cp = 0, min = 0;
  // min is the smallest value that needs this length. It exposes overlong forms: C0 80 decodes to
  // 0, below 0x80, and is refused.
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // Moving one byte, not len, lets a valid character right after a broken start still be read:
    // E2 41 gives U+FFFD and then "A".
    if ((c & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return cp;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
  }
}

namespace {

// Tab and line feed count as controls too, so cleanText joins the text around them: "a", line
// feed, "b" becomes "ab".
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode White_Space.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
}  // namespace

std::string cleanText(std::string_view s, std::size_t n) {
  std::u32string cps;
  cps.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = decodeUtf8(s, i);
    if (!isControl(c)) cps += c;
  }
  std::size_t a = 0, b = cps.size();
  while (a < b && isSpace(cps[a])) ++a;
  while (b > a && isSpace(cps[b - 1])) --b;
  // The limit counts code points after trimming, so a character is never cut in its middle, but
  // the result can exceed n bytes.
  if (b - a > n) b = a + n;
  std::string out;
  out.reserve(b - a);
  for (std::size_t i = a; i < b; ++i) appendUtf8(out, cps[i]);
  return out;
}

bool isBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!isSpace(decodeUtf8(s, i))) return false;
  // Empty text counts as blank.
  return true;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The result may hold any byte, including zero or invalid UTF-8.
std::string percentDecode(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decoded output is not scanned again: "%2B" gives a plus sign, not a blank, and "%2541" gives
    // "%41".
    if (plusIsSpace && s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t a = 0, b = s.size();
  while (a < b && sp(s[a])) ++a;
  while (b > a && sp(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace tvl
