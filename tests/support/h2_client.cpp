/*
 * Runs an nghttp2 client session over a TLS connection to loopback, without a thread of its own.
 * Requests are queued and sent at once, but the server's bytes are read only inside pump, which
 * feeds them to the session and then sends whatever that made ready. The nghttp2 callbacks get the
 * Impl as their user pointer and record what arrives in the owner's per-stream records.
 * h2ClosedAfter uses the TLS connection alone, with no session, to send raw bytes.
 */
#include "support/h2_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>

#include "http/h2_frames.h"
#include "support/test_station.h"

namespace tvltest {

// The certificate is made on the first call and shared by the rest of the process. If openssl
// fails, the exception leaves the static uninitialised, so the next call tries again.
const TestCert& testCert() {
  static TestCert c = [] {
    std::string dir = makeTempDir();
    TestCert t{dir + "/cert.pem", dir + "/key.pem"};
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + t.key +
                      " -out " + t.cert + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
    return t;
  }();
  return c;
}

namespace {
// A TLS connection to the loopback port that agreed on h2.
struct TlsConn {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  explicit TlsConn(int port) {
    // OpenSSL writes with write(2): a server that closes the connection
    // while we send (a GOAWAY, say) must give EPIPE, not end the test binary.
    static const bool noSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)noSigpipe;
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    ctx = SSL_CTX_new(TLS_client_method());
    // ALPN names carry a length byte in front. The array holds 4 bytes with the literal's closing
    // NUL, so sizeof minus 1 passes the 3 that count: 2, 'h', '2'.
    static const unsigned char alpn[] = "\x02h2";
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn - 1);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("tls handshake");
    const unsigned char* p = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &p, &len);
    // Only h2 was offered, so a length of 2 means it was chosen; 0 means the server selected
    // nothing.
    if (len != 2) throw std::runtime_error("server did not choose h2");
  }
  ~TlsConn() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
  }
  // Waits up to ms for bytes; what SSL_read returned, or 0 with nothing.
  int read(char* buf, int size, int ms) {
    // Bytes OpenSSL has already decrypted are invisible to poll. Without this check the call could
    // wait out its timeout with data at hand.
    if (SSL_pending(ssl) == 0) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, ms) <= 0) return 0;
    }
    int n = SSL_read(ssl, buf, size);
    if (n > 0) return n;
    int err = SSL_get_error(ssl, n);
    // Wanting more I/O is not a failure and counts as nothing read. Everything else, a clean TLS
    // close included, becomes -1, which callers take as the end of the connection.
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
};
}  // namespace

struct H2Client::Impl {
  H2Client* owner;
  TlsConn conn;
  std::string authority;
  nghttp2_session* session = nullptr;
  bool goaway = false;
  std::uint32_t goawayCode = 0;
  bool settingsArrived = false;
  // With overrunStreamCap: the server's bytes held until its first frame
  // (its SETTINGS) is whole and its stream cap replaced.
  std::optional<std::string> preface;
  // Written over the server's own stream limit in the held SETTINGS frame, and also given to
  // nghttp2 as the limit until SETTINGS arrive.
  std::uint32_t assumedPeerStreams = 0;
  Impl(int port, std::string authority) : conn(port), authority(std::move(authority)) {}
  // Hands the server's bytes to nghttp2; false when it fails on them.
  bool receive(const char* data, std::size_t len);
};

namespace {
H2Client::Impl* I(void* u) { return static_cast<H2Client::Impl*>(u); }

// A failure here makes nghttp2_session_send return an error, which pump turns into a dead
// connection.
ssize_t sendCb(nghttp2_session*, const uint8_t* data, size_t len, int, void* u) {
  int n = SSL_write(I(u)->conn.ssl, data, int(len));
  return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
}
int headerCb(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl, const uint8_t* v, size_t vl,
             uint8_t, void* u) {
  std::string name(reinterpret_cast<const char*>(n), nl), value(reinterpret_cast<const char*>(v), vl);
  auto& st = I(u)->owner->streams()[f->hd.stream_id];
  // A later :status overwrites an earlier one, so a 103 followed by a 200 leaves 200; both stay in
  // the header list.
  if (name == ":status") st.status = std::stoi(value);
  st.headers.emplace_back(std::move(name), std::move(value));
  return 0;
}
// Automatic window updates are switched off in the constructor, so the server gets credit back
// only for bytes consumed here. A stalled stream therefore stops once its window is used up, while
// other streams keep flowing.
int dataCb(nghttp2_session* s, uint8_t, int32_t id, const uint8_t* d, size_t l, void* u) {
  auto& st = I(u)->owner->streams()[id];
  st.body.append(reinterpret_cast<const char*>(d), l);
  // A stalled stream gives back the connection's window only, never its own.
  if (st.stalled) nghttp2_session_consume_connection(s, l);
  else nghttp2_session_consume(s, id, l);
  return 0;
}
// The record is marked, not removed, so status and body can still be read after the close. pump
// also uses the mark to stop resuming the upload.
int closeCb(nghttp2_session*, int32_t id, uint32_t code, void* u) {
  auto& st = I(u)->owner->streams()[id];
  st.closed = true;
  st.error = code;
  return 0;
}
int frameCb(nghttp2_session*, const nghttp2_frame* f, void* u) {
  if (f->hd.type == NGHTTP2_GOAWAY) {
    I(u)->goaway = true;
    I(u)->goawayCode = f->goaway.error_code;
  }
  // An ACK only answers this client's own SETTINGS, so it does not count as the server's.
  if (f->hd.type == NGHTTP2_SETTINGS && !(f->hd.flags & NGHTTP2_FLAG_ACK)) I(u)->settingsArrived = true;
  return 0;
}
// Copies the next piece of the body. With 20000 bytes and room for 16384, the first call gives
// 16384 and the second 3616 with EOF. When the stream is held open, the second call omits EOF and
// the next one, with nothing left, defers until pump resumes the stream.
ssize_t uploadCb(nghttp2_session*, int32_t id, uint8_t* buf, size_t len, uint32_t* flags, nghttp2_data_source*,
                 void* u) {
  auto& st = I(u)->owner->streams()[id];
  std::size_t size = st.upload ? st.upload->size() : 0;
  std::size_t n = std::min(len, size - st.sent);
  if (n) std::memcpy(buf, st.upload->data() + st.sent, n);
  st.sent += n;
  if (st.sent == size) {
    if (!st.holdOpen) *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (n == 0) return NGHTTP2_ERR_DEFERRED;
  }
  return ssize_t(n);
}
}  // namespace

bool H2Client::Impl::receive(const char* data, std::size_t len) {
  if (!preface) return nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(data), len) >= 0;
  preface->append(data, len);
  auto first = tvl::http::h2::frameSize(*preface);
  // An incomplete first frame is no error: the bytes stay held until more arrive.
  if (!first || *first > preface->size()) return true;
  std::string held = std::move(*preface);
  // Cleared before the call below, so that it takes the direct path into nghttp2 instead of
  // holding the bytes again. Whatever followed the first frame goes along in order.
  preface.reset();
  tvl::http::h2::setSetting(held, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, assumedPeerStreams);
  return receive(held.data(), held.size());
}

H2Client::H2Client(int port, Options o) : impl_(new Impl(port, o.authority)) {
  impl_->owner = this;
  // An engaged but empty string is what switches receive to holding bytes.
  if (o.overrunStreamCap) impl_->preface.emplace();
  impl_->assumedPeerStreams = o.assumedPeerStreams;
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_send_callback(cbs, sendCb);
  nghttp2_session_callbacks_set_on_header_callback(cbs, headerCb);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, dataCb);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, closeCb);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, frameCb);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  // Leaves flow control to dataCb; otherwise nghttp2 would reopen the windows itself and no stream
  // could stall.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_option_set_peer_max_concurrent_streams(opt, o.assumedPeerStreams);
  // Header blocks of any size go out: the server's limits are under test.
  nghttp2_option_set_max_send_header_block_length(opt, std::size_t(1) << 31);
  nghttp2_session_client_new2(&impl_->session, cbs, impl_, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry s[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, std::uint32_t(o.window)}};
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, s, 2);
  // The setting above governs each stream's window; stream 0 here stands for the whole connection,
  // which SETTINGS cannot change.
  nghttp2_session_set_local_window_size(impl_->session, NGHTTP2_FLAG_NONE, 0, o.window);
  nghttp2_session_send(impl_->session);
}

H2Client::~H2Client() {
  // The session goes first, while the Impl its callbacks point to still exists; deleting the Impl
  // then closes the TLS connection.
  nghttp2_session_del(impl_->session);
  delete impl_;
}

int H2Client::get(const std::string& path, bool stalled) {
  int id = request("GET", path);
  // Setting this after the request was sent is early enough, since response data is handled only
  // in pump.
  streams_[id].stalled = stalled;
  return id;
}

int H2Client::request(const std::string& method, const std::string& path, std::shared_ptr<const std::string> body,
                      const Fields& headers, bool holdOpen, const RepeatedField& repeat) {
  // The entry only points at the strings. Without the no-copy flags nghttp2 copies them on submit,
  // so they need to live no longer than that call.
  auto nv = [](const std::string& n, const std::string& v, std::uint8_t flags = NGHTTP2_NV_FLAG_NONE) {
    return nghttp2_nv{(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), flags};
  };
  static const std::string m = ":method", sch = ":scheme", auth = ":authority", pth = ":path", https = "https";
  std::vector<nghttp2_nv> hdrs = {nv(m, method), nv(sch, https), nv(auth, impl_->authority), nv(pth, path)};
  for (const auto& [k, v] : headers) hdrs.push_back(nv(k, v));
  // The repeats point at one copy of the field, kept with the stream until
  // the block is sent: nghttp2 would otherwise copy every repeat.
  auto kept = repeat.times ? std::make_shared<const RepeatedField>(repeat) : nullptr;
  if (kept)
    hdrs.insert(hdrs.end(), kept->times,
                nv(kept->name, kept->value, NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE));
  nghttp2_data_provider prd{};
  prd.read_callback = uploadCb;
  // Holding open needs a data provider even without a body; otherwise the request's HEADERS would
  // already end the stream.
  bool withBody = body || holdOpen;
  // The stream's record must exist before nghttp2 asks for body bytes.
  int id = nghttp2_submit_request(impl_->session, nullptr, hdrs.data(), hdrs.size(), withBody ? &prd : nullptr,
                                  nullptr);
  if (id < 0) throw std::runtime_error("submit_request failed");
  // Submitting only queues the request. The returned id can thus key the record before the send
  // below makes uploadCb look it up.
  auto& st = streams_[id];
  st.upload = std::move(body);
  st.holdOpen = holdOpen;
  st.repeat = std::move(kept);
  nghttp2_session_send(impl_->session);
  return id;
}

// Once the RST_STREAM is sent, nghttp2 closes the stream and closeCb records CANCEL as its error.
void H2Client::reset(int id) {
  nghttp2_submit_rst_stream(impl_->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  nghttp2_session_send(impl_->session);
}

bool H2Client::goaway() const { return impl_->goaway; }

std::uint32_t H2Client::goawayCode() const { return impl_->goawayCode; }

bool H2Client::settingsArrived() const { return impl_->settingsArrived; }

// Gives the protocol's defaults until the server's SETTINGS have been processed, and the replaced
// stream limit when that was overridden.
std::uint32_t H2Client::serverSetting(int id) const {
  return nghttp2_session_get_remote_settings(impl_->session, nghttp2_settings_id(id));
}

// Runs for the full duration unless the connection fails, even if every stream has finished. Reads
// wait at most 10 ms, so sending gets its turn often.
void H2Client::pump(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  char buf[16384];
  while (alive_ && std::chrono::steady_clock::now() < until) {
    int n = impl_->conn.read(buf, sizeof buf, 10);
    if (n < 0) {
      alive_ = false;
      break;
    }
    if (n > 0 && !impl_->receive(buf, std::size_t(n))) alive_ = false;
    // Bodies held back by the server's windows go on when it reopens them.
    for (auto& [id, st] : streams_)
      if (st.upload && !st.closed) nghttp2_session_resume_data(impl_->session, id);
    // Also carries the window updates and SETTINGS acknowledgement that the bytes just received
    // gave rise to.
    if (nghttp2_session_send(impl_->session) != 0) alive_ = false;
  }
}

// Time counts from the end of the TLS handshake. Whatever the server sends is read and dropped;
// nullopt means the connection was still open at the limit. Empty bytes test a client that stays
// silent.
std::optional<std::chrono::milliseconds> h2ClosedAfter(int port, const std::string& bytes,
                                                       std::chrono::milliseconds atMost) {
  TlsConn c(port);
  auto start = std::chrono::steady_clock::now();
  if (!bytes.empty()) SSL_write(c.ssl, bytes.data(), int(bytes.size()));
  char buf[4096];
  while (std::chrono::steady_clock::now() - start < atMost) {
    if (c.read(buf, sizeof buf, 10) < 0)
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  return std::nullopt;
}

}  // namespace tvltest
