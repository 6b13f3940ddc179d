// Compressed forms of text for replies: gzip (zlib) and brotli (libbrotli).
// The build compresses the embedded files once; the listener page, which
// is filled in per station, is compressed when it is served.
#pragma once
#include <string>
#include <string_view>

namespace tvl::http {

// A gzip member of the whole text; "" when compression fails. level 1..9.
std::string gzipText(std::string_view text, int level = 9);
// A brotli stream of the whole text (text mode); "" when it fails.
// quality 0..11: 11 for the build, lower where it runs per request.
std::string brotliText(std::string_view text, int quality = 11);

// How a reply's body is encoded, by the request's Accept-Encoding: brotli
// before gzip before none, each only when the client accepts it (a q of 0
// refuses; "*" stands for what it does not name).
enum class Coding { identity, gzip, br };
Coding chooseCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBr);
const char* codingName(Coding c);  // "gzip", "br"; "" for identity

// A 64-bit FNV-1a hash of the bytes as 16 hex digits: what an ETag is made
// of.
std::string contentHash(std::string_view bytes);

}  // namespace tvl::http
