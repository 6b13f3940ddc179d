#pragma once
#include "http/exchange.h"

namespace tvl {
struct Server;
}

namespace tvl::http {

// Serves the embedded tree; "/" and "/index.html" get the listener page.
Task<void> handleStatic(Server& s, Request& req, Response& res);

// The content type for a file name, by its extension.
std::string contentTypeFor(std::string_view name);

// Parses a single "bytes=" range against a size. Returns false when the
// header is not a satisfiable single range; multi-ranges are not honoured.
enum class RangeResult { None, Ok, Unsatisfiable };
RangeResult parseRange(std::string_view header, std::size_t size, std::size_t& from, std::size_t& len);

}  // namespace tvl::http
