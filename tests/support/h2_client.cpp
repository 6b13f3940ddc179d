#include "support/h2_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/test_station.h"

namespace tvltest {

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

struct H2Client::Impl {
  H2Client* owner;
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  nghttp2_session* session = nullptr;
  std::vector<std::string> keep;
};

namespace {
H2Client::Impl* I(void* u) { return static_cast<H2Client::Impl*>(u); }

ssize_t sendCb(nghttp2_session*, const uint8_t* data, size_t len, int, void* u) {
  int n = SSL_write(I(u)->ssl, data, int(len));
  return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
}
int headerCb(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl, const uint8_t* v, size_t vl,
             uint8_t, void* u) {
  if (std::string_view(reinterpret_cast<const char*>(n), nl) == ":status")
    I(u)->owner->streams()[f->hd.stream_id].status = std::stoi(std::string(reinterpret_cast<const char*>(v), vl));
  return 0;
}
int dataCb(nghttp2_session* s, uint8_t, int32_t id, const uint8_t* d, size_t l, void* u) {
  auto& st = I(u)->owner->streams()[id];
  st.body.append(reinterpret_cast<const char*>(d), l);
  // A stalled stream gives back the connection's window only, never its own.
  if (st.stalled) nghttp2_session_consume_connection(s, l);
  else nghttp2_session_consume(s, id, l);
  return 0;
}
int closeCb(nghttp2_session*, int32_t id, uint32_t, void* u) {
  I(u)->owner->streams()[id].closed = true;
  return 0;
}
}  // namespace

H2Client::H2Client(int port) : impl_(new Impl) {
  impl_->owner = this;
  impl_->fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  impl_->ctx = SSL_CTX_new(TLS_client_method());
  static const unsigned char alpn[] = "\x02h2";
  SSL_CTX_set_alpn_protos(impl_->ctx, alpn, sizeof alpn - 1);
  impl_->ssl = SSL_new(impl_->ctx);
  SSL_set_fd(impl_->ssl, impl_->fd);
  if (SSL_connect(impl_->ssl) != 1) throw std::runtime_error("tls handshake");
  const unsigned char* p = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(impl_->ssl, &p, &len);
  if (len != 2) throw std::runtime_error("server did not choose h2");
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_send_callback(cbs, sendCb);
  nghttp2_session_callbacks_set_on_header_callback(cbs, headerCb);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, dataCb);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, closeCb);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_session_client_new2(&impl_->session, cbs, impl_, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry s[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, s, 1);
  nghttp2_session_send(impl_->session);
}

H2Client::~H2Client() {
  nghttp2_session_del(impl_->session);
  SSL_free(impl_->ssl);
  SSL_CTX_free(impl_->ctx);
  ::close(impl_->fd);
  delete impl_;
}

int H2Client::get(const std::string& path, bool stalled) {
  auto nv = [](const char* n, const std::string& v) {
    return nghttp2_nv{(uint8_t*)n, (uint8_t*)v.data(), strlen(n), v.size(), NGHTTP2_NV_FLAG_NONE};
  };
  static const std::string m = "GET", sch = "https", auth = "127.0.0.1";
  std::string p = path;
  nghttp2_nv hdrs[] = {nv(":method", m), nv(":scheme", sch), nv(":authority", auth), nv(":path", p)};
  int id = nghttp2_submit_request(impl_->session, nullptr, hdrs, 4, nullptr, nullptr);
  streams_[id].stalled = stalled;
  nghttp2_session_send(impl_->session);
  return id;
}

void H2Client::pump(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  char buf[16384];
  while (alive_ && std::chrono::steady_clock::now() < until) {
    if (SSL_pending(impl_->ssl) == 0) {
      pollfd pf{impl_->fd, POLLIN, 0};
      if (::poll(&pf, 1, 10) <= 0) continue;
    }
    int n = SSL_read(impl_->ssl, buf, sizeof buf);
    if (n <= 0) {
      alive_ = false;
      break;
    }
    if (nghttp2_session_mem_recv(impl_->session, reinterpret_cast<uint8_t*>(buf), size_t(n)) < 0) alive_ = false;
    nghttp2_session_send(impl_->session);
  }
}

}  // namespace tvltest
