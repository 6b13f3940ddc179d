/*
 * Checks how a request's headers decide two questions: whether its Origin is the station's own,
 * and whether its Host names this computer. Requests are built in memory by requestTo and handed
 * straight to the functions under test, so no server or socket takes part. The first test adds the
 * Origin header itself, because a missing Origin and an empty one must give different answers.
 */
#include <gtest/gtest.h>

#include "http/own_origin.h"
#include "support/fake_exchange.h"

namespace own_origin_rule {
// The remote address is loopback in every request, so differing answers in these tests come from
// the headers and the tls flag, not from where the client connects.
tvltest::FakeRequest requestTo(const char* host, bool tls = false, const char* forwardedProto = "") {
  tvltest::FakeRequest r;
  r.remote = "127.0.0.1:5000";
  r.tls = tls;
  // An empty host leaves the header out altogether, so the rows with "" stand for a request
  // without Host.
  if (*host) r.headers.emplace("Host", host);
  if (*forwardedProto) r.headers.emplace("X-Forwarded-Proto", forwardedProto);
  return r;
}
}  // namespace own_origin_rule

using own_origin_rule::requestTo;

// The station's own origin: the scheme the client used, with the host and
// port it named in Host.
TEST(OwnOriginRule, SchemeHostAndPortOfTheRequest) {
  struct Case {
    bool tls;
    const char* forwardedProto;
    const char* host;
    const char* origin;  // nullptr: no Origin header
    bool own;
  } cases[] = {
      {false, "", "127.0.0.1:8000", nullptr, true},
      {false, "", "127.0.0.1:8000", "http://127.0.0.1:8000", true},
      {false, "", "LocalHost:8000", "http://localhost:8000", true},
      {false, "", "[::1]:8000", "http://[::1]:8000", true},
      {false, "", "radio.example", "http://radio.example:80", true},
      {false, "", "radio.example:80", "http://radio.example", true},
      {true, "", "radio.example", "https://radio.example", true},
      {true, "", "radio.example:443", "https://radio.example", true},
      {false, "https", "night-owl.trycloudflare.com", "https://night-owl.trycloudflare.com", true},
      {false, "", "night.duckdns.org:8000", "http://night.duckdns.org:8000", true},
      // A name that points here is its own origin: setup asks for more.
      {false, "", "evil.example:8000", "http://evil.example:8000", true},
      {false, "", "127.0.0.1:8000", "http://localhost:8000", false},
      {false, "", "127.0.0.1:8000", "https://127.0.0.1:8000", false},
      {true, "", "127.0.0.1:8000", "http://127.0.0.1:8000", false},
      {false, "", "127.0.0.1:8000", "http://127.0.0.1:8001", false},
      {false, "", "127.0.0.1:8000", "http://127.0.0.1", false},
      {false, "", "127.0.0.1:8000", "http://evil.example", false},
      {false, "", "127.0.0.1:8000", "null", false},
      {false, "", "127.0.0.1:8000", "", false},
      {false, "", "127.0.0.1:8000", "http://127.0.0.1:8000/", false},
      {false, "", "127.0.0.1:8000", "http://user@127.0.0.1:8000", false},
      {false, "", "127.0.0.1:8000", "127.0.0.1:8000", false},
      {false, "", "", "http://127.0.0.1", false},
      {false, "", "127.0.0.1:80:80", "http://127.0.0.1:80", false},
      {false, "http", "night-owl.trycloudflare.com", "https://night-owl.trycloudflare.com", false},
  };
  for (const auto& c : cases) {
    tvltest::FakeRequest r = requestTo(c.host, c.tls, c.forwardedProto);
    if (c.origin) r.headers.emplace("Origin", c.origin);
    EXPECT_EQ(tvl::http::originIsOwn(r), c.own) << c.host << " " << (c.origin ? c.origin : "(none)");
  }
}

TEST(OwnOriginRule, LoopbackHostNames) {
  // Letter case and a numeric port make no difference to the answer.
  for (const char* host : {"localhost", "localhost:8000", "LOCALHOST:1", "127.0.0.1", "127.0.0.1:8000", "[::1]",
                           "[::1]:8000"})
    EXPECT_TRUE(tvl::http::hostIsLoopback(requestTo(host))) << host;
  // The whole name has to match: "localhost.evil.example" only begins like a loopback name. A bare
  // or unclosed IPv6 address, an empty or non-numeric port and a trailing dot are turned down too.
  for (const char* host : {"", "evil.example", "evil.example:8000", "localhost.evil.example", "127.0.0.1.nip.io:8000",
                           "127.0.0.2:8000", "::1", "[::1", "[::2]:8000", "127.0.0.1:", "127.0.0.1:x", "localhost."})
    EXPECT_FALSE(tvl::http::hostIsLoopback(requestTo(host))) << host;
}
