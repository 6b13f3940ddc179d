#include "http/own_origin.h"

#include <optional>
#include <string_view>

#include "core/text.h"

namespace tvl::http {
namespace {

// A host (upper-cased, IPv6 in its brackets) and its port, "" when none.
struct Authority {
  std::string host;
  std::string port;
};

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// "name", "name:port", "[v6]" or "[v6]:port"; none for any other form
// (paths, user names, stray characters, a port that is no number).
std::optional<Authority> parseAuthority(std::string_view text) {
  bool v6 = text.starts_with('[');
  std::size_t hostEnd = text.find(v6 ? ']' : ':');
  if (v6) {
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;  // the bracket belongs to the host
  } else if (hostEnd == std::string_view::npos) {
    hostEnd = text.size();
  }
  std::string_view host = text.substr(0, hostEnd), rest = text.substr(hostEnd);
  std::string_view name = v6 ? host.substr(1, host.size() - 2) : host;
  if (name.empty() || name.size() > 253) return std::nullopt;
  for (char c : name)
    if (!nameChar(c) && !(v6 && c == ':')) return std::nullopt;
  std::string_view port;
  if (!rest.empty()) {
    port = rest.substr(1);
    if (rest[0] != ':' || port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
  }
  return Authority{asciiUpper(host), std::string(port)};
}

// The port a client reaches with scheme and this authority.
unsigned long portOf(const Authority& a, const std::string& scheme) {
  if (!a.port.empty()) return std::stoul(a.port);
  return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string clientScheme(const Request& r) {
  return r.tls || r.header("X-Forwarded-Proto") == "https" ? "https" : "http";
}

std::string ownAddress(const Request& r) {
  std::string host = r.header("Host");
  if (!parseAuthority(host)) return "";
  return clientScheme(r) + "://" + host + "/";
}

bool originIsOwn(const Request& r) {
  if (r.headers.find("Origin") == r.headers.end()) return true;
  std::string origin = r.header("Origin");  // "null" from sandboxed and privacy-minded pages
  std::size_t sep = origin.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = clientScheme(r);
  if (asciiUpper(origin.substr(0, sep)) != asciiUpper(scheme)) return false;
  auto from = parseAuthority(std::string_view(origin).substr(sep + 3));
  auto own = parseAuthority(r.header("Host"));
  return from && own && from->host == own->host && portOf(*from, scheme) == portOf(*own, scheme);
}

bool hostIsLoopback(const Request& r) {
  auto own = parseAuthority(r.header("Host"));
  return own && (own->host == "LOCALHOST" || own->host == "127.0.0.1" || own->host == "[::1]");
}

}  // namespace tvl::http
