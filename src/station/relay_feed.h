// "/relay.mp3": the station's audio for Icecast servers that relay it.
#pragma once
#include "http/exchange.h"

namespace tvl {
struct Server;
}

namespace tvl::http {

// The same endless MP3 stream as "/canli.mp3" (the ring, then every chunk),
// for a pull that carries the relay credential in HTTP basic
// authentication. A pull is no listener: it is not counted, and neither the
// cap nor approval applies to it. It ends when the credential is revoked
// or replaced, when the relay cuts it off, or when the client goes.
Task<void> handleRelayFeed(Server& s, Request& req, Response& res);

}  // namespace tvl::http
