// Finding the router: the SSDP search and the local address on the route.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"

namespace tvl {

// Where the search goes and how long answers are awaited. The destination
// is the SSDP multicast group; TVL_SSDP_ADDR ("host:port") points it
// elsewhere, so tests can talk to a fake router on this computer.
struct SsdpTarget {
  std::string host = "239.255.255.250";
  int port = 1900;
  std::chrono::milliseconds listen{3000};
  // Whose steady time the listening time is measured on: the station's
  // clock, so tests end the search by moving a fake one; the real steady
  // clock when null.
  const Clock* clock = nullptr;
};
SsdpTarget ssdpTargetFromEnv(std::chrono::milliseconds listen);

// The three search datagrams, in the order they are sent.
std::vector<std::string> ssdpSearches();
// The location header's value in one SSDP answer, or "".
std::string ssdpLocation(const std::string& datagram);
// Sends the searches and answers the location of the first device that
// answers, or "" when none does within the listening time.
std::string ssdpDiscover(const SsdpTarget& to);

// This computer's address on the route to host ("host" or "host:port";
// ":80" is added when there is no ":"), or "".
std::string localIPFor(const std::string& host);

}  // namespace tvl
