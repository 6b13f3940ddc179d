#include "http/h1_session.hpp"

namespace tvl::http::h1 {

std::string decodePath(std::string_view p) { return percentDecode(p, false); }

std::string endpointText(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

Task<void> endConnection(beast::tcp_stream& s) {
  closeTransport(s);
  co_return;
}

namespace {
Task<void> nothing() { co_return; }
}  // namespace

// Not a coroutine itself: the connection's coroutine takes the stream over.
Task<void> servePlain(Server& srv, asio::ip::tcp::socket sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return nothing();
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  return serveConnection(srv, beast::tcp_stream(std::move(sock)), endpointText(ep), false);
}

}  // namespace tvl::http::h1
