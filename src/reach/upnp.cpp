/*
 * Finds a router's WAN connection service and calls actions on it over HTTP. findWANService
 * fetches the device description and passes the body to wanServiceIn, which parses it, searches
 * the device tree and resolves the control URL; the controlURL and serviceType it yields are what
 * soap needs for its POST. Nothing is kept between calls, and a failed fetch, parse or search
 * gives an empty optional.
 */
#include "reach/upnp.h"

#include <pugixml.hpp>

#include <cstring>

#include "reach/http_fetch.h"

namespace tvl {
namespace {

// The element name without its namespace prefix.
const char* localName(const pugi::xml_node& n) {
  const char* name = n.name();
  // Cuts at the last colon, so "s:Body" gives "Body"; the result points into the node's own name
  // and lives no longer than the document.
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children())
    if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0) return c;
  // A null node: reading its text gives "" and looping over its children does nothing, so callers
  // need no check.
  return {};
}

// An element's text without surrounding white space (descriptions written
// by hand often wrap their values in line breaks).
std::string childText(const pugi::xml_node& n, const char* name) {
  std::string v = child(n, name).child_value();
  size_t a = v.find_first_not_of(" \t\r\n");
  // Missing or blank text ends here, because substr would throw on npos.
  if (a == std::string::npos) return "";
  return v.substr(a, v.find_last_not_of(" \t\r\n") - a + 1);
}

// Tries a device's own services before its embedded devices, even where deviceList comes first.
// The control URL is returned as written, still unresolved.
std::optional<WanService> searchDevice(const pugi::xml_node& device) {
  for (auto list : device.children()) {
    if (list.type() != pugi::node_element || std::strcmp(localName(list), "serviceList") != 0) continue;
    for (auto svc : list.children()) {
      if (svc.type() != pugi::node_element || std::strcmp(localName(svc), "service") != 0) continue;
      std::string type = childText(svc, "serviceType");
      // A substring match accepts any version suffix, such as ":1" or ":2".
      if (type.find("WANIPConnection") != std::string::npos || type.find("WANPPPConnection") != std::string::npos)
        return WanService{childText(svc, "controlURL"), type};
    }
  }
  for (auto list : device.children()) {
    if (list.type() != pugi::node_element || std::strcmp(localName(list), "deviceList") != 0) continue;
    for (auto sub : list.children()) {
      if (sub.type() != pugi::node_element || std::strcmp(localName(sub), "device") != 0) continue;
      if (auto found = searchDevice(sub)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<WanService> wanServiceIn(const std::string& xml, const std::string& location) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  auto found = searchDevice(child(root, "device"));
  if (!found) return std::nullopt;
  std::string base = childText(root, "URLBase");
  found->controlURL = resolveURL(base.empty() ? location : base, found->controlURL);
  if (found->controlURL.empty()) return std::nullopt;
  return found;
}

std::optional<WanService> findWANService(const std::string& location, std::chrono::milliseconds timeout) {
  FetchRequest rq;
  rq.url = location;
  rq.timeout = timeout;
  rq.limit = 1 << 20;
  rq.lan = true;
  FetchResult r = httpFetch(rq);
  if (!r.ok) return std::nullopt;
  return wanServiceIn(r.body, location);
}

// args is inserted without escaping, so it must already be well-formed XML.
std::string soapEnvelope(const std::string& serviceType, const std::string& action, const std::string& args) {
  return "<?xml version=\"1.0\"?>"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<s:Body><u:" + action + " xmlns:u=\"" + serviceType + "\">" + args + "</u:" + action +
         "></s:Body></s:Envelope>";
}

std::optional<std::string> soap(const std::string& controlURL, const std::string& serviceType,
                                const std::string& action, const std::string& args,
                                std::chrono::milliseconds timeout) {
  FetchRequest rq;
  rq.url = controlURL;
  rq.method = "POST";
  rq.body = soapEnvelope(serviceType, action, args);
  // The header repeats the service type and action of the body, in quotes and joined by "#".
  rq.headers = {"Content-Type: text/xml; charset=\"utf-8\"", "SOAPAction: \"" + serviceType + "#" + action + "\""};
  rq.timeout = timeout;
  rq.limit = 64 << 10;
  rq.lan = true;
  FetchResult r = httpFetch(rq);
  if (!r.ok || r.status != 200) return std::nullopt;
  return r.body;
}

}  // namespace tvl
