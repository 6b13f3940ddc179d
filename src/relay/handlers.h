// The relay's HTTP endpoint.
#pragma once
#include "http/exchange.h"

namespace tvl {
struct Ingest;
}

namespace tvl::http {

// "/api/ingest": one upload of the console's MP3 stream becomes one chunk.
Task<void> handleIngest(Ingest& in, Request& req, Response& res);

}  // namespace tvl::http
