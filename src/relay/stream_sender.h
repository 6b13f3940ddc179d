// Listener streams that left the request machinery: one sender per I/O
// thread writes each chunk to all of its listeners' sockets itself.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/async.h"
#include "http/exchange.h"

namespace tvl {
class Relay;

// Called once when a sent stream ends, whichever way (after the relay has
// stopped counting it): the listener's clean-up.
using StreamEnd = std::function<void(const std::string& listenerId)>;

// What every stream of a thread's sender shares: the relay it carries, how
// long a client may take nothing before it is closed, and the clean-up.
struct StreamSenderSetup {
  Relay& relay;
  std::chrono::milliseconds writeStall;
  StreamEnd onEnd;
};

// Carries one admitted listener's "/canli.mp3" stream from here on: the ring,
// then every chunk, over the handed-over connection, on the thread of the
// connection's I/O context. The caller has counted the stream (joinAudio,
// before its headers went out); the sender counts it off when it ends: stop fires (kick, leave, a newer stream), the client goes
// away or takes nothing for the write stall, or it falls more than 96 chunks
// behind. With icy, the audio carries in-stream metadata (http/icy.h).
// Must be called on that context's thread. The first stream of a thread
// sets up its sender; later ones share that setup.
void sendStream(const StreamSenderSetup& setup, const http::HandedOver& conn, std::string listenerId,
                std::shared_ptr<Signal> stop, bool icy);

}  // namespace tvl
