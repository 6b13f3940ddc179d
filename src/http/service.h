// What a listening socket serves: one handler for every request, and the
// limits its connections keep. The HTTP layer knows nothing else of the
// program that uses it.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>

#include "http/exchange.h"
#include "http/reply_budget.h"

namespace tvl::http {

struct HttpLimits {
  // Reading a request's headers (and the TLS handshake, and the HTTP/2
  // preface); an HTTP/2 connection without streams is closed after as long.
  std::chrono::milliseconds headerTimeout{15000};
  // A request's head: HTTP/1.1's request line and header fields (431
  // beyond it), HTTP/2's header list, counted as its
  // SETTINGS_MAX_HEADER_LIST_SIZE says (each field's name and value and 32
  // bytes; the stream is reset beyond it).
  std::size_t headerBytes = 64 * 1024;
  // A streamed piece the client has not taken by then: the connection is
  // closed (HTTP/1.1) or the stream reset (HTTP/2).
  std::chrono::milliseconds streamWriteStall{60000};
  // A request body that makes no progress for this long.
  std::chrono::milliseconds bodyReadStall{60000};
  // A request body must keep an average of bodyMinRate bytes a second after
  // the grace (a 1-byte drip is cut after about the grace).
  std::chrono::milliseconds bodyGrace{10000};
  std::size_t bodyMinRate{1024};
  // Writing a reply of N bytes (not a streamed piece, which has its stall
  // rule) may take writeGrace + N / writeMinRate seconds in all.
  std::chrono::milliseconds writeGrace{10000};
  std::size_t writeMinRate{1024};
  // The TLS handshake, which holds a large state while it waits.
  std::chrono::milliseconds tlsHandshakeTimeout{5000};
  // Open connections (HTTP/1.1, TLS, HTTP/2) and TLS handshakes under way
  // from one address (IPv6: one /64): room for a household behind one
  // router with many pages and streams open (a browser may open a hundred
  // at once), not for one client to take every descriptor. 0: no cap.
  std::size_t connectionsPerAddress{256};
  std::size_t handshakesPerAddress{16};
  // Out of descriptors: this many of the connections that wait longest for
  // a request are closed to make room.
  std::size_t idleShedOnExhaustion{16};
  // How long an unread body is drained after a refusal before closing.
  std::chrono::milliseconds bodyDrainWait{2000};
  // A TLS connection's closing handshake.
  std::chrono::milliseconds tlsCloseWait{2000};
  // HTTP/2: how often a reply waiting for its buffer to drain looks again,
  // the idle writer's longest sleep, and the bounds of the deadline tick.
  std::chrono::milliseconds drainRecheck{30000};
  std::chrono::milliseconds writerIdle{3600000};
  std::chrono::milliseconds deadlineTickMin{5};
  std::chrono::milliseconds deadlineTickMax{250};
  // The pause after a failed accept (out of descriptors, say).
  std::chrono::milliseconds acceptRetry{50};
  // HTTP/2: reply data copied and not yet taken by the peer, per connection
  // and for the whole server (files compiled into the program are sent from
  // where they are and cost nothing). A complete reply beyond either budget
  // is answered 503 instead; a streamed piece waits for room.
  std::size_t replyBytesPerConnection = 4 * 1024 * 1024;
  std::size_t replyBytesInAll = 128 * 1024 * 1024;
};

class AddressGate;
class IdleConnections;

struct Service {
  Handler handler;
  HttpLimits limits;
  // What the connections hold of replyBytesInAll.
  std::shared_ptr<ReplyPool> replyPool = std::make_shared<ReplyPool>();
  // Owned by the server beside the service; null in a service without them.
  AddressGate* gate = nullptr;
  IdleConnections* idle = nullptr;
};

}  // namespace tvl::http
