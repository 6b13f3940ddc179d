/*
 * Tells requests made on this machine from others, using the Cf-* headers and the numeric peer
 * address that splitHostPort cuts out of the remote text.
 */
#include "http/local_req.h"

#include <arpa/inet.h>

#include <cstring>

namespace tvl::http {

// "[::1]:8080" gives "::1" and "8080", while a bare "::1:8080" is refused because its port cannot
// be told apart. On false the outputs are untouched.
bool splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
    return true;
  }
  auto colon = hp.rfind(':');
  if (colon == std::string::npos || hp.find(':') != colon) return false;
  host = hp.substr(0, colon);
  port = hp.substr(colon + 1);
  return true;
}

bool isLocalReq(const Request& r) {
  if (!r.header("Cf-Ray").empty() || !r.header("Cf-Connecting-Ip").empty()) return false;
  std::string host, port;
  if (!splitHostPort(r.remote, host, port)) return false;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped loopback address is loopback too.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    return false;
  }
  return false;
}

}  // namespace tvl::http
