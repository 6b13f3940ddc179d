#include "http/http_server.h"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/address_gate.h"
#include "http/client_addr.h"
#include "http/admission.h"
#include "http/idle_connections.h"
#include "http/spare_descriptor.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace tvl::http {
namespace {
// ALPN: HTTP/2 when the client offers it, else HTTP/1.1.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
                   unsigned int inLen, void*) {
  // Each name follows its length byte, 2 and 8, which makes 12 bytes; sizeof less one leaves out
  // the terminating zero. The array is static because the chosen pointer may refer into it after
  // the return.
  static const unsigned char ours[] = "\x02h2\x08http/1.1";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLen, ours, sizeof ours - 1, in, inLen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}
}  // namespace

namespace h1 {
Task<void> servePlain(const Service& svc, tcp::socket sock, Admission admitted);
Task<void> serveTls(const Service& svc, tcp::socket sock, asio::ssl::context& ctx, Admission admitted);
}  // namespace h1

struct HttpServer::Impl {
  explicit Impl(asio::io_context& io) : io(io), acceptor(io) {}
  asio::io_context& io;
  tcp::acceptor acceptor;
  std::unique_ptr<asio::ssl::context> tls;
  AddressGate gate;
  IdleConnections idle;
  SpareDescriptor spare;
  Service service;  // outlives the connections, which end with the contexts
};

HttpServer::HttpServer(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
HttpServer::~HttpServer() = default;

std::string HttpServer::bind(int port) {
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  // Prefer a dual-stack socket so IPv6 and IPv4 clients both reach us.
  for (bool v6 : {true, false}) {
    ec.clear();
    if (a.is_open()) a.close();
    tcp::endpoint ep(v6 ? tcp::v6() : tcp::v4(), static_cast<unsigned short>(port));
    a.open(ep.protocol(), ec);
    if (ec) continue;
    if (v6) a.set_option(asio::ip::v6_only(false), ec);
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    a.bind(ep, ec);
    if (ec) {
      // A taken port is reported at once, since going on to IPv4 alone could hide the conflict.
      if (ec == asio::error::address_in_use) break;
      continue;
    }
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return "";
  }
  if (a.is_open()) a.close();
  std::string why = ec.message();
  if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
  return "listen tcp :" + std::to_string(port) + ": bind: " + why;
}

// After bind(0) this tells which port the system picked; without an open socket the default
// endpoint gives 0.
int HttpServer::boundPort() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string HttpServer::useTls(const std::string& certFile, const std::string& keyFile) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(certFile, ec);
  if (ec) return "open " + certFile + ": " + ec.message();
  ctx->use_private_key_file(keyFile, asio::ssl::context::pem, ec);
  if (ec) return "open " + keyFile + ": " + ec.message();
  SSL_CTX_set_alpn_select_cb(ctx->native_handle(), selectProtocol, nullptr);
  // Stored only once both files have loaded, so a failure leaves the earlier state as it was.
  impl_->tls = std::move(ctx);
  return "";
}

namespace {
bool outOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

// This computer's own loopback address: the quick tunnel's client connects
// from there for every visitor who comes through it, and the owner's browser
// does. Each of those connections stands for someone else, so no cap of one
// address applies to them (the other loopback addresses count as any other).
bool isOwnLoopback(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return isOwnLoopback(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  return a.is_v4() ? a.to_v4() == asio::ip::address_v4::loopback() : a.to_v6() == asio::ip::address_v6::loopback();
}

// A new connection's places among its address's, or none when the address
// holds its share already (the connection is then closed unserved).
std::optional<Admission> admit(const Service& svc, const tcp::endpoint& ep, bool tls) {
  if (isOwnLoopback(ep.address())) return Admission{};
  std::string key = addressKey(ep.address().to_string());
  Admission a;
  a.connection = svc.gate->admitConnection(key, svc.limits.connectionsPerAddress);
  if (!a.connection) return std::nullopt;
  if (tls) {
    a.handshake = svc.gate->admitHandshake(key, svc.limits.handshakesPerAddress);
    if (!a.handshake) return std::nullopt;
  }
  return a;
}

Task<void> acceptLoop(const Service& svc, tcp::acceptor& acceptor, asio::ssl::context* tls, SpareDescriptor& spare,
                      std::vector<asio::io_context*> contexts) {
  for (std::size_t turn = 0;; ++turn) {
    asio::io_context& home = *contexts[turn % contexts.size()];
    auto [ec, sock] = co_await acceptor.async_accept(home, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors: the connections that wait longest for a request
      // make room; without any, the waiting client is refused rather than
      // left hanging. Then (or after a transient error) breathe and go on.
      if (outOfDescriptors(ec) && svc.idle->closeOldest(svc.limits.idleShedOnExhaustion) == 0)
        spare.refuseOne(acceptor.native_handle());
      asio::steady_timer t(acceptor.get_executor(), svc.limits.acceptRetry);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code epError;
    auto peer = sock.remote_endpoint(epError);
    auto admitted = epError ? std::nullopt : admit(svc, peer, tls != nullptr);
    if (!admitted) {
      boost::system::error_code ignored;
      sock.close(ignored);
      continue;
    }
    auto ex = sock.get_executor();
    if (tls) asio::co_spawn(ex, h1::serveTls(svc, std::move(sock), *tls, std::move(*admitted)), asio::detached);
    else asio::co_spawn(ex, h1::servePlain(svc, std::move(sock), std::move(*admitted)), asio::detached);
  }
}
}  // namespace

void HttpServer::start(Handler handler, HttpLimits limits, std::vector<asio::io_context*> contexts) {
  // A context makes its reactor (an epoll descriptor and an eventfd) with
  // its first socket. Made now, while descriptors are free: made when they
  // have run out, its failure would end the process.
  for (asio::io_context* c : contexts) tcp::socket warm(*c);
  impl_->service = Service{std::move(handler), limits};
  impl_->service.gate = &impl_->gate;
  impl_->service.idle = &impl_->idle;
  asio::co_spawn(impl_->io,
                 acceptLoop(impl_->service, impl_->acceptor, impl_->tls.get(), impl_->spare, std::move(contexts)),
                 asio::detached);
}

void HttpServer::stop() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace tvl::http
