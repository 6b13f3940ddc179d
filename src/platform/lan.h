// The computer's private IPv4 addresses, for the "same network" lines of the
// start-up banner.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ifaddrs;
struct sockaddr;

namespace tvl {

// Whether an IPv4 address (host byte order) lies in 10.0.0.0/8,
// 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivateIPv4(std::uint32_t hostOrder);

// The dotted form of a socket address that holds a private IPv4 address,
// either as AF_INET or as an IPv4-mapped AF_INET6 address (::ffff:a.b.c.d);
// nothing for any other address or a null pointer.
std::optional<std::string> privateIPv4Text(const sockaddr* sa);

// The private IPv4 addresses of an interface list as getifaddrs gives it:
// only interfaces that are up and not loopback, interfaces in the order of
// their first appearance in the list, each one's addresses in list order.
std::vector<std::string> lanIPsFrom(const ifaddrs* list);

// lanIPsFrom over the system's interfaces; empty when they cannot be listed.
std::vector<std::string> lanIPs();

}  // namespace tvl
