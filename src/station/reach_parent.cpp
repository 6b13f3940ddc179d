/*
 * Answers the DuckDNS, tunnel and port-mapping code from the station record, using mu for the
 * settings and the mapping result but not for port and tls.
 */
#include "core/server.h"
#include "station/parents.h"

namespace tvl {

DuckKeys StationReach::duckKeys() {
  std::lock_guard lk(s_.mu);
  if (!s_.cfg) return {};
  return {s_.cfg->DuckDomain, s_.cfg->DuckToken};
}

StationAddress StationReach::address() const { return {s_.tls, s_.port}; }

int StationReach::port() const { return s_.port; }

void StationReach::mapped(const UpnpOutcome& o) {
  std::lock_guard lk(s_.mu);
  s_.extAddr = o.ext;
  s_.upnpNote = o.note;
}

}  // namespace tvl
