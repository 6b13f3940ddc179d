// Listener streams that left the request machinery: one sender per I/O
// thread writes each chunk to all of its listeners' sockets itself.
#pragma once
#include <memory>
#include <string>

#include "core/async.h"
#include "http/exchange.h"

namespace tvl {
struct Server;

// Called once when a sent stream ends, whichever way (after the relay has
// stopped counting it): the listener's clean-up.
using StreamEnd = void (*)(Server& s, const std::string& listenerId);

// Carries one admitted listener's "/canli.mp3" stream from here on: the ring,
// then every chunk, over the handed-over connection, on the thread of the
// connection's I/O context. The caller has counted the stream (joinAudio,
// before its headers went out); the sender counts it off when it ends: stop fires (kick, leave, a newer stream), the client goes
// away or takes nothing for the write stall, or it falls more than 96 chunks
// behind. With icy, the audio carries in-stream metadata (http/icy.h).
// Must be called on that context's thread.
void sendStream(Server& s, const http::HandedOver& conn, std::string listenerId, std::shared_ptr<Signal> stop,
                bool icy, StreamEnd onEnd);

}  // namespace tvl
