/*
 * Turns a request's peer into the text that per-address limits count under. clientAddr() takes the
 * host from r.remote and looks at the forwarding header only when isLoopback() accepts that host;
 * addressKey() then brings either address to one spelling.
 */
#include "http/client_addr.h"

#include <arpa/inet.h>

#include <cstring>

#include "http/local_req.h"

namespace tvl::http {
namespace {

bool isLoopback(const std::string& host) {
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

}  // namespace

std::string addressKey(const std::string& host) {
  char buf[INET6_ADDRSTRLEN];
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    // Must come before the cut below, which would zero the embedded IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      return inet_ntop(AF_INET, &v4, buf, sizeof buf);
    }
    // 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    std::memset(&v6.s6_addr[8], 0, 8);
    return std::string(inet_ntop(AF_INET6, &v6, buf, sizeof buf)) + "/64";
  }
  return host.substr(0, 64);
}

namespace {
std::string trimmed(std::string s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string clientAddr(const Request& r) {
  std::string host, port;
  if (!splitHostPort(r.remote, host, port)) host = r.remote;
  if (isLoopback(host)) {
    std::string forwarded = trimmed(r.header("Cf-Connecting-Ip"));
    // The prefix keeps this count apart from direct connections of the same address.
    if (!forwarded.empty()) return "tunnel " + addressKey(forwarded);
  }
  return addressKey(host);
}

}  // namespace tvl::http
