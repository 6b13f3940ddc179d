#include "reach/portmap.h"

#include <arpa/inet.h>

#include <mutex>
#include <thread>

#include "core/worker_pool.h"
#include "reach/http_fetch.h"
#include "reach/upnp.h"

namespace tvl {

UpnpOptions upnpOptions(const Timing& t) {
  UpnpOptions o;
  o.ssdp = ssdpTargetFromEnv(t.ssdpListen);
  o.desc = t.upnpDescTimeout;
  o.soap = t.soapTimeout;
  return o;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  size_t a = text.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = text.find(close, a);
  if (b == std::string::npos) return "";
  std::string v = text.substr(a, b - a);
  size_t x = v.find_first_not_of(" \t\r\n");
  if (x == std::string::npos) return "";
  return v.substr(x, v.find_last_not_of(" \t\r\n") - x + 1);
}

bool parsesAsIP(const std::string& ip) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, ip.c_str(), &a4) == 1 || inet_pton(AF_INET6, ip.c_str(), &a6) == 1;
}

bool sharedAddress(const std::string& ip) {
  in_addr a4{};
  in6_addr a6{};
  uint32_t v4 = 0;
  if (inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    v4 = ntohl(a4.s_addr);
  } else if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1) {
    // An IPv4 address mapped into IPv6 is judged by its last four bytes like plain IPv4; for other
    // IPv6 addresses the mask lets both fc and fd match.
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return (a6.s6_addr[0] & 0xfe) == 0xfc;
    v4 = uint32_t(a6.s6_addr[12]) << 24 | uint32_t(a6.s6_addr[13]) << 16 | uint32_t(a6.s6_addr[14]) << 8 |
         a6.s6_addr[15];
  } else {
    return false;
  }
  // Each shift leaves just the network bits. For 172.20.x.x the top 12 bits are 172 * 16 + 1 =
  // 2753, a match; 172.32.x.x gives 2754, no match.
  return (v4 >> 24) == 10 || (v4 >> 20) == (172u << 4 | 1) || (v4 >> 16) == (192u << 8 | 168) ||
         (v4 >> 22) == (100u << 2 | 1);
}

UpnpOutcome upnpMap(int port, const UpnpOptions& o) {
  std::string location = ssdpDiscover(o.ssdp);
  if (location.empty()) return {"", "unsupported"};
  auto svc = findWANService(location, o.desc);
  if (!svc) return {"", "noservice"};
  // The router must be told where to forward to, so the local address is taken from the route to
  // the host that answered.
  std::string local = localIPFor(urlHostPort(location));
  if (local.empty()) return {"", "noservice"};
  std::string p = std::to_string(port);
  std::string args = "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + p +
                     "</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>" + p +
                     "</NewInternalPort><NewInternalClient>" + local +
                     "</NewInternalClient><NewEnabled>1</NewEnabled>"
                     "<NewPortMappingDescription>Tavrilo</NewPortMappingDescription>"
                     "<NewLeaseDuration>0</NewLeaseDuration>";
  if (!soap(svc->controlURL, svc->serviceType, "AddPortMapping", args, o.soap)) return {"", "denied"};
  // The mapping is accepted from here on, so the codes below speak only of the external address.
  auto body = soap(svc->controlURL, svc->serviceType, "GetExternalIPAddress", "", o.soap);
  if (!body) return {"", "noext"};
  std::string addr = between(*body, "<NewExternalIPAddress>", "</NewExternalIPAddress>");
  if (!parsesAsIP(addr)) return {"", "noext"};
  if (sharedAddress(addr)) return {"", "cgnat"};
  return {addr, ""};
}

std::string upnpText(const ConsoleTexts& texts, const std::string& code, int port) {
  auto it = texts.find("upnp." + code);
  std::string out = it == texts.end() ? code : it->second;
  // With "noext" and "cgnat" the router has already accepted the mapping, so no manual hint
  // follows.
  if (code == "unsupported" || code == "noservice" || code == "denied") {
    auto m = texts.find("upnp.manual");
    if (m != texts.end()) out += " " + formatText(m->second, {std::to_string(port)});
  }
  return out;
}

std::string upnpLine(const ConsoleTexts& texts, const UpnpOutcome& o, int port) {
  if (!o.ext.empty()) {
    auto it = texts.find("internet");
    std::string label = it == texts.end() ? "" : it->second;
    return "  " + label + ": http://" + o.ext + ":" + std::to_string(port) + "/";
  }
  return "  " + upnpText(texts, o.note, port);
}

PortMapping::PortMapping(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks,
                         PortMapParent& parent)
    : ex_(std::move(ex)), clock_(clock), timing_(timing), tasks_(tasks), parent_(parent) {}

void PortMapping::run(const ConsoleTexts& texts, const PrintLine& print) {
  UpnpOptions opts = upnpOptions(timing_);
  opts.ssdp.clock = &clock_;
  int port = parent_.port();
  UpnpOutcome o = upnpMap(port, opts);
  parent_.mapped(o);
  if (print) print(upnpLine(texts, o, port));
}

void PortMapping::start(const ConsoleTexts& texts, PrintLine print) {
  std::function<void()> work = [this, &texts, print = std::move(print)] { run(texts, print); };
  tasks_.once(ex_, "router port mapping", runOnWorkerPool(std::move(work)));
}

}  // namespace tvl
