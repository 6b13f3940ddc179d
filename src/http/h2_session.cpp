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
#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "http/exchange.h"
#include "http/field_check.h"
#include "http/h1_session.hpp"
#include "http/h2_frames.h"
#include "http/reply_budget.h"
#include "http/service.h"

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

// Streams one connection may have open at once, announced in SETTINGS;
// the peer's further streams are refused one by one (REFUSED_STREAM). A page
// needs a few dozen. nghttp2 keeps no cap of its own: past a cap it has
// announced and seen acknowledged, it would end the whole connection
// (PROTOCOL_ERROR). It is told of none, the cap is written into its SETTINGS
// frame on the way out, and onBeginHeaders refuses the streams beyond it.
constexpr std::uint32_t kMaxStreams = 128;
constexpr std::uint32_t kNoStreamCap = std::numeric_limits<std::uint32_t>::max();

// A header field counts its name, its value and this much against the
// header list limit, as SETTINGS_MAX_HEADER_LIST_SIZE counts (RFC 9113).
constexpr std::size_t kFieldOverhead = 32;
// Streams over the header list limit one connection may send; the last of
// them closes it (GOAWAY ENHANCE_YOUR_CALM). Browsers stay far below the
// limit, so a peer that keeps crossing it is attacking.
constexpr int kOversizeStreamsPerConnection = 3;

// Request bodies are read under flow control, never buffered ahead: a
// stream may send one window before its handler asks for the body; while
// the handler reads, the window is given back as bytes arrive, up to what
// the handler asked for, and no further. A handler reading a large body gets
// a larger window so that uploads keep their speed.
constexpr std::int32_t kStreamWindow = 65535;
constexpr std::int32_t kReadingWindow = 1 << 20;
// Every stream's bytes are bounded by its own window, so the connection's
// window is given back as bytes arrive; it only needs to carry the streams.
constexpr std::int32_t kConnectionWindow = 1 << 20;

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

using Clock = std::chrono::steady_clock;

struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : bodyWaker(ex), drainWaker(ex) {}
  std::int32_t id = 0;
  Headers headers;
  std::string method, path, authority;
  std::size_t headerBytes = 0;  // the header list so far, as the limit counts it
  Clock::time_point openedAt = Clock::now();
  bool headersDone = false;
  // Request body (see kStreamWindow).
  std::string body;
  bool bodyDone = false;    // the peer ended the request
  bool reading = false;     // the handler waits in readBody
  bool bodyTaken = false;   // readBody returned: later bytes are dropped
  std::size_t want = 0;     // what readBody needs: its limit plus one byte
  std::size_t granted = 0;  // body bytes whose window went back to the peer
  Clock::time_point bodyMoved;
  Waker bodyWaker;
  // Reply side: a copy (counted against the reply budgets while unsent) or
  // a body that lives as long as the program, sent from where it is.
  std::string out;
  std::string_view lastingOut;
  bool outLasting = false;
  std::size_t outPos = 0;
  std::size_t charged = 0;   // unsent bytes of `out` the budgets count
  bool awaitingRoom = false;  // write() waits for its cap or the budgets
  bool replied = false;      // response headers submitted
  bool outDone = false;      // no more data will come
  bool ended = false;        // the reply's last frame went out
  bool handlerDone = false;  // the handler has returned
  bool closed = false;       // nghttp2 closed the stream
  bool reset = false;        // we reset it
  Clock::time_point lastDrain;  // unsent data last moved (or became pending)
  Waker drainWaker;             // woken when unsent data was taken or the stream ended
  Signal gone;
  std::vector<std::string> keep;  // header texts that must outlive submit

  std::string_view queued() const { return outLasting ? lastingOut : std::string_view(out); }
  bool unsent() const { return queued().size() > outPos; }
  // Reply data (or its end) waits for the peer's window.
  bool waiting() const { return replied && !ended && !closed && (unsent() || outDone); }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(const Service& svc, TlsStream& stream, std::string remote)
      : svc_(svc),
        stream_(stream),
        remote_(std::move(remote)),
        writerWaker_(stream.get_executor()),
        replyBytes_(*svc.replyPool, svc.limits.replyBytesPerConnection, svc.limits.replyBytesInAll) {}
  ~Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  Task<void> run();
  void wakeWriter() { writerWaker_.wake(); }
  nghttp2_session* session() { return session_; }
  bool dead() const { return dead_; }
  const Service& service() const { return svc_; }
  const std::string& remote() const { return remote_; }
  TlsStream& stream() { return stream_; }
  // A peer that takes nothing of a reply for this long is cut off (as
  // HTTP/1.1 closes), and so is one that sends nothing of a body its
  // handler waits for.
  Clock::duration stallLimit() const { return svc_.limits.streamWriteStall; }
  Clock::duration bodyStallLimit() const { return svc_.limits.bodyReadStall; }

  // nghttp2 callbacks.
  int onBeginHeaders(const nghttp2_frame* f);
  int onHeader(const nghttp2_frame* f, std::string_view name, std::string_view value);
  int onFrameRecv(const nghttp2_frame* f);
  int onFrameSend(const nghttp2_frame* f);
  int onDataChunk(std::int32_t id, const std::uint8_t* data, std::size_t len);
  int onStreamClose(std::int32_t id);
  ssize_t readData(std::int32_t id, std::uint8_t* buf, std::size_t len, std::uint32_t* flags);

  void submitReply(StreamState& st, int status, const Headers& headers, bool withBody);
  void refuseReply(StreamState& st);
  bool chargeReply(StreamState& st, std::size_t n);
  void releaseReply(StreamState& st, std::size_t n);
  void resumeReply(StreamState& st);
  void resetStream(StreamState& st, std::uint32_t code = NGHTTP2_CANCEL);
  void startReading(StreamState& st, std::size_t limit);
  Body takeBody(StreamState& st, std::size_t limit);

 private:
  Task<void> reader();
  void afterInput();
  Task<void> writer();
  Task<void> ticker();
  void dispatch(std::shared_ptr<StreamState> st);
  void grantWindow(StreamState& st);
  void wakeRoomWaiters();
  void abort();
  void goAway(std::uint32_t code);
  int refuseStream(std::int32_t id);
  int refuseOversizeHeaders(StreamState& st);
  bool condemned() const { return oversizeStreams_ >= kOversizeStreamsPerConnection; }
  std::shared_ptr<StreamState> find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }

  const Service& svc_;
  TlsStream& stream_;
  std::string remote_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
  Waker writerWaker_;
  bool dead_ = false;
  Clock::time_point startedAt_ = Clock::now();
  bool prefaceDone_ = false;        // the client's preface and SETTINGS arrived
  Clock::time_point idleSince_;     // when the last open stream ended
  bool goingAway_ = false;          // GOAWAY submitted
  std::optional<Clock::time_point> writingSince_;  // a socket write is pending
  int oversizeStreams_ = 0;         // streams reset for their header lists
  bool streamCapAnnounced_ = false;  // kMaxStreams written into our SETTINGS
  ReplyAccount replyBytes_;          // copied reply data the peer has not taken
};

class H2Request final : public Request {
 public:
  H2Request(std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st) : conn_(std::move(c)), st_(std::move(st)) {}
  Task<Body> readBody(std::size_t limit) override {
    StreamState& st = *st_;
    if (st.bodyTaken) co_return Body{"", st.bodyDone, false};
    conn_->startReading(st, limit);
    while (!st.bodyDone && !st.closed && !st.reset && !conn_->dead() && st.body.size() < st.want) {
      auto quiet = Clock::now() - st.bodyMoved;
      if (quiet >= conn_->bodyStallLimit()) {
        conn_->resetStream(st);
        break;
      }
      co_await st.bodyWaker.wait(conn_->bodyStallLimit() - quiet);
    }
    co_return conn_->takeBody(st, limit);
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<StreamState> st_;
};

class H2Response final : public Response {
 public:
  H2Response(std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st, bool head)
      : conn_(std::move(c)), st_(std::move(st)), head_(head) {}

  Task<bool> send(std::string_view body) override { co_return co_await sendWhole(body, false); }
  Task<bool> sendStatic(std::string_view body) override { co_return co_await sendWhole(body, true); }

  Task<bool> write(std::string_view piece) override {
    if (gone()) co_return false;
    if (!started_) {
      started_ = true;
      if (head_) {
        // A reply to HEAD has no body: its headers end the exchange.
        st_->outDone = true;
        conn_->submitReply(*st_, status_, headers_, false);
        co_return false;
      }
      if (fixedLength_) {
        headers_.erase("Content-Length");
        headers_.emplace("content-length", std::to_string(*fixedLength_));
      }
      conn_->submitReply(*st_, status_, headers_, true);
    }
    if (head_) co_return false;
    if (piece.empty()) co_return true;
    // Through a variable: GCC 12 miscompiled `if (!co_await ...)` here (a
    // crash on the first piece).
    bool room = co_await waitForRoom(piece.size());
    if (!room) co_return false;
    if (!st_->unsent()) st_->lastDrain = Clock::now();
    dropSentPrefix();
    st_->out.append(piece);
    conn_->resumeReply(*st_);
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
    if (!st_->outDone && !st_->unsent()) st_->lastDrain = Clock::now();
    st_->outDone = true;
    conn_->resumeReply(*st_);
  }

 private:
  bool gone() const { return st_->closed || st_->reset || conn_->dead() || st_->gone.fired(); }

  // A complete reply. A body that lives as long as the program goes out from
  // where it is; any other is copied if the budgets have room for it, and
  // answered 503 if they have not.
  Task<bool> sendWhole(std::string_view body, bool lasting) {
    if (started_) co_return co_await write(body);
    started_ = true;
    if (st_->closed || st_->reset || conn_->dead()) co_return false;
    bool withBody = !head_ && !body.empty();
    if (withBody && lasting) {
      st_->outLasting = true;
      st_->lastingOut = body;
    } else if (withBody) {
      if (!conn_->chargeReply(*st_, body.size())) {
        conn_->refuseReply(*st_);
        co_return false;
      }
      st_->out.assign(body);
    }
    st_->outDone = true;
    headers_.erase("Content-Length");
    if (status_ != 304) headers_.emplace("content-length", std::to_string(body.size()));
    conn_->submitReply(*st_, status_, headers_, withBody);
    co_return true;
  }

  // Waits until the stream's own cap and the reply budgets have room for n
  // more bytes and takes them; false when the stream ends first.
  Task<bool> waitForRoom(std::size_t n) {
    for (;;) {
      if (gone()) co_return false;
      if (st_->queued().size() - st_->outPos <= kStreamHighWater && conn_->chargeReply(*st_, n)) co_return true;
      st_->awaitingRoom = true;
      co_await st_->drainWaker.wait(conn_->service().limits.drainRecheck);
      st_->awaitingRoom = false;
    }
  }

  // What the peer took is dropped once it is half the buffer, so a peer
  // that always lags a little does not make the buffer grow without end.
  void dropSentPrefix() {
    std::string& out = st_->out;
    if (st_->outPos == 0 || st_->outPos < out.size() / 2) return;
    out.erase(0, st_->outPos);
    st_->outPos = 0;
  }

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
int cbFrameSend(nghttp2_session*, const nghttp2_frame* f, void* u) { return C(u)->onFrameSend(f); }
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
  if (streams_.size() >= kMaxStreams || condemned()) return refuseStream(f->hd.stream_id);
  auto st = std::make_shared<StreamState>(stream_.get_executor());
  st->id = f->hd.stream_id;
  streams_[st->id] = st;
  return 0;
}

// The stream is refused alone; nghttp2 still decodes its header block (the
// compression state is the connection's) but hands us none of it.
int Connection::refuseStream(std::int32_t id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
  return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

// A stream's header list counts its request and its trailers together; a
// field is checked before it is stored, so no stream ever keeps more than the
// limit, however much its compressed block decodes to.
int Connection::onHeader(const nghttp2_frame* f, std::string_view name, std::string_view value) {
  if (f->hd.type != NGHTTP2_HEADERS) return 0;
  auto st = find(f->hd.stream_id);
  if (!st) return 0;
  st->headerBytes += name.size() + value.size() + kFieldOverhead;
  if (st->headerBytes > svc_.limits.headerBytes) return refuseOversizeHeaders(*st);
  if (f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers: counted, not kept
  if (name == ":method") st->method = value;
  else if (name == ":path") st->path = value;
  else if (name == ":authority") st->authority = value;
  else if (!name.empty() && name[0] != ':') st->headers.emplace(std::string(name), std::string(value));
  return 0;
}

// The stream is reset and what it stored freed at once; a request never
// reaches its handler (nghttp2 skips the rest of the block and reports no
// frame for it).
int Connection::refuseOversizeHeaders(StreamState& st) {
  st.headers = Headers();
  st.method = st.path = st.authority = std::string();
  resetStream(st, NGHTTP2_ENHANCE_YOUR_CALM);
  ++oversizeStreams_;
  return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

int Connection::onFrameRecv(const nghttp2_frame* f) {
  if (f->hd.type == NGHTTP2_SETTINGS && !prefaceDone_) {
    prefaceDone_ = true;
    idleSince_ = Clock::now();
  }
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

// Once the reply is out, the rest of a request body is of no use: the stream
// is reset with NO_ERROR, which asks the peer to stop sending it.
int Connection::onFrameSend(const nghttp2_frame* f) {
  if ((f->hd.type != NGHTTP2_DATA && f->hd.type != NGHTTP2_HEADERS) || !(f->hd.flags & NGHTTP2_FLAG_END_STREAM))
    return 0;
  auto st = find(f->hd.stream_id);
  if (!st) return 0;
  st->ended = true;
  st->drainWaker.wake();
  if (!st->bodyDone) resetStream(*st, NGHTTP2_NO_ERROR);
  return 0;
}

int Connection::onDataChunk(std::int32_t id, const std::uint8_t* d, std::size_t l) {
  nghttp2_session_consume_connection(session_, l);
  auto st = find(id);
  if (!st || st->bodyTaken || st->handlerDone || st->reset) return 0;  // dropped; its window stays used
  std::size_t cap = st->want ? st->want : std::size_t(kStreamWindow);
  if (st->body.size() < cap) st->body.append(reinterpret_cast<const char*>(d), std::min(l, cap - st->body.size()));
  st->bodyMoved = Clock::now();
  grantWindow(*st);
  st->bodyWaker.wake();
  return 0;
}

// The stream's window goes back to the peer only for bytes the reading
// handler asked for.
void Connection::grantWindow(StreamState& st) {
  if (!st.reading) return;
  std::size_t target = std::min(st.body.size(), st.want);
  if (target <= st.granted) return;
  nghttp2_session_consume_stream(session_, st.id, target - st.granted);
  st.granted = target;
  wakeWriter();
}

void Connection::startReading(StreamState& st, std::size_t limit) {
  st.want = limit + 1;
  st.reading = true;
  st.bodyMoved = Clock::now();
  if (st.want > std::size_t(kStreamWindow) && !st.bodyDone && !st.closed && !dead_) {
    auto window = std::int32_t(std::min(st.want, std::size_t(kReadingWindow)));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, st.id, window);
  }
  grantWindow(st);
}

Body Connection::takeBody(StreamState& st, std::size_t limit) {
  Body b;
  b.whole = st.bodyDone && st.body.size() <= limit;
  b.failed = !st.bodyDone && st.body.size() < st.want;  // cut off, reset or stalled before the limit
  b.data = std::move(st.body);
  if (b.data.size() > limit) b.data.resize(limit);
  st.body = std::string();
  st.reading = false;
  st.bodyTaken = true;
  return b;
}

int Connection::onStreamClose(std::int32_t id) {
  auto st = find(id);
  if (!st) return 0;
  st->closed = true;
  st->gone.fire();
  st->bodyWaker.wake();
  st->drainWaker.wake();
  releaseReply(*st, st->charged);
  streams_.erase(id);
  if (streams_.empty()) idleSince_ = Clock::now();
  return 0;
}

ssize_t Connection::readData(std::int32_t id, std::uint8_t* buf, std::size_t len, std::uint32_t* flags) {
  auto st = find(id);
  if (!st) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::string_view queued = st->queued();
  std::size_t n = std::min(queued.size() - st->outPos, len);
  std::memcpy(buf, queued.data() + st->outPos, n);
  st->outPos += n;
  if (n) {
    st->lastDrain = Clock::now();
    st->drainWaker.wake();
    releaseReply(*st, n);
  }
  if (st->outPos == queued.size()) {
    // The buffer goes, not only its bytes: a drained stream holds nothing.
    st->out = std::string();
    st->outLasting = false;
    st->lastingOut = {};
    st->outPos = 0;
    if (st->outDone) *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (n == 0) return NGHTTP2_ERR_DEFERRED;
  }
  return ssize_t(n);
}

void Connection::submitReply(StreamState& st, int status, const Headers& headers, bool withBody) {
  if (st.closed || st.reset || dead_ || st.replied) return;
  st.replied = true;
  st.lastDrain = Clock::now();
  st.keep.clear();
  st.keep.push_back(std::to_string(status));
  for (const auto& [k, v] : headers) {
    std::string name = lower(k);
    if (name == "connection" || name == "transfer-encoding" || name == "keep-alive") continue;
    // A field that could break out of its place never goes out.
    if (!fieldNameOk(name) || !fieldValueOk(v)) continue;
    st.keep.push_back(name);
    st.keep.emplace_back(trimField(v));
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

// A reply the budgets have no room for: 503 with no body, which takes no
// window and no budget; the client may ask again.
void Connection::refuseReply(StreamState& st) {
  static const Headers refusal = {{"retry-after", "1"}, {"cache-control", "no-store"}, {"content-length", "0"}};
  st.outDone = true;
  submitReply(st, 503, refusal, false);
}

bool Connection::chargeReply(StreamState& st, std::size_t n) {
  if (!replyBytes_.take(n)) return false;
  st.charged += n;
  return true;
}

// Only the stream's copied bytes were charged; bytes of a lasting body
// cost nothing.
void Connection::releaseReply(StreamState& st, std::size_t n) {
  n = std::min(n, st.charged);
  if (n == 0) return;
  st.charged -= n;
  replyBytes_.give(n);
  wakeRoomWaiters();
}

// Streams whose writes wait for the budgets look again. Room freed by other
// connections is seen at the ticker's next tick.
void Connection::wakeRoomWaiters() {
  for (auto& [id, st] : streams_)
    if (st->awaitingRoom) st->drainWaker.wake();
}

void Connection::resumeReply(StreamState& st) {
  if (st.closed || st.reset || dead_) return;
  nghttp2_session_resume_data(session_, st.id);
  wakeWriter();
}

void Connection::resetStream(StreamState& st, std::uint32_t code) {
  if (st.closed || st.reset || dead_) return;
  st.reset = true;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st.id, code);
  st.gone.fire();
  st.bodyWaker.wake();
  st.drainWaker.wake();
  wakeWriter();
}

void Connection::dispatch(std::shared_ptr<StreamState> st) {
  auto self = shared_from_this();
  asio::co_spawn(
      stream_.get_executor(),
      [](std::shared_ptr<Connection> c, std::shared_ptr<StreamState> st) -> Task<void> {
        H2Request req(c, st);
        // The stream's fields move into the request: they are not kept twice.
        req.method = std::move(st->method);
        req.target = std::move(st->path);
        auto q = req.target.find('?');
        req.path = h1::decodePath(std::string_view(req.target).substr(0, q));
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        req.headers = std::move(st->headers);
        if (!st->authority.empty() && req.headers.find("Host") == req.headers.end())
          req.headers.emplace("Host", std::move(st->authority));
        req.remote = c->remote();
        req.tls = true;
        H2Response res(c, st, req.method == "HEAD");
        bool failed = false;
        try {
          co_await c->service().handler(req, res);
        } catch (const std::exception&) {
          failed = true;
        }
        if (failed && !res.started()) {
          res.setStatus(500);
          res.setHeader("Content-Type", "text/plain; charset=utf-8");
          std::string text = "500 Internal Server Error\n";
          co_await res.send(text);
        }
        st->handlerDone = true;
        st->body = std::string();
        res.finish();
      }(self, st),
      asio::detached);
}

Task<void> Connection::reader() {
  std::vector<char> buf(16384);
  for (;;) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf.data(), buf.size()), tuple_awaitable);
    if (ec) co_return;
    ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf.data()), n);
    if (rv < 0) co_return;
    afterInput();
  }
}

// What the input asked of the connection, done outside nghttp2's callbacks
// (ending a session from inside one is not safe in every nghttp2 release).
void Connection::afterInput() {
  if (condemned() && !goingAway_) goAway(NGHTTP2_ENHANCE_YOUR_CALM);
  wakeWriter();
}

// GOAWAY: no new streams; nghttp2 ends the session once it is sent.
void Connection::goAway(std::uint32_t code) {
  goingAway_ = true;
  nghttp2_session_terminate_session(session_, code);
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
      std::size_t at = out.size();
      out.append(reinterpret_cast<const char*>(data), std::size_t(n));
      // Each piece is one frame; our SETTINGS is among the first (see kMaxStreams).
      if (!streamCapAnnounced_)
        streamCapAnnounced_ = setSetting(std::span(out).subspan(at), NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,
                                         kMaxStreams);
      if (out.size() >= 65536) break;
    }
    if (!out.empty()) {
      // Piece by piece, so that the stall limit counts from the socket's
      // last progress, not from the start of a large write.
      for (std::size_t done = 0; done < out.size();) {
        writingSince_ = Clock::now();
        auto [ec, n] = co_await stream_.async_write_some(asio::buffer(out.data() + done, out.size() - done),
                                                         tuple_awaitable);
        writingSince_.reset();
        if (ec) co_return;
        done += n;
      }
      continue;
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) co_return;
    co_await writerWaker_.wait(svc_.limits.writerIdle);
  }
}

// Ends the connection at once: closing the socket ends the pending reads
// and writes.
void Connection::abort() {
  dead_ = true;
  boost::system::error_code ec;
  auto& sock = beast::get_lowest_layer(stream_).socket();
  sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

// The connection's deadlines, as on HTTP/1.1: the client preface within the
// header limit; a connection without open streams closed (GOAWAY) after the
// same time; a stream whose reply the peer does not take for the stall time
// reset; a socket that takes nothing for that long closed; and streams whose
// headers do not complete in time reset.
Task<void> Connection::ticker() {
  const Clock::duration headerLimit = svc_.limits.headerTimeout;
  const Clock::duration tick = std::clamp<Clock::duration>(std::min(headerLimit, stallLimit()) / 4,
                                                           svc_.limits.deadlineTickMin,
                                                           svc_.limits.deadlineTickMax);
  asio::steady_timer t(stream_.get_executor());
  for (;;) {
    t.expires_after(tick);
    auto [ec] = co_await t.async_wait(tuple_awaitable);
    if (ec) co_return;
    auto now = Clock::now();
    if ((!prefaceDone_ && now - startedAt_ > headerLimit) || (writingSince_ && now - *writingSince_ > stallLimit())) {
      abort();
      co_return;
    }
    if (prefaceDone_ && streams_.empty() && !goingAway_ && now - idleSince_ > headerLimit) goAway(NGHTTP2_NO_ERROR);
    for (auto& [id, st] : streams_) {
      if (!st->headersDone && now - st->openedAt > headerLimit) resetStream(*st);
      else if (st->waiting() && now - st->lastDrain > stallLimit()) resetStream(*st);
    }
    wakeRoomWaiters();
    wakeWriter();
  }
}

Task<void> Connection::run() {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, cbBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, cbHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, cbFrameRecv);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, cbFrameSend);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, cbDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, cbStreamClose);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Rapid-reset protection: a client may not reset streams faster than this.
  nghttp2_option_set_stream_reset_rate_limit(opt, 1000, 33);
  // Windows go back only for what handlers read (see kStreamWindow).
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // Without a cap of its own (see kMaxStreams), nghttp2 would keep every
  // closed stream for priorities, which nothing here uses.
  nghttp2_option_set_no_closed_streams(opt, 1);
  nghttp2_session_server_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kNoStreamCap},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, std::uint32_t(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, std::uint32_t(svc_.limits.headerBytes)}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  // The ticker keeps every deadline; the stream's own timer stays off.
  beast::get_lowest_layer(stream_).expires_never();
  co_await (reader() || writer() || ticker());
  dead_ = true;
  for (auto& [id, st] : streams_) {
    st->closed = true;
    st->gone.fire();
    st->bodyWaker.wake();
    st->drainWaker.wake();
    releaseReply(*st, st->charged);
  }
  streams_.clear();
}

Task<void> serve(const Service& svc, TlsStream& stream, std::string remote) {
  auto conn = std::make_shared<Connection>(svc, stream, std::move(remote));
  co_await conn->run();
}

}  // namespace tvl::http::h2
