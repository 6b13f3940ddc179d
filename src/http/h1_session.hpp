// One HTTP/1.1 connection as one coroutine on its executor (a single-threaded
// context: nothing of it runs on two threads at once), over a plain
// TCP stream or a TLS stream. Internal to the HTTP layer.
#pragma once
#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/text.h"
#include "http/admission.h"
#include "http/exchange.h"
#include "http/idle_connections.h"
#include "http/pace.h"
#include "http/service.h"

namespace tvl::http::h1 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Percent-decodes a URL path ("+" stays as it is in paths).
std::string decodePath(std::string_view p);
// "host:port" of an endpoint, IPv6 hosts in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& ep);

// The framing of a request's body as its header declares it: 0 when the
// station can read it, else the status that refuses it before the
// connection closes. "chunked" is the only transfer coding taken: a request
// whose last coding is not chunked has no knowable length (400), one with
// another coding before it cannot be decoded (501), and a length together
// with a coding, or a coding in HTTP/1.0, is framed two ways at once (400):
// guessing there is how requests are smuggled past a proxy.
int framingRefusal(const bhttp::fields& f, unsigned version);

// A header that must not be written: a name that is not a token, or a value
// with a control character other than tab. CR or LF would end the header
// early and let what follows read as headers or a reply of its own.
bool unsafeHeader(std::string_view name, std::string_view value);

// Expect: 100-continue (HTTP/1.1 only): the client waits for a go-ahead
// before it sends its body.
bool expectsContinue(const bhttp::fields& f, unsigned version);

// Closes the transport so that a pending read or write ends.
template <class Stream>
void closeTransport(Stream& s) {
  beast::error_code ec;
  beast::get_lowest_layer(s).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(s).socket().close(ec);
}

// For as long as it lives, the writes on a stream must end within the time
// that a reply of `bytes` may take: a client that never reads is cut.
// Ended before a streamed reply's watcher starts, which must keep no timer.
template <class Stream>
class WriteDeadline {
 public:
  WriteDeadline(Stream& s, const HttpLimits& l, std::size_t bytes) : s_(s) {
    beast::get_lowest_layer(s_).expires_after(replyWriteTime(l, bytes));
  }
  ~WriteDeadline() { beast::get_lowest_layer(s_).expires_never(); }
  WriteDeadline(const WriteDeadline&) = delete;

 private:
  Stream& s_;
};

// Room for a reply's status line and headers in its write deadline.
inline constexpr std::size_t kHeadAllowance = 4096;

template <class Stream>
class H1Request final : public Request {
 public:
  H1Request(Stream& s, beast::flat_buffer& b, Parser& p, const HttpLimits& limits)
      : stream_(s), buf_(b), parser_(p), limits_(limits) {}

  // Set when the client waits for "100 Continue" before sending its body.
  bool expectContinue = false;

  Task<Body> readBody(std::size_t limit) override {
    Body out;
    if (expectContinue && !parser_.is_done()) {
      // Asked for only now that the body is wanted: a request refused before
      // its body is read is answered without the client ever sending it.
      expectContinue = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      boost::system::error_code ec;
      {
        WriteDeadline<Stream> due(stream_, limits_, kContinue.size());
        std::tie(ec, std::ignore) = co_await asio::async_write(stream_, asio::buffer(kContinue), tuple_awaitable);
      }
      if (ec) {
        out.failed = true;
        out.whole = false;
        co_return out;
      }
    }
    std::vector<char> chunkBuf(16384);
    char* chunk = chunkBuf.data();
    const std::size_t chunkSize = chunkBuf.size();
    const auto start = PaceClock::now();
    std::size_t received = 0;  // what came, also beyond the limit
    while (!parser_.is_done() && out.data.size() <= limit) {
      parser_.get().body().data = chunk;
      parser_.get().body().size = chunkSize;
      // A body that stops coming holds its connection: each read gets the
      // stall time, and the whole body must keep the least average rate
      // (a trickle that never stalls would hold it forever). A read that
      // times out closes the connection.
      auto due = std::min(PaceClock::now() + limits_.bodyReadStall, bodyDeadline(limits_, start, received));
      beast::get_lowest_layer(stream_).expires_at(due);
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buf_, parser_, tuple_awaitable);
      beast::get_lowest_layer(stream_).expires_never();
      if (ec == bhttp::error::need_buffer) ec = {};
      received += chunkSize - parser_.get().body().size;
      out.data.append(chunk, chunkSize - parser_.get().body().size);
      if (ec) {
        out.failed = true;
        break;
      }
    }
    out.whole = parser_.is_done() && !out.failed;
    if (out.data.size() > limit) {
      out.data.resize(limit);
      out.whole = false;
    }
    co_return out;
  }

  bool bodyDone() const { return parser_.is_done(); }

 private:
  Stream& stream_;
  beast::flat_buffer& buf_;
  Parser& parser_;
  const HttpLimits& limits_;
};

// A non-blocking send on a plain socket: what it took, 0 when it is full.
template <class Buffers>
std::size_t sendNow(beast::tcp_stream& s, const Buffers& b, boost::system::error_code& ec) {
  auto& sock = s.socket();
  if (!sock.non_blocking()) sock.non_blocking(true, ec);
  if (ec) return 0;
  std::size_t n = sock.write_some(b, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    return 0;
  }
  return n;
}

// Takes the descriptor out of the stream (non-blocking from here on), which
// stays behind closed; -1 when it cannot. TLS state cannot leave its stream.
inline int releaseSocket(beast::tcp_stream& s) {
  boost::system::error_code ec;
  auto& sock = s.socket();
  sock.non_blocking(true, ec);
  if (ec) return -1;
  int fd = sock.release(ec);
  return ec ? -1 : fd;
}
inline int releaseSocket(beast::ssl_stream<beast::tcp_stream>&) { return -1; }

// TLS records go through the stream's own writer.
template <class Buffers>
std::size_t sendNow(beast::ssl_stream<beast::tcp_stream>&, const Buffers&, boost::system::error_code&) {
  return 0;
}

template <class Stream>
class H1Response final : public Response {
 public:
  H1Response(Stream& s, unsigned version, bool keepAlive, bool head, beast::flat_buffer* readBuf,
             const Parser& parser, const HttpLimits& limits)
      : stream_(s), readBuf_(readBuf), parser_(parser), limits_(limits), version_(version),
        keepAlive_(keepAlive), head_(head) {}
  ~H1Response() override {
    if (ends_) ends_->owner = nullptr;
  }

  Task<bool> send(std::string_view body) override {
    if (started_) co_return co_await write(body);
    started_ = true;
    bhttp::response<bhttp::string_body> r{bhttp::status(status_), version_};
    if (!fillHead(r)) co_return co_await sendFault();
    r.body() = head_ ? std::string() : std::string(body);
    // A body left unread closes the connection after the reply, and the
    // reply says so.
    r.keep_alive(keepAlive_ && parser_.is_done());
    // A 304 has no body and must not claim a length other than the one
    // the full reply would have: it names none.
    if (status_ != 304) r.prepare_payload();
    if (head_ && status_ != 304) r.content_length(body.size());
    WriteDeadline<Stream> due(stream_, limits_, kHeadAllowance + r.body().size());
    auto [ec, n] = co_await bhttp::async_write(stream_, r, tuple_awaitable);
    if (ec) broken_ = true;
    co_return !ec;
  }

  Task<bool> write(std::string_view piece) override {
    if (broken_ || gone_.fired()) co_return false;
    if (!started_) {
      started_ = true;
      bhttp::response<bhttp::empty_body> r{bhttp::status(status_), version_};
      if (!fillHead(r)) {
        co_await sendFault();
        co_return false;
      }
      streamed_ = true;
      r.keep_alive(false);
      if (fixedLength_) r.content_length(*fixedLength_);
      else if (chunked()) r.chunked(true);
      if (!co_await writeHead(r)) co_return false;
      if (head_) {
        // The answer to HEAD is its header: the reply ends here, whatever
        // the handler would stream, and for the handler the client is gone.
        gone_.fire();
        co_return false;
      }
      // An endless reply keeps its connection for hours: what only served
      // the headers goes now (the request's read buffer, when it is empty).
      headers_.clear();
      if (readBuf_ && readBuf_->size() == 0) readBuf_->shrink_to_fit();
      startWatcher();
    }
    if (piece.empty()) co_return true;
    // What the socket takes at once is sent without suspending (a listener
    // that keeps up takes every piece that way); only the rest waits.
    boost::system::error_code ec;
    if (chunked()) {
      auto chunk = bhttp::make_chunk(asio::buffer(piece));
      std::size_t sent = sendNow(stream_, chunk, ec);
      if (!ec && sent < asio::buffer_size(chunk)) ec = co_await writeRest(chunk, sent);
    } else {
      std::size_t sent = sendNow(stream_, asio::buffer(piece), ec);
      if (!ec && sent < piece.size()) ec = co_await writeRest(asio::buffer(piece), sent);
    }
    if (ec) broken_ = true;
    co_return !ec;
  }

  Signal& clientGone() override {
    startWatcher();
    return gone_;
  }

  bool canHandOver() const override {
    return std::is_same_v<Stream, beast::tcp_stream> && !started_ && !head_;
  }

  Task<std::optional<HandedOver>> handOver() override {
    if (!canHandOver()) co_return std::nullopt;
    started_ = true;
    streamed_ = true;
    closeDelimited_ = true;
    bhttp::response<bhttp::empty_body> r{bhttp::status(status_), version_};
    if (!fillHead(r)) {
      co_await sendFault();
      co_return std::nullopt;
    }
    r.keep_alive(false);
    if (!co_await writeHead(r)) co_return std::nullopt;
    HandedOver out;
    out.place = place;
    out.ex = stream_.get_executor();
    out.fd = releaseSocket(stream_);
    if (out.fd < 0) {
      broken_ = true;
      co_return std::nullopt;
    }
    handedOver_ = true;
    co_return out;
  }

  // Hooked once per reply, so a listener that keeps up pays nothing per
  // piece: a firing signal posts to the connection's executor, which cuts
  // the client off if a piece is still waiting for it.
  void endOn(Signal* a, Signal* b) override {
    for (auto& h : hooks_) h.reset();
    if (ends_) ends_->owner = nullptr;
    ends_.reset();
    endSignals_ = {a, b};
    if (!a && !b) return;
    ends_ = std::make_shared<Ends>();
    ends_->owner = this;
    auto cut = [ends = ends_, ex = stream_.get_executor()] {
      asio::post(ex, [ends] {
        if (ends->owner && ends->owner->writing_) closeTransport(ends->owner->stream_);
      });
    };
    for (int i = 0; i < 2; ++i)
      if (endSignals_[i]) hooks_[i].emplace(endSignals_[i], cut);
  }

  // After the handler: end a streamed reply and stop the watcher.
  Task<void> finish() {
    if (handedOver_) co_return;
    if (streamed_ && !broken_ && !head_ && chunked()) {
      WriteDeadline<Stream> due(stream_, limits_, 5);
      auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk_last(), tuple_awaitable);
      (void)ec;
    }
  }

  // The connection's place among its address's; a handed-over socket takes
  // it along.
  std::shared_ptr<void> place;

  bool streamed() const { return streamed_; }
  bool broken() const { return broken_; }
  bool watching() const { return watching_; }
  Signal& watcherDone() { return *watcherDone_; }

 private:
  struct Ends {
    H1Response* owner = nullptr;  // cleared when the reply ends; read on its executor only
  };

  // A streamed body in HTTP/1.1 chunks (HTTP/1.0 has none, nor has a body
  // of a length announced ahead).
  bool chunked() const { return version_ >= 11 && !closeDelimited_ && !fixedLength_; }

  // Copies the handler's headers, unless one of them is unsafe to write.
  template <class R>
  bool fillHead(R& r) {
    for (const auto& [k, v] : headers_)
      if (unsafeHeader(k, v)) return false;
    for (const auto& [k, v] : headers_) r.insert(k, v);
    return true;
  }

  // A reply whose headers cannot be written becomes a plain 500, and the
  // connection closes after it.
  Task<bool> sendFault() {
    bhttp::response<bhttp::string_body> r{bhttp::status::internal_server_error, version_};
    r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    r.body() = head_ ? std::string() : std::string("500 Internal Server Error\n");
    r.keep_alive(false);
    r.prepare_payload();
    WriteDeadline<Stream> due(stream_, limits_, kHeadAllowance + r.body().size());
    auto [ec, n] = co_await bhttp::async_write(stream_, r, tuple_awaitable);
    (void)ec;
    broken_ = true;
    gone_.fire();  // the handler's reply is over
    co_return false;
  }

  // A streamed reply's status and headers, within their write deadline.
  Task<bool> writeHead(bhttp::response<bhttp::empty_body>& r) {
    bhttp::response_serializer<bhttp::empty_body> sr{r};
    WriteDeadline<Stream> due(stream_, limits_, kHeadAllowance);
    auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, tuple_awaitable);
    if (ec) broken_ = true;
    co_return !ec;
  }

  bool ended() const {
    for (Signal* sig : endSignals_)
      if (sig && sig->fired()) return true;
    return false;
  }

  template <class Buffers>
  Task<boost::system::error_code> writeRest(Buffers buffers, std::size_t sent) {
    // A stream that has been stopped sends nothing more, and one stopped
    // while this write waits is cut off by its end hooks.
    if (ended()) co_return asio::error::operation_aborted;
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(sent);
    // A client that takes nothing for this long would hold the connection
    // forever (the relay has long cut it off): the deadline closes it. The
    // watcher's pending read keeps its own timer, which stays off.
    beast::get_lowest_layer(stream_).expires_after(limits_.streamWriteStall);
    writing_ = true;
    auto [ec, n] = co_await asio::async_write(stream_, rest, tuple_awaitable);
    writing_ = false;
    beast::get_lowest_layer(stream_).expires_never();
    co_return ec;
  }

  // Keeps a read pending so a departed client is noticed while idle.
  void startWatcher() {
    if (watching_) return;
    watching_ = true;
    watcherDone_ = std::make_unique<Signal>();
    watch();
  }

  // A plain read handler rather than a coroutine: a listener keeps one for
  // hours, and a pending read costs far less than a coroutine. The response
  // outlives it: the connection waits for watcherDone before it ends.
  void watch() {
    stream_.async_read_some(asio::buffer(scratch_), [this](boost::system::error_code ec, std::size_t) {
      if (!ec) return watch();  // whatever a client sends during a streamed reply is dropped
      gone_.fire();
      watcherDone_->fire();
    });
  }

  Stream& stream_;
  beast::flat_buffer* readBuf_;
  const Parser& parser_;
  const HttpLimits& limits_;
  std::array<char, 64> scratch_;
  Signal gone_;
  std::unique_ptr<Signal> watcherDone_;
  std::shared_ptr<Ends> ends_;
  std::array<Signal*, 2> endSignals_{};
  std::array<std::optional<SignalHook>, 2> hooks_;
  unsigned version_;
  bool keepAlive_;
  bool head_;
  bool streamed_ = false;
  bool broken_ = false;
  bool watching_ = false;
  bool writing_ = false;
  bool handedOver_ = false;
};

// Closes the write side after a reply whose request body was left unread,
// so the client sees the reply end; TLS ends with its close_notify instead.
inline void halfClose(beast::tcp_stream& s) {
  beast::error_code ec;
  s.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}
inline void halfClose(beast::ssl_stream<beast::tcp_stream>&) {}

// At most this much of a body nobody reads is taken and dropped before the
// connection closes.
inline constexpr std::size_t kDrainLimit = 1024 * 1024;

// Closing a socket that still holds unread bytes resets the connection, and
// a client still sending then loses the reply it was sent (a 413, say): so
// what it still sends is read and dropped, within a bound of bytes and time.
template <class Stream>
Task<void> drainUnread(Stream& s, beast::flat_buffer& buf, std::chrono::steady_clock::duration wait) {
  halfClose(s);
  std::size_t dropped = buf.size();
  buf.consume(buf.size());
  std::vector<char> scratch(16384);
  beast::get_lowest_layer(s).expires_after(wait);
  while (dropped < kDrainLimit) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(scratch), tuple_awaitable);
    if (ec) break;
    dropped += n;
  }
  beast::get_lowest_layer(s).expires_never();
}

// Ends a connection politely: a TLS close_notify with a deadline, then close.
Task<void> endConnection(beast::tcp_stream& s, std::chrono::milliseconds closeWait);
Task<void> endConnection(beast::ssl_stream<beast::tcp_stream>& s, std::chrono::milliseconds closeWait);

// A request that cannot be served: 400, 431 or 501, then the connection
// closes. Its own coroutine, so its locals are not part of every
// connection's frame.
template <class Stream>
Task<void> sendRefusal(Stream& stream, int status, const HttpLimits& limits) {
  bhttp::response<bhttp::string_body> r{bhttp::status(status), 11};
  r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.set(bhttp::field::connection, "close");
  if (status == 431) r.body() = "431 Request Header Fields Too Large";
  else if (status == 501) r.body() = "501 Not Implemented";
  else r.body() = "400 Bad Request";
  r.prepare_payload();
  WriteDeadline<Stream> due(stream, limits, kHeadAllowance + r.body().size());
  co_await bhttp::async_write(stream, r, tuple_awaitable);
}

// The connection's coroutine owns its stream, so a plain connection costs one
// coroutine frame for its whole life.
template <class Stream>
Task<void> serveConnection(const Service& svc, Stream stream, std::string remote, bool tls,
                           std::shared_ptr<void> place) {
  beast::flat_buffer buf;
  for (;;) {
    Parser parser;
    parser.header_limit(std::uint32_t(svc.limits.headerBytes));
    parser.body_limit(boost::none);
    beast::get_lowest_layer(stream).expires_after(svc.limits.headerTimeout);
    // Waiting for a request serves nobody: out of descriptors, the station
    // may close this connection to make room for a new one.
    IdleConnections::Mark idle;
    if (svc.idle) idle = svc.idle->enter(stream.get_executor(), [&stream] { closeTransport(stream); });
    auto [ec, n] = co_await bhttp::async_read_header(stream, buf, parser, tuple_awaitable);
    idle.reset();
    beast::get_lowest_layer(stream).expires_never();
    if (ec) {
      int status = 0;
      if (ec == bhttp::error::header_limit) status = 431;
      else if (ec.category() == make_error_code(bhttp::error::bad_method).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        status = 400;
      if (status) {
        co_await sendRefusal(stream, status, svc.limits);
        co_await drainUnread(stream, buf, svc.limits.bodyDrainWait);
      }
      break;
    }
    auto& msg = parser.get();
    if (int status = framingRefusal(msg, msg.version())) {
      co_await sendRefusal(stream, status, svc.limits);
      co_await drainUnread(stream, buf, svc.limits.bodyDrainWait);
      break;
    }
    H1Request<Stream> req(stream, buf, parser, svc.limits);
    req.expectContinue = expectsContinue(msg, msg.version());
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    req.path = decodePath(std::string_view(req.target).substr(0, q));
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) req.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    req.remote = remote;
    req.tls = tls;
    bool keepAlive = msg.keep_alive();
    H1Response<Stream> res(stream, msg.version(), keepAlive, req.method == "HEAD", &buf, parser, svc.limits);
    res.place = place;
    bool failed = false;
    try {
      co_await svc.handler(req, res);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed && !res.started()) {
      res.setStatus(500);
      res.setHeader("Content-Type", "text/plain; charset=utf-8");
      co_await res.send("500 Internal Server Error\n");
    } else if (!res.started()) {
      co_await res.send("");
    }
    co_await res.finish();
    bool reuse = keepAlive && !res.streamed() && !res.broken() && !failed && req.bodyDone();
    if (res.watching()) {
      closeTransport(stream);
      co_await awaitSignal(&res.watcherDone());
      co_return;
    }
    if (!req.bodyDone() && !res.streamed() && !res.broken()) {
      co_await drainUnread(stream, buf, svc.limits.bodyDrainWait);
      break;
    }
    if (!reuse) break;
  }
  co_await endConnection(stream, svc.limits.tlsCloseWait);
}

}  // namespace tvl::http::h1
