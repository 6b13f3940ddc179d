// A small blocking HTTP client on libcurl for the reachability tasks (router
// description and SOAP calls, the DuckDNS update, the tunnel client
// download). Every call blocks its thread: never call it on an I/O thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvl {

struct FetchRequest {
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::chrono::milliseconds timeout{5000};  // the whole exchange
  std::size_t limit = 1 << 20;  // body bytes kept; the rest is not read
  bool lan = false;             // a device on the local network: never via a proxy
  bool httpsOnly = false;       // refuse plain HTTP, also after a redirect
  bool followRedirects = false;
  const std::atomic<bool>* abort = nullptr;  // set from outside to give up
  // When set, the body goes here piece by piece instead of into the result;
  // returning false stops the transfer. total is the declared length or -1.
  std::function<bool(const char* data, std::size_t n, std::int64_t total)> sink;
};

struct FetchResult {
  bool ok = false;  // an HTTP answer arrived (whatever its status)
  int status = 0;
  std::string body;     // at most limit bytes (empty with a sink)
  bool cut = false;     // the body went past limit and was cut there
  bool stopped = false; // the sink refused more
};

FetchResult httpFetch(const FetchRequest& rq);

// The URL reference resolved against a base URL, or "" when either is not
// a usable URL.
std::string resolveURL(const std::string& base, const std::string& ref);
// The "host:port" part of an absolute URL (the port is the scheme's default
// when none is written), or "".
std::string urlHostPort(const std::string& url);
// Escapes a text as a URL query component.
std::string queryEscape(const std::string& text);
// Whether an http:// or https:// URL names this computer (localhost or a
// loopback address).
bool isLoopbackURL(const std::string& url);

}  // namespace tvl
