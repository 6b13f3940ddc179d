/*
 * Gives clientAddr requests with a chosen peer address and tunnel header, and checks the text it
 * returns as the key for that client.
 */
#include <gtest/gtest.h>

#include "http/client_addr.h"
#include "support/fake_exchange.h"

// The address whose budget an attempt spends.
TEST(ClientAddr, PeerTunnelClientAndIpv6Network) {
  struct Case {
    const char* remote;
    const char* cfConnectingIp;  // "" when absent
    const char* addr;
  } cases[] = {
      {"192.0.2.7:5000", "", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]:443", "", "2001:db8:1:2::/64"},
      {"[2001:DB8:1:2::9]:1", "", "2001:db8:1:2::/64"},
      {"[::ffff:192.0.2.7]:1", "", "192.0.2.7"},
      {"127.0.0.1:5000", "", "127.0.0.1"},
      {"127.0.0.1:5000", " 198.51.100.4 ", "tunnel 198.51.100.4"},
      {"[::1]:5", "2001:db8::1", "tunnel 2001:db8::/64"},
      {"192.0.2.7:5000", "198.51.100.4", "192.0.2.7"},  // believed only from the tunnel's client
  };
  // IPv6 is reduced to its first four groups in lower case, so changing the lower 64 bits earns no
  // fresh budget. An IPv4-mapped peer counts as plain IPv4.
  for (const auto& c : cases) {
    tvltest::FakeRequest r;
    r.remote = c.remote;
    if (*c.cfConnectingIp) r.headers.emplace("Cf-Connecting-Ip", c.cfConnectingIp);
    EXPECT_EQ(tvl::http::clientAddr(r), c.addr) << c.remote << " " << c.cfConnectingIp;
  }
}
