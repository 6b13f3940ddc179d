/*
 * Turns the system's interface list into dotted private IPv4 texts. lanIPs owns the list from
 * getifaddrs and frees it after lanIPsFrom has copied out what it needs. lanIPsFrom filters and
 * groups the entries, and privateIPv4Text converts each address, using isPrivateIPv4 to drop
 * public ones.
 */
#include "platform/lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

namespace tvl {

bool isPrivateIPv4(std::uint32_t a) {
  return (a >> 24) == 10 ||                 // 10.0.0.0/8
         (a >> 20) == ((172u << 4) | 1) ||  // 172.16.0.0/12
         (a >> 16) == ((192u << 8) | 168); // 192.168.0.0/16
}

std::optional<std::string> privateIPv4Text(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  std::uint32_t host = 0;
  if (sa->sa_family == AF_INET) {
    // Copied into a properly typed local, which avoids alignment and aliasing trouble with the
    // generic pointer.
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    host = ntohl(in.sin_addr.s_addr);
  } else if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    const unsigned char* b = in6.sin6_addr.s6_addr;
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mappedPrefix, sizeof mappedPrefix) != 0) return std::nullopt;
    host = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15];
  } else {
    return std::nullopt;
  }
  if (!isPrivateIPv4(host)) return std::nullopt;
  return std::to_string(host >> 24) + '.' + std::to_string((host >> 16) & 0xFF) + '.' +
         std::to_string((host >> 8) & 0xFF) + '.' + std::to_string(host & 0xFF);
}

std::vector<std::string> lanIPsFrom(const ifaddrs* list) {
  // getifaddrs interleaves interfaces (link entries of every interface
  // first, then the IPv4 addresses, then IPv6), so group by interface in the
  // order each name first shows up.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> byName;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name) continue;
    std::string name = ifa->ifa_name;
    // Registered before the filter below, so an interface's first entry fixes its place even when
    // that entry yields no address.
    if (!byName.count(name)) { order.push_back(name); byName[name]; }
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    // Entries without an address carry a null ifa_addr, which privateIPv4Text accepts.
    if (auto text = privateIPv4Text(ifa->ifa_addr)) byName[name].push_back(std::move(*text));
  }
  std::vector<std::string> out;
  for (const auto& name : order)
    for (auto& a : byName[name]) out.push_back(std::move(a));
  return out;
}

std::vector<std::string> lanIPs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<std::string> out = lanIPsFrom(list);
  freeifaddrs(list);
  return out;
}

}  // namespace tvl
