// Text helpers for what users send: cleaning, escaping, decoding.
#pragma once
#include <string>
#include <string_view>

namespace tvl {

// Decodes the code point at s[i] and moves i past it. A malformed sequence
// (a stray byte, a cut sequence, an overlong form, a surrogate, a value past
// U+10FFFF) gives U+FFFD and moves i by one byte only.
char32_t decodeUtf8(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Drops control characters (invalid UTF-8 becomes U+FFFD), trims Unicode
// white space at both ends and keeps at most n code points.
std::string cleanText(std::string_view s, std::size_t n);

// "&", "<", ">", '"' and "'" as HTML entities.
std::string htmlEscape(std::string_view s);

// Decodes "%XX" escapes (and "+" as a blank when asked); malformed escapes
// are kept as they stand.
std::string percentDecode(std::string_view s, bool plusIsSpace);
// A URL query component: "+" is a blank.
inline std::string queryUnescape(std::string_view s) { return percentDecode(s, true); }

// Number of bytes of a UTF-8 text (for the password length rules).
inline std::size_t byteLength(std::string_view s) { return s.size(); }

// True when the text holds nothing but Unicode white space.
bool isBlank(std::string_view s);

// Upper-cases ASCII letters; other bytes are kept.
std::string asciiUpper(std::string_view s);

// Trims ASCII white space at both ends.
std::string trimSpace(std::string_view s);

}  // namespace tvl
