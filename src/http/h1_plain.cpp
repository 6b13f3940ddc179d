/*
 * Starts a plain TCP connection and supplies the checks that the connection template runs on its
 * requests and replies. servePlain turns an accepted socket into a serveConnection coroutine. For
 * each request that coroutine calls framingRefusal before the handler runs, and a reply's headers
 * pass unsafeHeader before they are written.
 */
#include "http/h1_session.hpp"

namespace tvl::http::h1 {

std::string decodePath(std::string_view p) { return percentDecode(p, false); }

namespace {
std::string_view trimOws(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
}  // namespace

int framingRefusal(const bhttp::fields& f, unsigned version) {
  bool coded = false;
  std::vector<std::string> codings;
  for (const auto& field : f) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    coded = true;
    std::string_view list = field.value();
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      item = trimOws(item.substr(0, item.find(';')));  // a coding's parameters do not matter here
      if (!item.empty()) codings.push_back(asciiUpper(item));
    }
  }
  // From here codings holds the names of all Transfer-Encoding fields in order, upper-cased:
  // "gzip, chunked" gives GZIP, CHUNKED and ends in 501, while "chunked, gzip" gets 400.
  if (!coded) return 0;
  if (version < 11 || f.count(bhttp::field::content_length)) return 400;
  if (codings.empty() || codings.back() != "CHUNKED") return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i)
    if (codings[i] == "CHUNKED") return 400;  // chunked twice
  return codings.size() == 1 ? 0 : 501;
}

bool unsafeHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return true;
  for (unsigned char c : name)
    if (!isTokenChar(c)) return true;
  // Unsigned, so bytes from 0x80 up (UTF-8 text) pass instead of comparing as negative and below
  // 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

bool expectsContinue(const bhttp::fields& f, unsigned version) {
  if (version < 11) return false;
  auto it = f.find(bhttp::field::expect);
  return it != f.end() && asciiUpper(trimOws(it->value())) == "100-CONTINUE";
}

std::string endpointText(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

Task<void> endConnection(beast::tcp_stream& s, std::chrono::milliseconds) {
  // Plain TCP has no closing handshake to wait for, so the wait time goes unused.
  closeTransport(s);
  co_return;
}

namespace {
Task<void> nothing() { co_return; }
}  // namespace

// Not a coroutine itself: the connection's coroutine takes the stream over.
Task<void> servePlain(const Service& svc, asio::ip::tcp::socket sock, Admission admitted) {
  // The peer's address is read before the socket is moved away. If that fails, returning destroys
  // the socket and its admission, which closes the connection.
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return nothing();
  // A failure here is ignored: the connection is served anyway.
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  return serveConnection(svc, beast::tcp_stream(std::move(sock)), endpointText(ep), false,
                         std::move(admitted.connection));
}

}  // namespace tvl::http::h1
