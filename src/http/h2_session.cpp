// HTTP/2 over TLS: one connection, many streams, each stream served by the
// same protocol-neutral handlers as HTTP/1.1. Everything of a connection runs
// on its executor (one thread at a time): a reader feeding nghttp2, a writer
// draining it, and one coroutine per request.
#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <map>

#include "core/server.h"
#include "http/exchange.h"
#include "http/h1_session.hpp"
#include "http/routes.h"

namespace tvl::http::h2 {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A streamed reply keeps at most this much unsent data per stream; beyond it
// write() waits for the peer, so a stalled stream pushes back on its
// handler's own bounded queue (whose drop rules then apply) instead of
// growing here, and never holds up the connection's other streams.
constexpr std::size_t kStreamHighWater = 256 * 1024;

class Connection;

// A wake-up for coroutines on the connection's executor: a timer that never
// expires on its own and is cancelled to wake whoever waits on it.
class Waker {
 public:
  explicit Waker(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  void wake() { timer_.cancel(); }
  Task<void> wait(std::chrono::steady_clock::duration atMost) {
    timer_.expires_after(atMost);
    co_await timer_.async_wait(tuple_awaitable);
  }

 private:
  asio::steady_timer timer_;
};

struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : bodyWaker(ex), drainWaker(ex) {}
  std::int32_t id = 0;
  Headers headers;
  std::string method, path, authority;
  std::string body;
  bool bodyDone = false;
  std::size_t bodyLimit = 0;  // grows with readBody; extra bytes are dropped
  Waker bodyWaker;
  std::chrono::steady_clock::time_point openedAt = std::chrono::steady_clock::now();
  bool headersDone = false;
  // Reply side.
  std::string out;
  std::size_t outPos = 0;
  bool replied = false;   // response headers submitted
  bool outDone = false;   // no more data will come
  bool closed = false;    // nghttp2 closed the stream
  Waker drainWaker;       // woken when unsent data was taken or the stream ended
  Signal gone;
  std::vector<std::string> keep;  // header texts that must outlive submit
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& srv, TlsStream& stream, std::string remote)
      : srv_(srv), stream_(stream), remote_(std::move(remote)), writerWaker_(stream.get_executor()) {}
  ~Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  Task<void> run();
  void wakeWriter() { writerWaker_.wake(); }
  nghttp2_session* session() { return session_; }
  bool dead() const { return dead_; }
  Server& srv() { return srv_; }
  const std::string& remote() const { return remote_; }
  TlsStream& stream() { return stream_; }

  // nghttp2 callbacks.
  int onBeginHeaders(const nghttp2_frame* f);
  int onHeader(const nghttp2_frame* f, std::string_view name, std::string_view value);
  int onFrameRecv(const nghttp2_frame* f);
  int onDataChunk(std::int32_t id, const std::uint8_t* data, std::size_t len);
  int onStreamClose(std::int32_t id);
  ssize_t readData(std::int32_t id, std::uint8_t* buf, std::size_t len, std::uint32_t* flags);

  void submitReply(StreamState& st, int status, const Headers& headers, bool withBody);
  void resetStream(StreamState& st);

 private:
  Task<void> reader();
  Task<void> writer();
  Task<void> ticker();
  void dispatch(std::shared_ptr<StreamState> st);
  std::shared_ptr<StreamState> find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }

  Server& srv_;
  TlsStream& stream_;
  std::string remote_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
  Waker writerWaker_;
  bool dead_ = false;
};

class H2Request final : public Request {
 public:
  H2Request(std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st) : conn_(std::move(c)), st_(std::move(st)) {}
  Task<Body> readBody(std::size_t limit) override {
    st_->bodyLimit = limit + 1;
    while (!st_->bodyDone && !st_->closed && !conn_->dead() && st_->body.size() <= limit)
      co_await st_->bodyWaker.wait(std::chrono::seconds(30));
    Body b;
    b.whole = st_->bodyDone && st_->body.size() <= limit;
    b.failed = !st_->bodyDone && (st_->closed || conn_->dead());
    b.data = st_->body.substr(0, limit);
    co_return b;
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<StreamState> st_;
};

class H2Response final : public Response {
 public:
  H2Response(std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st, bool head)
      : conn_(std::move(c)), st_(std::move(st)), head_(head) {}

  Task<bool> send(std::string_view body) override {
    if (started_) co_return co_await write(body);
    started_ = true;
    if (st_->closed || conn_->dead()) co_return false;
    if (!head_) st_->out.assign(body);
    st_->outDone = true;
    headers_.erase("Content-Length");
    headers_.emplace("content-length", std::to_string(body.size()));
    conn_->submitReply(*st_, status_, headers_, !head_ && !body.empty());
    co_return true;
  }

  Task<bool> write(std::string_view piece) override {
    if (st_->closed || conn_->dead() || st_->gone.fired()) co_return false;
    if (!started_) {
      started_ = true;
      conn_->submitReply(*st_, status_, headers_, true);
    }
    if (piece.empty()) co_return true;
    while (st_->out.size() - st_->outPos > kStreamHighWater) {
      if (st_->closed || conn_->dead() || st_->gone.fired()) co_return false;
      co_await st_->drainWaker.wait(std::chrono::seconds(30));
    }
    if (st_->closed || conn_->dead() || st_->gone.fired()) co_return false;
    if (st_->outPos > 0 && st_->outPos == st_->out.size()) {
      st_->out.clear();
      st_->outPos = 0;
    }
    st_->out.append(piece);
    nghttp2_session_resume_data(conn_->session(), st_->id);
    conn_->wakeWriter();
    co_return true;
  }

  Signal& clientGone() override { return st_->gone; }

  void finish() {
    if (!started_) {
      started_ = true;
      st_->outDone = true;
      conn_->submitReply(*st_, status_, headers_, false);
      return;
    }
    st_->outDone = true;
    if (!st_->closed && !conn_->dead()) {
      nghttp2_session_resume_data(conn_->session(), st_->id);
      conn_->wakeWriter();
    }
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<StreamState> st_;
  bool head_;
};

// ---- nghttp2 callback trampolines
namespace {
Connection* C(void* p) { return static_cast<Connection*>(p); }

int cbBeginHeaders(nghttp2_session*, const nghttp2_frame* f, void* u) { return C(u)->onBeginHeaders(f); }
int cbHeader(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n, std::size_t nl, const std::uint8_t* v,
             std::size_t vl, std::uint8_t, void* u) {
  return C(u)->onHeader(f, {reinterpret_cast<const char*>(n), nl}, {reinterpret_cast<const char*>(v), vl});
}
int cbFrameRecv(nghttp2_session*, const nghttp2_frame* f, void* u) { return C(u)->onFrameRecv(f); }
int cbDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d, std::size_t l, void* u) {
  return C(u)->onDataChunk(id, d, l);
}
int cbStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* u) { return C(u)->onStreamClose(id); }
ssize_t cbRead(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t len, std::uint32_t* flags,
               nghttp2_data_source*, void* u) {
  return C(u)->readData(id, buf, len, flags);
}

std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}
}  // namespace

int Connection::onBeginHeaders(const nghttp2_frame* f) {
  if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto st = std::make_shared<StreamState>(stream_.get_executor());
  st->id = f->hd.stream_id;
  streams_[st->id] = st;
  return 0;
}

int Connection::onHeader(const nghttp2_frame* f, std::string_view name, std::string_view value) {
  if (f->hd.type != NGHTTP2_HEADERS) return 0;
  auto st = find(f->hd.stream_id);
  if (!st) return 0;
  if (name == ":method") st->method = value;
  else if (name == ":path") st->path = value;
  else if (name == ":authority") st->authority = value;
  else if (!name.empty() && name[0] != ':') st->headers.emplace(std::string(name), std::string(value));
  return 0;
}

int Connection::onFrameRecv(const nghttp2_frame* f) {
  auto st = find(f->hd.stream_id);
  if (!st) return 0;
  if (f->hd.type == NGHTTP2_HEADERS && (f->hd.flags & NGHTTP2_FLAG_END_HEADERS) && !st->headersDone) {
    st->headersDone = true;
    if (f->hd.flags & NGHTTP2_FLAG_END_STREAM) st->bodyDone = true;
    dispatch(st);
  } else if (f->hd.type == NGHTTP2_DATA && (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    st->bodyDone = true;
    st->bodyWaker.wake();
  }
  return 0;
}

int Connection::onDataChunk(std::int32_t id, const std::uint8_t* d, std::size_t l) {
  auto st = find(id);
  if (!st) return 0;
  // Bytes past what the handler may read are dropped, not stored.
  std::size_t room = std::max<std::size_t>(st->bodyLimit, 3'000'001);
  if (st->body.size() < room) st->body.append(reinterpret_cast<const char*>(d), std::min(l, room - st->body.size()));
  st->bodyWaker.wake();
  return 0;
}

int Connection::onStreamClose(std::int32_t id) {
  auto st = find(id);
  if (!st) return 0;
  st->closed = true;
  st->gone.fire();
  st->bodyWaker.wake();
  st->drainWaker.wake();
  streams_.erase(id);
  return 0;
}

ssize_t Connection::readData(std::int32_t id, std::uint8_t* buf, std::size_t len, std::uint32_t* flags) {
  auto st = find(id);
  if (!st) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::size_t avail = st->out.size() - st->outPos;
  std::size_t n = std::min(avail, len);
  std::memcpy(buf, st->out.data() + st->outPos, n);
  st->outPos += n;
  if (n) st->drainWaker.wake();
  if (st->outPos == st->out.size()) {
    st->out.clear();
    st->outPos = 0;
    if (st->outDone) *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (n == 0) return NGHTTP2_ERR_DEFERRED;
  }
  return ssize_t(n);
}

void Connection::submitReply(StreamState& st, int status, const Headers& headers, bool withBody) {
  if (st.closed || dead_ || st.replied) return;
  st.replied = true;
  st.keep.clear();
  st.keep.push_back(std::to_string(status));
  for (const auto& [k, v] : headers) {
    std::string name = lower(k);
    if (name == "connection" || name == "transfer-encoding" || name == "keep-alive") continue;
    st.keep.push_back(name);
    st.keep.push_back(v);
  }
  std::vector<nghttp2_nv> nva;
  auto nv = [](const std::string& n, const std::string& v) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  static const std::string statusName = ":status";
  nva.push_back(nv(statusName, st.keep[0]));
  for (std::size_t i = 1; i + 1 < st.keep.size(); i += 2) nva.push_back(nv(st.keep[i], st.keep[i + 1]));
  nghttp2_data_provider prd{};
  prd.read_callback = cbRead;
  nghttp2_submit_response(session_, st.id, nva.data(), nva.size(), withBody ? &prd : nullptr);
  wakeWriter();
}

void Connection::resetStream(StreamState& st) {
  if (st.closed || dead_) return;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st.id, NGHTTP2_CANCEL);
  st.gone.fire();
  st.drainWaker.wake();
  wakeWriter();
}

void Connection::dispatch(std::shared_ptr<StreamState> st) {
  auto self = shared_from_this();
  asio::co_spawn(
      stream_.get_executor(),
      [](std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st) -> Task<void> {
        H2Request req(c, st);
        req.method = st->method;
        req.target = st->path;
        auto q = st->path.find('?');
        req.path = h1::decodePath(std::string_view(st->path).substr(0, q));
        if (q != std::string::npos) req.query = st->path.substr(q + 1);
        req.headers = st->headers;
        if (!st->authority.empty() && req.headers.find("Host") == req.headers.end())
          req.headers.emplace("Host", st->authority);
        req.remote = c->remote();
        req.tls = true;
        H2Response res(c, st, req.method == "HEAD");
        bool failed = false;
        try {
          co_await serveRequest(c->srv(), req, res);
        } catch (const std::exception&) {
          failed = true;
        }
        if (failed && !res.started()) {
          res.setStatus(500);
          res.setHeader("Content-Type", "text/plain; charset=utf-8");
          std::string text = "500 Internal Server Error\n";
          co_await res.send(text);
        }
        res.finish();
      }(self, st),
      asio::detached);
}

Task<void> Connection::reader() {
  std::vector<char> buf(16384);
  for (;;) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf.data(), buf.size()), tuple_awaitable);
    if (ec) co_return;
    beast::get_lowest_layer(stream_).expires_never();
    ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf.data()), n);
    wakeWriter();
    if (rv < 0) co_return;
  }
}

Task<void> Connection::writer() {
  std::string out;
  for (;;) {
    out.clear();
    for (;;) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) co_return;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), std::size_t(n));
      if (out.size() >= 65536) break;
    }
    if (!out.empty()) {
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out), tuple_awaitable);
      if (ec) co_return;
      continue;
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) co_return;
    co_await writerWaker_.wait(std::chrono::hours(1));
  }
}

// Streams whose headers do not complete in time are reset, as slow headers
// are cut on HTTP/1.1.
Task<void> Connection::ticker() {
  asio::steady_timer t(stream_.get_executor());
  for (;;) {
    t.expires_after(std::chrono::milliseconds(250));
    auto [ec] = co_await t.async_wait(tuple_awaitable);
    if (ec) co_return;
    auto now = std::chrono::steady_clock::now();
    for (auto& [id, st] : streams_)
      if (!st->headersDone && now - st->openedAt > srv_.timing.headerTimeout) resetStream(*st);
    wakeWriter();
  }
}

Task<void> Connection::run() {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, cbBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, cbHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, cbFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, cbDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, cbStreamClose);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Rapid-reset protection: a client may not reset streams faster than this.
  nghttp2_option_set_stream_reset_rate_limit(opt, 1000, 33);
  nghttp2_session_server_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 256},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
  // The client preface must come within the header limit.
  beast::get_lowest_layer(stream_).expires_after(srv_.timing.headerTimeout);
  co_await (reader() || writer() || ticker());
  dead_ = true;
  for (auto& [id, st] : streams_) {
    st->closed = true;
    st->gone.fire();
    st->bodyWaker.wake();
    st->drainWaker.wake();
  }
  streams_.clear();
}

Task<void> serve(Server& srv, TlsStream& stream, std::string remote) {
  auto conn = std::make_shared<Connection>(srv, stream, std::move(remote));
  co_await conn->run();
}

}  // namespace tvl::http::h2
