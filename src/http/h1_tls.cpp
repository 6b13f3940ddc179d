#include <openssl/ssl.h>

#include "http/h1_session.hpp"

namespace tvl::http::h2 {
Task<void> serve(const Service& svc, boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, std::string remote);
}

namespace tvl::http::h1 {

Task<void> endConnection(beast::ssl_stream<beast::tcp_stream>& s, std::chrono::milliseconds closeWait) {
  // A dead peer must not hold the connection: the close_notify gets a
  // short deadline.
  beast::get_lowest_layer(s).expires_after(closeWait);
  // An error or timeout comes back as a value and is ignored, so the transport is closed either
  // way.
  co_await s.async_shutdown(tuple_awaitable);
  closeTransport(s);
}

Task<void> serveTls(const Service& svc, asio::ip::tcp::socket sock, asio::ssl::context& ctx, Admission admitted) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) co_return;
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(sock)), ctx);
  // A handshake holds a large state while it waits: it gets a short
  // deadline, and its place among its address's handshakes ends with it.
  beast::get_lowest_layer(stream).expires_after(svc.limits.tlsHandshakeTimeout);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
  beast::get_lowest_layer(stream).expires_never();
  admitted.handshake.reset();
  if (hec) {
    closeTransport(stream);
    co_return;
  }
  const unsigned char* proto = nullptr;
  unsigned int protoLen = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &proto, &protoLen);
  if (protoLen == 2 && proto[0] == 'h' && proto[1] == '2') {
    co_await h2::serve(svc, stream, endpointText(ep));
    co_await endConnection(stream, svc.limits.tlsCloseWait);
    co_return;
  }
  co_await serveConnection(svc, std::move(stream), endpointText(ep), true, std::move(admitted.connection));
}

}  // namespace tvl::http::h1
