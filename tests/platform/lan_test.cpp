/*
 * Checks which socket addresses count as private IPv4 and how the addresses of a computer's
 * interfaces are filtered and ordered. Addresses are written as text and parsed into socket
 * addresses, which go either straight into the single-address checks or into a hand-linked
 * interface list, so those results do not depend on the computer. The final test reads the real
 * interfaces and therefore asks only about the form of what it finds; an empty list passes.
 */
#include "platform/lan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>

namespace tvl {
namespace {

// A socket address parsed from text: IPv4 dotted or IPv6 (for "::ffff:…").
sockaddr_storage addr(const std::string& text) {
  sockaddr_storage ss{};
  // A colon decides the family. The storage is zeroed and large enough for both, and callers keep
  // their own copy while a pointer to it is in use.
  if (text.find(':') == std::string::npos) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
  }
  return ss;
}

TEST(Lan, PrivateRanges) {
  struct Case { const char* addr; bool isPrivate; };
  const Case cases[] = {
      {"10.0.0.0", true},        {"10.255.255.255", true},   {"9.255.255.255", false},
      {"11.0.0.0", false},       {"172.15.255.255", false},  {"172.16.0.0", true},
      {"172.31.255.255", true},  {"172.32.0.0", false},      {"192.167.255.255", false},
      {"192.168.0.0", true},     {"192.168.178.20", true},   {"192.169.0.0", false},
      {"127.0.0.1", false},      {"169.254.1.1", false},     {"100.64.0.1", false},
      {"8.8.8.8", false},        {"0.0.0.0", false},         {"255.255.255.255", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, c.addr, &a), 1);
    // inet_pton stores network byte order, while the range check takes a host-order number.
    EXPECT_EQ(isPrivateIPv4(ntohl(a.s_addr)), c.isPrivate);

    auto v4 = addr(c.addr);
    auto text = privateIPv4Text(reinterpret_cast<sockaddr*>(&v4));
    EXPECT_EQ(text.has_value(), c.isPrivate);
    if (text) {
      EXPECT_EQ(*text, c.addr);
    }

    // The same address in its IPv4-mapped form must get the same verdict, and its text comes back
    // without the "::ffff:".
    auto mapped = addr(std::string("::ffff:") + c.addr);
    auto mappedText = privateIPv4Text(reinterpret_cast<sockaddr*>(&mapped));
    EXPECT_EQ(mappedText.has_value(), c.isPrivate);
    if (mappedText) {
      EXPECT_EQ(*mappedText, c.addr);
    }
  }
  // Plain IPv6, IPv4-compatible (not mapped) forms and other families are never taken.
  for (const char* v6 : {"fe80::1", "fd00::10", "::1", "::10.0.0.1", "64:ff9b::c0a8:101"}) {
    auto a = addr(v6);
    EXPECT_FALSE(privateIPv4Text(reinterpret_cast<sockaddr*>(&a))) << v6;
  }
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(privateIPv4Text(&other));
  EXPECT_FALSE(privateIPv4Text(nullptr));
}

TEST(Lan, InterfaceListFilterAndOrder) {
  struct Entry { const char* name; unsigned flags; const char* addr; };  // addr null: no address
  const unsigned up = IFF_UP | IFF_RUNNING;
  // Shaped like getifaddrs output: link entries first, then IPv4, then IPv6.
  const Entry entries[] = {
      {"lo", up | IFF_LOOPBACK, nullptr},
      {"eth0", up, nullptr},
      {"wlan0", up, nullptr},
      {"docker0", IFF_UP, nullptr},
      {"eth1", 0, nullptr},
      {"lo", up | IFF_LOOPBACK, "127.0.0.1"},
      {"lo", up | IFF_LOOPBACK, "10.9.9.9"},
      {"wlan0", up, "192.168.1.23"},
      {"eth0", up, "203.0.113.5"},
      {"eth0", up, "10.0.0.7"},
      {"docker0", IFF_UP, "172.17.0.1"},
      {"eth1", 0, "192.168.50.2"},
      {"eth0", up, "172.20.1.1"},
      {"eth0", up, "fe80::1"},
      {"wlan0", up, "::ffff:192.168.9.9"},
  };
  // A deque leaves its elements in place when it grows, so the pointers stored in ifa_addr stay
  // valid; a vector could move them.
  std::deque<sockaddr_storage> addrs;
  // Sized once and never grown, because ifa_next points into it.
  std::vector<ifaddrs> nodes(std::size(entries));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i] = {};
    nodes[i].ifa_name = const_cast<char*>(entries[i].name);
    nodes[i].ifa_flags = entries[i].flags;
    if (entries[i].addr) nodes[i].ifa_addr = reinterpret_cast<sockaddr*>(&addrs.emplace_back(addr(entries[i].addr)));
    nodes[i].ifa_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  // Loopback is dropped even with a private address, and so are eth1, which is not up, and the
  // public 203.0.113.5. The order is not that of the entries: eth0's addresses precede wlan0's,
  // and docker0, up but not running, comes last.
  EXPECT_EQ(lanIPsFrom(nodes.data()),
            (std::vector<std::string>{"10.0.0.7", "172.20.1.1", "192.168.1.23", "192.168.9.9", "172.17.0.1"}));
  EXPECT_TRUE(lanIPsFrom(nullptr).empty());
}

TEST(Lan, SystemAddressesAreDottedPrivateIPv4) {
  for (const auto& a : lanIPs()) {
    in_addr in{};
    ASSERT_EQ(inet_pton(AF_INET, a.c_str(), &in), 1) << a;
    EXPECT_TRUE(isPrivateIPv4(ntohl(in.s_addr))) << a;
    char back[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &in, back, sizeof back), nullptr);
    EXPECT_EQ(a, back);  // canonical dotted form
  }
}

}  // namespace
}  // namespace tvl
