/*
 * Compresses whole texts in memory, picks a reply's coding and hashes bytes. chooseCoding() asks
 * verdict() about one coding at a time; verdict() splits the header at commas and leaves each
 * element's parameters to refused(). An empty result from a compressor means failure, since even
 * an empty text compresses to some bytes.
 */
#include "http/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace tvl::http {

std::string gzipText(std::string_view text, int level) {
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  // Room for the worst case, so that the single deflate call can finish; anything but Z_STREAM_END
  // is a failure.
  std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

std::string brotliText(std::string_view text, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  // The bound is 0 when it would not fit a size_t.
  if (size == 0) size = text.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the room in out and comes back as the bytes written.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return "";
  out.resize(size);
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The q value of one list element ("gzip;q=0.5"): 1 when none is given,
// 0 for "q=0", "q=0.0" and the like.
bool refused(std::string_view params) {
  std::size_t at = 0;
  while (at < params.size()) {
    std::size_t semi = params.find(';', at);
    std::string_view p = trim(params.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view v = trim(p.substr(2));
      // Only zeros and dots count as zero: "0.000" refuses, "0.5" does not, and neither does an
      // empty value.
      bool zero = !v.empty();
      for (char c : v)
        if (c != '0' && c != '.') zero = false;
      return zero;
    }
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  return false;
}

// 1 accepted, 0 refused, -1 not named.
int verdict(std::string_view header, std::string_view coding) {
  int star = -1;
  std::size_t at = 0;
  while (at <= header.size()) {
    std::size_t comma = header.find(',', at);
    std::string_view item = header.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    std::size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    // A coding's own entry decides at once, wherever "*" stands: with "*;q=0, gzip", gzip gives 1
    // and br gives 0.
    if (sameWord(name, coding)) return refused(params) ? 0 : 1;
    if (name == "*") star = refused(params) ? 0 : 1;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return star;
}

}  // namespace

// Nonzero q values are not compared: "gzip, br;q=0.1" still gives brotli when haveBr is set. A
// coding that is not named, with no "*", is not used.
Coding chooseCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBr) {
  if (haveBr && verdict(acceptEncoding, "br") == 1) return Coding::br;
  if (haveGzip && verdict(acceptEncoding, "gzip") == 1) return Coding::gzip;
  return Coding::identity;
}

const char* codingName(Coding c) {
  switch (c) {
    case Coding::gzip: return "gzip";
    case Coding::br: return "br";
    default: return "";
  }
}

std::string contentHash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  // Unsigned matters: a signed byte above 127 would be sign-extended and change the upper bits of
  // h.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen digits and the closing null; zero padding keeps the length fixed.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace tvl::http
