#include "http/h1_session.hpp"

namespace tvl::http::h1 {

std::string decodePath(std::string_view p) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      out += char(hex(p[i + 1]) * 16 + hex(p[i + 2]));
      i += 2;
    } else {
      out += p[i];
    }
  }
  return out;
}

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

Task<void> servePlain(Server& srv, asio::ip::tcp::socket sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) co_return;
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(sock));
  co_await serveConnection(srv, stream, endpointText(ep), false);
}

}  // namespace tvl::http::h1
