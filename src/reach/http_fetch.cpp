/*
 * Runs one HTTP exchange per call on a fresh curl handle, and takes URLs apart with curl's own
 * parser. httpFetch sets the options, then curl_easy_perform calls back on the same thread:
 * onWrite collects the body or feeds the sink, onProgress watches the abort flag. Both reach the
 * request and the result through a Transfer on httpFetch's stack, which is valid only during that
 * call.
 */
#include "reach/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tvl {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const FetchRequest* rq;
  FetchResult* res;
  CURL* h;
};

size_t onWrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (t->rq->sink) {
    curl_off_t total = -1;
    curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (t->rq->sink(data, n, total)) return n;
    t->res->stopped = true;
    return 0;
  }
  std::string& body = t->res->body;
  // With limit 64, 60 bytes held and 10 arriving, 4 are added and the transfer ends. A body of
  // exactly limit bytes is not cut.
  if (body.size() + n > t->rq->limit) {
    body.append(data, t->rq->limit - body.size());
    t->res->cut = true;
    return 0;  // enough read: stop the transfer here
  }
  body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->rq->abort && t->rq->abort->load() ? 1 : 0;
}

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  // curl allocates the text, so it is copied and then released with curl_free. A part the URL
  // lacks gives an empty string.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return "";
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool isLoopbackHost(std::string host) {
  // curl keeps the brackets around an IPv6 host, and inet_pton does not accept them.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

}  // namespace

FetchResult httpFetch(const FetchRequest& rq) {
  globalInit();
  FetchResult res;
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return res;
  Transfer t{&rq, &res, h.get()};
  CURL* c = h.get();
  const char* protocols = rq.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, rq.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, rq.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(rq.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(rq.timeout.count()));
  if (rq.lan || isLoopbackURL(rq.url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // curl calls onProgress only while NOPROGRESS is off; without this the abort flag would have no
  // effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_slist* hdrs = nullptr;
  for (const auto& hd : rq.headers) hdrs = curl_slist_append(hdrs, hd.c_str());
  if (rq.method == "POST") {
    hdrs = curl_slist_append(hdrs, "Expect:");
    // The size has to be set before COPYPOSTFIELDS, which otherwise measures the body with strlen
    // and stops at a zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, rq.body.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  CURLcode rc = curl_easy_perform(c);
  // curl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(hdrs);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  res.status = int(status);
  // Returning 0 from onWrite makes curl report a write error; after a cut that still counts as
  // success. A 404 is ok too, but a timeout halfway through the body is not, although status is
  // set.
  bool enough = rc == CURLE_WRITE_ERROR && res.cut;
  res.ok = status > 0 && (rc == CURLE_OK || enough);
  if (res.stopped) res.ok = false;
  return res;
}

std::string resolveURL(const std::string& base, const std::string& ref) {
  UrlHandle u;
  if (!u.u || curl_url_set(u.u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return "";
  // A handle that already holds a URL resolves a relative one against it: base path /a/b with c
  // gives /a/c.
  if (curl_url_set(u.u, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return "";
  return u.get(CURLUPART_URL);
}

std::string urlHostPort(const std::string& url) {
  UrlHandle u;
  if (!u.u || curl_url_set(u.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string host = u.get(CURLUPART_HOST), port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty()) return "";
  return port.empty() ? host : host + ":" + port;
}

std::string queryEscape(const std::string& text) {
  globalInit();
  char* out = curl_easy_escape(nullptr, text.data(), int(text.size()));
  if (!out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

bool isLoopbackURL(const std::string& url) {
  UrlHandle u;
  if (!u.u || curl_url_set(u.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  std::string scheme = u.get(CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && isLoopbackHost(u.get(CURLUPART_HOST));
}

}  // namespace tvl
