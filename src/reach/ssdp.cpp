/*
 * Finds a router by a UDP search and tells which local address faces a given host. ssdpDiscover
 * sends the datagrams of ssdpSearches from one socket, then reads answers until ssdpLocation finds
 * a location in one or the time is up. localIPFor asks the kernel for the route instead. Both give
 * an empty string on failure and close their sockets through Fd.
 */
#include "reach/ssdp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tvl {
namespace {

// Closes the descriptor when it goes out of scope, also on early returns. Copying one would close
// the same number twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string trimSpaces(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

}  // namespace

SsdpTarget ssdpTargetFromEnv(std::chrono::milliseconds listen) {
  SsdpTarget t;
  t.listen = listen;
  const char* env = std::getenv("TVL_SSDP_ADDR");
  std::string v = env ? env : "";
  size_t colon = v.rfind(':');
  // Needs a non-empty host before the last colon and a port from 1 to 65535. atoi gives 0 for text
  // without leading digits, so such a value leaves the default target in place.
  if (colon != std::string::npos && colon > 0) {
    int port = std::atoi(v.c_str() + colon + 1);
    if (port > 0 && port < 65536) {
      t.host = v.substr(0, colon);
      t.port = port;
    }
  }
  return t;
}

std::vector<std::string> ssdpSearches() {
  std::vector<std::string> out;
  for (const char* st : {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                         "urn:schemas-upnp-org:service:WANIPConnection:1",
                         "urn:schemas-upnp-org:service:WANPPPConnection:1"})
    out.push_back(std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ") + st +
                  "\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n");
  return out;
}

std::string ssdpLocation(const std::string& datagram) {
  size_t pos = 0;
  while (pos <= datagram.size()) {
    size_t end = datagram.find("\r\n", pos);
    if (end == std::string::npos) end = datagram.size();
    std::string line = datagram.substr(pos, end - pos);
    // Nine is the length of "location:"; lowering the case lets LOCATION and Location match as
    // well.
    std::string head = line.substr(0, 9);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head == "location:") return trimSpaces(line.substr(9));
    // On the last line end equals the size, so pos moves past it and the loop stops.
    pos = end + 2;
  }
  return "";
}

std::string ssdpDiscover(const SsdpTarget& to) {
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return "";
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(uint16_t(to.port));
  // Takes a numeric IPv4 address only; a host name fails here, before anything is sent.
  if (inet_pton(AF_INET, to.host.c_str(), &dst.sin_addr) != 1) return "";
  for (const auto& d : ssdpSearches())
    ::sendto(s.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  static const SystemClock realClock;
  const Clock& clock = to.clock ? *to.clock : realClock;
  auto deadline = clock.steadyNow() + to.listen;
  std::vector<char> buf(2048);
  for (;;) {
    // Rounding up keeps the last fraction of a millisecond: 0.4 ms left waits 1 ms instead of
    // counting as 0 and ending early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.steadyNow());
    if (left.count() <= 0) return "";
    pollfd p{s.fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return "";
    if (r == 0) continue;  // the deadline is checked again above
    ssize_t n = ::recv(s.fd, buf.data(), buf.size(), 0);
    if (n <= 0) continue;
    std::string loc = ssdpLocation(std::string(buf.data(), size_t(n)));
    // An answer without a location is skipped, and the wait goes on with what is left of the time.
    if (!loc.empty()) return loc;
  }
}

std::string localIPFor(const std::string& hostIn) {
  std::string hp = hostIn.find(':') == std::string::npos ? hostIn + ":80" : hostIn;
  std::string host, port;
  if (!hp.empty() && hp.front() == '[') {
    size_t close = hp.find(']');
    // A bracketed IPv6 host must be followed by a colon and the port.
    if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return "";
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
  } else {
    size_t colon = hp.rfind(':');
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return "";
  std::string out;
  // Tries the resolved addresses in turn until one yields a local address. Failures continue
  // rather than return, so the list is still freed below.
  for (addrinfo* a = res; a && out.empty(); a = a->ai_next) {
    Fd s{::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    // Connecting a UDP socket sends nothing; it only picks the route.
    if (s.fd < 0 || ::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) continue;
    sockaddr_storage me{};
    socklen_t len = sizeof me;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (me.ss_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&me)->sin_addr, text, sizeof text);
    else
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&me)->sin6_addr, text, sizeof text);
    out = text;
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace tvl
