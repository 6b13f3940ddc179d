#pragma once
#include "http/exchange.h"

namespace tvl::http {

// Serves the embedded tree: text files compressed as the client accepts
// (brotli, gzip, none; "Vary: Accept-Encoding"), versioned ones (a "v" in
// the query, as the pages ask for assets) cacheable for a year, every one
// with an ETag that "If-None-Match" answers with 304.
Task<void> handleStatic(Request& req, Response& res);

// One body in its forms: as it is, and gzip and brotli forms where there
// are (empty where not), with the hash of the body as it is.
struct Forms {
  std::string_view identity, gzip, br;
  std::string_view hash;
  bool lasting = false;  // the bytes live as long as the program
};
// Answers with the form the client accepts, or 304 when the client's copy
// is current. The caller has set the other headers. A range request is
// answered from the form as it is.
Task<void> sendForms(Request& req, Response& res, const Forms& f);

// The long, immutable lifetime of a versioned asset.
inline constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// The content type for a file name, by its extension.
std::string contentTypeFor(std::string_view name);

// Parses a single "bytes=" range against a size: Ok with the part to send,
// Unsatisfiable when the range lies beyond the file, None when there is no
// usable range (none, another unit, a malformed or a multiple range), which
// means the whole file.
enum class RangeResult { None, Ok, Unsatisfiable };
RangeResult parseRange(std::string_view header, std::size_t size, std::size_t& from, std::size_t& len);

}  // namespace tvl::http
