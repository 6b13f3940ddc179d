// Setup and signed actions sent by a page of another site (a cross-site
// request, or a page that a DNS rebinding points at this computer) are
// refused; the station's own pages, at any address they were opened at, and
// clients that name no Origin work. Through real HTTP/1.1 and HTTP/2.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/h2_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace own_pages {

std::string at(const TestStation& st, const std::string& host) { return host + ":" + std::to_string(st.port()); }

bool configured(TestStation& st) { return st.call("status")["configured"] == true; }

std::string stationName(TestStation& st) { return st.call("status")["station"]; }

void expectRefused(const Reply& r, int status, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.json()["ok"], false) << r.body;
  EXPECT_EQ(r.json()["code"], code) << r.body;
}

// One action over an HTTP/2 connection, waited for.
Reply h2Action(H2Client& c, const std::string& action, const nlohmann::json& body, const H2Client::Fields& h) {
  int id = c.request("POST", "/api/" + action, std::make_shared<const std::string>(body.dump()), h);
  c.pumpUntil([&] { return c.streams()[id].closed; }, 15s);
  Reply r;
  r.status = c.streams()[id].status;
  r.body = c.streams()[id].body;
  return r;
}

}  // namespace own_pages

using namespace own_pages;

TEST(OwnOrigin, SetupFromAnotherSiteOrARebindingNameIsRefused) {
  TestStation st;
  const std::string own = at(st, "127.0.0.1");
  const nlohmann::json takeover = {{"password", "attacker pass"}, {"station", "Evil FM"}};
  struct Case {
    HeaderMap headers;
    const char* code;
  } cases[] = {
      {{{"Host", own}, {"Origin", "http://evil.example"}}, "origin"},
      {{{"Host", own}, {"Origin", "null"}}, "origin"},
      {{{"Host", own}, {"Origin", "https://" + own}}, "origin"},  // another scheme
      {{{"Host", own}, {"Origin", "http://" + at(st, "localhost")}}, "origin"},
      {{{"Host", own}, {"Origin", "http://127.0.0.1:1"}}, "origin"},
      // A page of another site whose name now points here: from loopback,
      // same-origin as far as the browser knows.
      {{{"Host", at(st, "evil.example")}, {"Origin", "http://" + at(st, "evil.example")}}, "setup_local"},
      {{{"Host", at(st, "evil.example")}}, "setup_local"},
      {{{"Host", "evil.example"}}, "setup_local"},
      {{{"Host", at(st, "127.0.0.1.evil.example")}}, "setup_local"},
      {{{"Host", at(st, "localhost.evil.example")}}, "setup_local"},
  };
  for (const auto& c : cases) {
    expectRefused(st.post("/api/setup", takeover, c.headers), 403, c.code);
    EXPECT_FALSE(configured(st));
  }
  EXPECT_TRUE(std::filesystem::exists(st.dataDir() + "/setup-code.txt"));
  // Such a page is told that setup needs the code; this computer's own is not.
  EXPECT_EQ(st.get("/api/status", {{"Host", at(st, "evil.example")}}).json()["needCode"], true);
  EXPECT_EQ(st.get("/api/status", {{"Host", own}}).json()["needCode"], false);

  // This computer's own page, with its own Origin.
  Reply ok = st.post("/api/setup", {{"password", "correct horse"}, {"station", "Own FM"}},
                     {{"Host", at(st, "localhost")}, {"Origin", "http://" + at(st, "localhost")}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(stationName(st), "Own FM");
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/setup-code.txt"));
}

TEST(OwnOrigin, SetupWithoutAnOriginWorksAtEveryLoopbackName) {
  for (std::string host : {"localhost", "LocalHost:", "127.0.0.1", "127.0.0.1:", "[::1]", "[::1]:"}) {
    TestStation st;
    if (host.ends_with(':')) host += std::to_string(st.port());
    Reply r = st.post("/api/setup", {{"password", "correct horse"}}, {{"Host", host}});
    EXPECT_EQ(r.status, 200) << host << ": " << r.body;
    EXPECT_TRUE(configured(st)) << host;
  }
}

TEST(OwnOrigin, SignedActionsFromAnotherSiteAreRefused) {
  TestStation st;
  std::string tok = st.setUp("correct horse", "Test FM");
  const std::string own = at(st, "127.0.0.1");
  auto rename = [&](HeaderMap h, const std::string& name) {
    h["X-TVL-Token"] = tok;
    return st.post("/api/settings", {{"station", name}}, h);
  };
  for (const std::string& origin : {std::string("http://evil.example"), std::string("null"), std::string("http://127.0.0.1:1"), "https://" + own}) {
    Reply r = rename({{"Host", own}, {"Origin", origin}}, "Evil FM");
    expectRefused(r, 403, "origin");
    EXPECT_EQ(r.json()["error"], "This request came from another web site. Open the console at the station's own address.");
  }
  expectRefused(st.post("/api/live", {{"live", true}}, {{"X-TVL-Token", tok}, {"Origin", "http://evil.example"}}), 403,
                "origin");
  expectRefused(request(st.port(), "POST", "/api/ingest", std::string(1000, 'a'),
                        {{"X-TVL-Token", tok}, {"Origin", "http://evil.example"}}),
                403, "origin");
  expectRefused(st.post("/api/login", {{"password", "correct horse"}}, {{"Origin", "http://evil.example"}}), 403,
                "origin");
  EXPECT_EQ(stationName(st), "Test FM");
  EXPECT_EQ(st.call("status")["live"], false);

  // The station's own pages, and clients that name no Origin.
  EXPECT_EQ(rename({{"Host", own}, {"Origin", "http://" + own}}, "Own FM").status, 200);
  EXPECT_EQ(stationName(st), "Own FM");
  EXPECT_EQ(rename({}, "Plain FM").status, 200);
  EXPECT_EQ(stationName(st), "Plain FM");
  EXPECT_EQ(st.post("/api/login", {{"password", "correct horse"}}, {{"Host", own}, {"Origin", "http://" + own}}).status,
            200);
  // A console opened at a public address: a DuckDNS name with the router's
  // port, or the quick tunnel's name (HTTPS at the service's edge).
  EXPECT_EQ(rename({{"Host", "night.duckdns.org:8000"}, {"Origin", "http://night.duckdns.org:8000"}}, "Duck FM").status,
            200);
  HeaderMap tunnel = {{"Host", "night-owl.trycloudflare.com"},
                      {"X-Forwarded-Proto", "https"},
                      {"Cf-Ray", "8a1b2c3d4e5f-AMS"},
                      {"Cf-Connecting-Ip", "203.0.113.7"}};
  tunnel["Origin"] = "https://night-owl.trycloudflare.com";
  EXPECT_EQ(rename(tunnel, "Tunnel FM").status, 200);
  EXPECT_EQ(stationName(st), "Tunnel FM");
  tunnel["Origin"] = "https://evil.trycloudflare.com";
  expectRefused(rename(tunnel, "Evil FM"), 403, "origin");
  EXPECT_EQ(stationName(st), "Tunnel FM");

  // What a listener's page may do without a session is unchanged.
  EXPECT_EQ(st.post("/api/status", nlohmann::json::object(), {{"Origin", "http://evil.example"}}).status, 200);
}

TEST(OwnOrigin, OverHttp2) {
  TestStation st({.tls = true});
  const std::string own = at(st, "127.0.0.1");
  H2Client c(st.port(), {.authority = own});
  H2Client::Fields fromOwnPage = {{"origin", "https://" + own}};
  expectRefused(h2Action(c, "setup", {{"password", "attacker pass"}}, {{"origin", "https://evil.example"}}), 403,
                "origin");
  Reply setup = h2Action(c, "setup", {{"password", "correct horse"}}, fromOwnPage);
  ASSERT_EQ(setup.status, 200) << setup.body;
  std::string tok = setup.json()["token"];

  auto rename = [&](H2Client::Fields h, const std::string& name) {
    h.emplace_back("x-tvl-token", tok);
    return h2Action(c, "settings", {{"station", name}}, h);
  };
  expectRefused(rename({{"origin", "https://evil.example"}}, "Evil FM"), 403, "origin");
  expectRefused(rename({{"origin", "http://" + own}}, "Evil FM"), 403, "origin");  // not the scheme it came by
  EXPECT_EQ(rename(fromOwnPage, "Own FM").status, 200);
  EXPECT_EQ(stationName(st), "Own FM");
  EXPECT_EQ(rename({}, "Plain FM").status, 200);
  EXPECT_EQ(stationName(st), "Plain FM");
}
