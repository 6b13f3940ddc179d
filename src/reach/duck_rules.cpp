/*
 * Turns typed text into a bare DuckDNS name, checks name and token against two patterns, and
 * reports to the update service. Cleaning comes before checking: duckName only strips, and
 * duckValid refuses whatever does not fit afterwards. duckUpdate blocks in httpFetch and boils the
 * answer down to one of three words.
 */
#include "reach/duck_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>

#include "core/status.h"
#include "reach/http_fetch.h"

namespace tvl {
namespace {

// The optional group lets a single character pass; otherwise 1 + up to 61 + 1 gives at most 63,
// with no hyphen at either end.
const std::regex& namePattern() {
  static const std::regex re("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$");
  return re;
}
const std::regex& tokenPattern() {
  static const std::regex re("^[0-9a-fA-F-]{20,64}$");
  return re;
}
// Built before any thread runs, so no two threads race to build them.
[[maybe_unused]] const bool patternsReady = (namePattern(), tokenPattern(), true);

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

std::string trimWhite(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n\v\f") - a + 1);
}

std::string duckName(const std::string& typed) {
  std::string s = trimWhite(typed);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (startsWith(s, "https://")) s = s.substr(8);
  if (startsWith(s, "http://")) s = s.substr(7);
  // The scheme has to be gone by now, since this cut at the first colon would otherwise leave just
  // "https".
  s = s.substr(0, s.find_first_of("/:"));
  std::string suffix = std::string(".") + kDuckDomain;
  if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
    s.resize(s.size() - suffix.size());
  return s;
}

bool duckValid(const std::string& name, const std::string& token) {
  return std::regex_match(name, namePattern()) && std::regex_match(token, tokenPattern());
}

std::string duckUpdate(const std::string& name, const std::string& token, std::chrono::milliseconds timeout,
                       const std::atomic<bool>* abort) {
  const char* env = std::getenv("TVL_DUCKDNS_URL");
  std::string base = env && *env ? env : "https://www.duckdns.org/update";
  FetchRequest rq;
  rq.url = base + "?domains=" + queryEscape(name) + "&token=" + queryEscape(token) + "&ip=";
  rq.headers = {std::string("User-Agent: Tavrilo/") + kVersion};
  rq.timeout = timeout;
  // The answer is told by its first two letters, so 64 bytes are plenty; a longer body is cut and
  // still counts as ok.
  rq.limit = 64;
  rq.httpsOnly = !isLoopbackURL(base);
  rq.abort = abort;
  FetchResult r = httpFetch(rq);
  if (!r.ok) return "err";
  std::string body = trimWhite(r.body);
  if (startsWith(body, "OK")) return "ok";
  if (startsWith(body, "KO")) return "ko";
  return "err";
}

}  // namespace tvl
