// The router port mapping against a fake router on this computer: an SSDP
// responder, a device description and a SOAP endpoint.
#include <gtest/gtest.h>

#include <mutex>

#include "reach/fakes.h"
#include "reach/portmap.h"
#include "reach/upnp.h"
#include "support/test_station.h"

using namespace tvl;
using namespace tvltest;

namespace {

// The WAN service types the fake descriptions announce. The expected SOAPAction and xmlns values
// further down are built from the same constant, which shows that a request must carry the type
// found in the description.
const char* kIGD = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char* kPPP = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// root -> WAN device -> WAN connection device with the service.
std::string nestedDescription(const std::string& urlBase, const std::string& type, const std::string& ctl) {
  // The URLBase element is left out altogether when urlBase is empty, so resolution has to fall
  // back on the description's own address. Two unrelated services come earlier in the tree, so a
  // search that took the first service it met would return /l3f or /cic instead of ctl.
  return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major></specVersion>)" +
         (urlBase.empty() ? std::string() : "<URLBase>" + urlBase + "</URLBase>") +
         R"(<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><controlURL>/l3f</controlURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType><controlURL>/cic</controlURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>)" +
         type + "</serviceType><controlURL>" + ctl +
         "</controlURL></service></serviceList></device></deviceList></device></deviceList></device></root>";
}

// Filled by position in the case tables, so the field order matters: {desc, 500} makes the mapping
// fail, {desc, 200, 500} only the address query. The defaults describe a router on which
// everything works.
struct Router {
  std::string description;
  int mapStatus = 200;
  int extStatus = 200;
  std::string extAddress = "203.0.113.7";
};

// A fake router: the description at /desc/root.xml, SOAP wherever the
// control URL points.
struct FakeRouter {
  // The handler captures this and reads cfg at each request, so the object has to stay where it
  // was built, and a test may still change cfg before the first request arrives.
  explicit FakeRouter(Router r)
      : cfg(std::move(r)),
        http([this](const SeenRequest& rq) {
          // Any GET gets the description, whatever its path; a test that cares about the path
          // checks the recorded requests.
          if (rq.method == "GET") return FakeAnswer{200, cfg.description};
          // The count comes first because at() throws when the header is missing. Whatever is
          // neither a GET nor an AddPortMapping falls through to the external address answer.
          if (rq.headers.count("SOAPAction") && rq.headers.at("SOAPAction").find("#AddPortMapping") != std::string::npos)
            return FakeAnswer{cfg.mapStatus, "<s:Envelope/>"};
          // The address is padded with spaces that the caller must trim. It is also sent with a
          // failing extStatus, so the "noext" result for status 500 shows that the status is
          // respected and the body not used.
          return FakeAnswer{cfg.extStatus, "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress> " +
                                               cfg.extAddress + " </NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>"};
        }),
        ssdp("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLoCaTiOn:  " +
             http.url("/desc/root.xml") + " \r\n\r\n") {}
  UpnpOptions options() const {
    UpnpOptions o;
    o.ssdp.host = "127.0.0.1";
    o.ssdp.port = ssdp.port();
    o.ssdp.listen = 1000ms;
    o.desc = 2000ms;
    o.soap = 2000ms;
    return o;
  }
  // The order of these three is needed: http's handler reads cfg, and ssdp's reply contains http's
  // URL. Destruction runs backwards, so cfg outlives the server that reads it.
  Router cfg;
  FakeHttp http;
  FakeSsdp ssdp;
};

}  // namespace

TEST(UpnpSearch, DatagramsAndLocationHeader) {
  auto d = ssdpSearches();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0],
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "MAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n");
  EXPECT_NE(d[1].find("ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"), std::string::npos);
  EXPECT_NE(d[2].find("ST: urn:schemas-upnp-org:service:WANPPPConnection:1\r\n"), std::string::npos);

  // The header name matches in any case, the space after the colon is optional, padding is
  // trimmed, the closing blank line may be missing, and the first of two Location headers wins.
  struct Case {
    std::string datagram, location;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/Root.xml\r\n\r\n", "http://10.0.0.1:5000/Root.xml"},
      {"HTTP/1.1 200 OK\r\nlocation:http://10.0.0.1/a\r\n", "http://10.0.0.1/a"},
      {"HTTP/1.1 200 OK\r\nLocation:   http://10.0.0.1/B  \r\nLocation: http://x/\r\n", "http://10.0.0.1/B"},
      {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdpLocation(c.datagram), c.location) << c.datagram;
}

TEST(UpnpSearch, SilenceEndsAfterTheListeningTime) {
  FakeSsdp quiet("");
  SsdpTarget t{"127.0.0.1", quiet.port(), 300ms};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ssdpDiscover(t), "");
  auto took = std::chrono::steady_clock::now() - t0;
  // With no answer the search has to use up its full 300 ms; the upper bound is loose so that a
  // busy machine does not fail the test.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2000ms);
  // Each of the three searches arrives once, in order, with no repeats.
  EXPECT_EQ(quiet.received(), ssdpSearches());
}

TEST(UpnpDescription, ControlURLResolution) {
  // A leading slash replaces the whole path, while a bare name replaces the last segment: "ipc"
  // against /dev/rootDesc.xml gives /dev/ipc. URLBase wins over the location, hence port 49000 and
  // not 5000, and an absolute control URL is kept as it is.
  struct Case {
    std::string base, ctl, location, want;
  } cases[] = {
      {"", "/ctl/IPConn", "http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:5000/ctl/IPConn"},
      {"", "ipc", "http://192.168.1.1:5000/dev/rootDesc.xml", "http://192.168.1.1:5000/dev/ipc"},
      {"http://192.168.1.1:49000/", "upnp/control/WANIPConn1", "http://192.168.1.1:5000/x.xml",
       "http://192.168.1.1:49000/upnp/control/WANIPConn1"},
      {"", "http://192.168.1.1:80/abs", "http://192.168.1.1:5000/x.xml", "http://192.168.1.1:80/abs"},
  };
  for (const auto& c : cases) {
    auto svc = wanServiceIn(nestedDescription(c.base, kPPP, c.ctl), c.location);
    ASSERT_TRUE(svc) << c.ctl;
    EXPECT_EQ(svc->controlURL, c.want);
    EXPECT_EQ(svc->serviceType, kPPP);
  }
  // Prefixed element names match alike; a description without a WAN
  // connection service, or no XML at all, gives nothing.
  auto prefixed = wanServiceIn(
      R"(<d:root xmlns:d="urn:x"><d:device><d:serviceList><d:service><d:serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</d:serviceType><d:controlURL>/c</d:controlURL></d:service></d:serviceList></d:device></d:root>)",
      "http://10.0.0.1/d.xml");
  // Version 2 of the service is accepted too, here directly under the root device with no nested
  // ones.
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->controlURL, "http://10.0.0.1/c");
  EXPECT_FALSE(wanServiceIn(nestedDescription("", "urn:schemas-upnp-org:service:Other:1", "/c"), "http://10.0.0.1/"));
  EXPECT_FALSE(wanServiceIn("not xml <", "http://10.0.0.1/"));
}

TEST(UpnpMap, OutcomesAgainstAFakeRouter) {
  struct Case {
    const char* name;
    Router router;
    UpnpOutcome want;
  } cases[] = {
      {"success", {nestedDescription("", kPPP, "/ctl/PPP")}, {"203.0.113.7", ""}},
      {"no service", {nestedDescription("", "urn:x:Other:1", "/ctl")}, {"", "noservice"}},
      {"denied", {nestedDescription("", kIGD, "/ctl"), 500}, {"", "denied"}},
      {"no external answer", {nestedDescription("", kIGD, "/ctl"), 200, 500}, {"", "noext"}},
      {"no address", {nestedDescription("", kIGD, "/ctl"), 200, 200, "unknown"}, {"", "noext"}},
      {"cgnat", {nestedDescription("", kIGD, "/ctl"), 200, 200, "100.72.1.5"}, {"", "cgnat"}},
      {"private", {nestedDescription("", kIGD, "/ctl"), 200, 200, "192.168.0.10"}, {"", "cgnat"}},
      {"unique local v6", {nestedDescription("", kIGD, "/ctl"), 200, 200, "fd00::1"}, {"", "cgnat"}},
      {"public v6", {nestedDescription("", kIGD, "/ctl"), 200, 200, "2001:db8::5"}, {"2001:db8::5", ""}},
  };
  for (auto& c : cases) {
    FakeRouter r(c.router);
    UpnpOutcome got = upnpMap(8123, r.options());
    EXPECT_EQ(got.ext, c.want.ext) << c.name;
    EXPECT_EQ(got.note, c.want.note) << c.name;
  }
}

TEST(UpnpMap, SoapRequestsByteForByte) {
  // The port is known only once the fake's server exists, so the description is set again below,
  // before upnpMap sends its first request.
  FakeRouter r({nestedDescription(R"(http://127.0.0.1:PORT/base/)", kIGD, "ctl/IP")});
  // URLBase names the fake's own port.
  r.cfg.description = nestedDescription(r.http.url("/base/"), kIGD, "ctl/IP");
  ASSERT_EQ(upnpMap(8123, r.options()).ext, "203.0.113.7");
  auto seen = r.http.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/desc/root.xml");
  // "ctl/IP" is resolved against URLBase /base/; against the description's own address it would
  // have been /desc/ctl/IP.
  EXPECT_EQ(seen[1].target, "/base/ctl/IP");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].headers["SOAPAction"], std::string("\"") + kIGD + "#AddPortMapping\"");
  EXPECT_EQ(seen[1].headers["Content-Type"], "text/xml; charset=\"utf-8\"");
  // Compared whole because the order of the arguments counts as well as their values. The one port
  // passed in serves as both the external and the internal port.
  EXPECT_EQ(seen[1].body,
            std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
                        "xmlns:u=\"") +
                kIGD +
                "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>8123</NewExternalPort><NewProtocol>TCP</NewProtocol>"
                "<NewInternalPort>8123</NewInternalPort><NewInternalClient>127.0.0.1</NewInternalClient><NewEnabled>1"
                "</NewEnabled><NewPortMappingDescription>Tavrilo</NewPortMappingDescription><NewLeaseDuration>0"
                "</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");
  EXPECT_EQ(seen[2].headers["SOAPAction"], std::string("\"") + kIGD + "#GetExternalIPAddress\"");
  EXPECT_NE(seen[2].body.find("<u:GetExternalIPAddress xmlns:u=\"" + std::string(kIGD) + "\"></u:GetExternalIPAddress>"),
            std::string::npos);
}

TEST(UpnpMap, ConsoleLines) {
  const ConsoleTexts& en = consoleTexts("en");
  // Expected wherever forwarding by hand could help. It is absent for "noext", where the port is
  // already open, and for "cgnat", where a rule on this router would not be enough.
  const std::string hint = " To reach listeners on the internet, forward TCP port 8000 to this computer in your router "
                           "settings (see the installation guide).";
  EXPECT_EQ(upnpLine(en, {"", "unsupported"}, 8000),
            "  Your router does not support automatic port opening, or it is turned off." + hint);
  EXPECT_EQ(upnpLine(en, {"", "noservice"}, 8000), "  No suitable service was found on the router." + hint);
  EXPECT_EQ(upnpLine(en, {"", "denied"}, 8000), "  The router did not allow automatic port opening." + hint);
  EXPECT_EQ(upnpLine(en, {"", "noext"}, 8000),
            "  The port was opened, but the external IP address could not be determined.");
  EXPECT_EQ(upnpLine(en, {"", "cgnat"}, 8000).find("forward TCP"), std::string::npos);
  EXPECT_EQ(upnpLine(en, {"203.0.113.7", ""}, 8000), "  Listeners on the internet: http://203.0.113.7:8000/");
  EXPECT_NE(upnpLine(consoleTexts("tr"), {"", "denied"}, 8000).find("TCP 8000"), std::string::npos);
  EXPECT_EQ(between("a<x> 1.2.3.4 </x><x>5</x>", "<x>", "</x>"), "1.2.3.4");
  // A closing mark that stands before the opening one does not count, so nothing is found.
  EXPECT_EQ(between("</x><x>", "<x>", "</x>"), "");
  EXPECT_EQ(localIPFor("127.0.0.1"), "127.0.0.1");
}

// The start-up task on a running station: results in the "dj" figures and
// one console line.
TEST(UpnpMap, StartUpTaskStoresAndPrints) {
  struct Case {
    Router router;
    bool silent;
    std::string ext, note;
  } cases[] = {
      {{nestedDescription("", kIGD, "/c")}, false, "203.0.113.7", ""},
      {{nestedDescription("", kIGD, "/c"), 500}, false, "", "denied"},
      {{""}, true, "", "unsupported"},
  };
  for (auto& c : cases) {
    FakeRouter r(c.router);
    FakeSsdp quiet("");
    // Points the station's search at a fake on this computer. In the silent case that is quiet, so
    // r is never found and its description is never fetched.
    ScopedEnv env("TVL_SSDP_ADDR", c.silent ? quiet.addr() : r.ssdp.addr());
    TestStationOptions o;
    o.timing.ssdpListen = 500ms;
    TestStation st(o);
    std::vector<std::string> lines;
    // The search needs its own thread: in the silent case it blocks until this thread moves the
    // clock. Its callback fills lines without a lock, so lines may be read only after the join.
    std::thread search([&] {
      st.server().portMap.run(consoleTexts("en"), [&](const std::string& l) { lines.push_back(l); });
    });
    // The listening time runs on the station's clock.
    if (c.silent) {
      // The clock moves only once all three searches have arrived, and by exactly the ssdpListen
      // set above, which ends the listening time.
      ASSERT_TRUE(eventually([&] { return quiet.received().size() == 3; }));
      st.clock().advance(500ms);
    }
    search.join();
    // The console's poll shows what the search found.
    nlohmann::json dj = st.call("dj", {}, st.setUp());
    EXPECT_EQ(dj["ext"], c.ext);
    EXPECT_EQ(dj["upnpNote"], c.note);
    // Failures print one line too, not only successes.
    ASSERT_EQ(lines.size(), 1u);
    std::string port = std::to_string(st.port());
    // Both failures here carry the forwarding hint with the station's real port. The space after
    // the port keeps a longer number from matching: 8000 is not found in 80001.
    if (!c.ext.empty()) EXPECT_EQ(lines[0], "  Listeners on the internet: http://" + c.ext + ":" + port + "/");
    else EXPECT_NE(lines[0].find("forward TCP port " + port + " "), std::string::npos) << lines[0];
    if (c.silent) EXPECT_EQ(quiet.received().size(), 3u);
  }
}
