// The protocol-neutral view of one HTTP exchange that every handler sees.
// HTTP/1.1 (plain or TLS) and HTTP/2 each implement it; handlers never touch
// sockets, so they compile fast and are tested without a network.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"

namespace tvl::http {

// Header names compare without regard to case.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, NoCase>;

struct Body {
  std::string data;
  bool whole = true;  // the body ended within the limit
  bool failed = false;  // the connection broke while reading
};

class Request {
 public:
  virtual ~Request() = default;
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // decoded path without the query
  std::string query;   // raw query text after '?'
  Headers headers;
  std::string remote;  // "host:port" of the peer; IPv6 hosts in brackets
  bool tls = false;

  // First value of a header, or "" when absent.
  std::string header(std::string_view name) const;
  // A query parameter, decoded; "" when absent.
  std::string queryParam(std::string_view name) const;
  bool hasQueryParam(std::string_view name) const;
  // The declared Content-Length, or -1 when none was sent.
  long long contentLength() const;

  // Reads the body, at most limit bytes. Reading stops at the limit without
  // an error; whole says whether the body ended within it.
  virtual Task<Body> readBody(std::size_t limit) = 0;
};

// A plain connection that the HTTP layer gave up after a streamed reply's
// headers: the socket (non-blocking, now the taker's to close) and the
// executor of the single-threaded I/O context the connection lived on. The
// body is close-delimited: the taker writes the bytes as they are and ends
// the body by closing.
struct HandedOver {
  int fd = -1;
  // Held for as long as the socket is open: its place among its client
  // address's connections.
  std::shared_ptr<void> place;
  Executor ex;
};

class Response {
 public:
  virtual ~Response() = default;
  void setStatus(int s) { status_ = s; }
  int status() const { return status_; }
  void setHeader(std::string name, std::string value);
  const Headers& headers() const { return headers_; }

  // A complete reply with a known length.
  virtual Task<bool> send(std::string_view body) = 0;
  // The same, for a body that lives as long as the program (a file compiled
  // into it): a connection may send it from where it is instead of a copy.
  virtual Task<bool> sendStatic(std::string_view body) { co_return co_await send(body); }
  // A streamed reply: the first call sends the status and headers, every
  // call writes one piece and flushes it. False once the client is gone.
  virtual Task<bool> write(std::string_view piece) = 0;
  // Fires when the client has gone away (connection closed or stream reset).
  virtual Signal& clientGone() = 0;
  // Signals (null ones are left out) that end a streamed reply at once: when
  // one fires while a piece still waits for the client, the write is given
  // up and the client cut off, instead of waiting for it to read. A new call
  // replaces the signals; (nullptr, nullptr) lets go of them, which the
  // caller does before they die.
  virtual void endOn(Signal* a, Signal* b) {
    (void)a;
    (void)b;
  }
  bool started() const { return started_; }
  // A streamed reply whose body ends where the connection ends: over
  // HTTP/1.1 no chunked coding and "Connection: close", as HTTP/1.0 and
  // Icecast answer streams. Simple players and recorders (streamripper)
  // do not decode chunks and would keep their size lines as audio. Set
  // before the first write; HTTP/2 frames its data either way.
  void closeDelimited() { closeDelimited_ = true; }
  // A streamed reply whose length is known ahead: it announces
  // "Content-Length" and its pieces go out as they are (no chunks), so a
  // large file is sent piece by piece without a copy of the whole. The
  // pieces must add up to n. Set before the first write.
  void fixedLength(std::uint64_t n) { fixedLength_ = n; }

  // Whether handOver() can give this reply's connection away: plain
  // HTTP/1.1 only. TLS and HTTP/2 keep every reply on their own machinery.
  virtual bool canHandOver() const { return false; }
  // Sends the status and headers of an endless, close-delimited reply and
  // gives up the connection: the request machinery lets go of it without closing it, so
  // a long-lived stream costs no coroutine frame, parser or buffer. None
  // when the headers could not be written (the connection is closed).
  virtual Task<std::optional<HandedOver>> handOver() { co_return std::nullopt; }

 protected:
  int status_ = 200;
  Headers headers_;
  bool started_ = false;
  bool closeDelimited_ = false;
  std::optional<std::uint64_t> fixedLength_;
};

using Handler = std::function<Task<void>(Request&, Response&)>;

}  // namespace tvl::http
