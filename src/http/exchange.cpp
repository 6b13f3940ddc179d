/*
 * Implements the parts of a request and a reply that are the same for every protocol. Both query
 * lookups share one walker, which decodes each pair and stops once its callback returns true, so
 * the first match wins. Nothing is cached: each lookup walks the raw query again.
 */
#include "http/exchange.h"

#include <strings.h>

#include "core/text.h"

namespace tvl::http {

bool NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

namespace {
// Walks "a=1&b=2" calling fn(key, value) with both decoded.
template <class F>
void eachQueryParam(const std::string& q, F fn) {
  std::size_t pos = 0;
  while (pos <= q.size()) {
    std::size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    std::string_view part(q.data() + pos, amp - pos);
    if (!part.empty()) {
      // Only the first '=' splits, so "a&b=2=3" yields a with an empty value and b with "2=3".
      auto eq = part.find('=');
      std::string k = queryUnescape(part.substr(0, eq));
      std::string v = eq == std::string_view::npos ? "" : queryUnescape(part.substr(eq + 1));
      if (fn(k, v)) return;
    }
    pos = amp + 1;
  }
}
}  // namespace

std::string Request::queryParam(std::string_view name) const {
  std::string out;
  eachQueryParam(query, [&](const std::string& k, const std::string& v) {
    if (k == name) { out = v; return true; }
    return false;
  });
  return out;
}

bool Request::hasQueryParam(std::string_view name) const {
  bool found = false;
  eachQueryParam(query, [&](const std::string& k, const std::string&) {
    return found = (k == name);
  });
  return found;
}

long long Request::contentLength() const {
  std::string v = header("Content-Length");
  if (v.empty()) return -1;
  try {
    std::size_t used = 0;
    long long n = std::stoll(v, &used);
    // The whole text must be the number: "12abc" parses as 12 with used at 2 of 5, giving -1.
    // Overflow throws and also ends as -1.
    return used == v.size() && n >= 0 ? n : -1;
  } catch (...) {
    return -1;
  }
}

void Response::setHeader(std::string name, std::string value) {
  // Headers is a multimap, so emplace alone would add a second entry beside the old one.
  headers_.erase(name);
  headers_.emplace(std::move(name), std::move(value));
}

}  // namespace tvl::http
