// Whether a request comes from the station's own pages, as far as a browser
// tells: it names the page that sent a request in "Origin" (on every POST,
// and on every request to another site), and a page cannot change that
// header or leave it out.
#pragma once
#include <string>

#include "http/exchange.h"

namespace tvl::http {

// The scheme the client used: "https" over TLS, or when the proxy in front
// says so ("X-Forwarded-Proto", as the quick tunnel's service sends).
std::string clientScheme(const Request& r);

// The station's address as this request reached it: the client's scheme,
// "://", the Host it sent (port included) and "/". "" when Host is missing
// or is no plain host name or address with an optional port.
std::string ownAddress(const Request& r);

// True when the request names no Origin, or the station's own: the client's
// scheme with the host and port of the request's Host, a port left out
// being the scheme's default. So the station's pages pass at any address
// they were opened at (localhost, a LAN address, a DuckDNS name, the
// tunnel's public name), and a page of another site does not.
bool originIsOwn(const Request& r);

// True when Host names this computer by a loopback name: localhost,
// 127.0.0.1 or [::1], with or without a port. A page of another site that a
// DNS rebinding points at this computer still names its own host there.
bool hostIsLoopback(const Request& r);

}  // namespace tvl::http
