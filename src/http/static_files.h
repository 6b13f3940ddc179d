#pragma once
#include "http/exchange.h"

namespace tvl::http {

// Serves the embedded tree as it is.
Task<void> handleStatic(Request& req, Response& res);

// The content type for a file name, by its extension.
std::string contentTypeFor(std::string_view name);

// Parses a single "bytes=" range against a size: Ok with the part to send,
// Unsatisfiable when the range lies beyond the file, None when there is no
// usable range (none, another unit, a malformed or a multiple range), which
// means the whole file.
enum class RangeResult { None, Ok, Unsatisfiable };
RangeResult parseRange(std::string_view header, std::size_t size, std::size_t& from, std::size_t& len);

}  // namespace tvl::http
