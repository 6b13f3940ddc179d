#include "station/listener_page.h"

#include "core/server.h"
#include "core/text.h"
#include <deque>
#include <memory>
#include <mutex>

#include "http/compress.h"
#include "http/embedded.h"
#include "http/static_files.h"
#include "http/page_policy.h"
#include "http/own_origin.h"

namespace tvl::http {
namespace {
bool blank(const std::string& s) { return isBlank(s); }

// The page as filled in for one station name, picture and address, with
// its compressed forms. A station is reached at a few addresses at most
// (localhost, the LAN, the tunnel, a DuckDNS name), and its settings change
// seldom: the last few fillings are kept, so each is compressed once.
struct FilledPage {
  std::string text, gzip, br, hash;
};

std::shared_ptr<const FilledPage> filledPage(std::string text) {
  static std::mutex mu;  // a leaf: nothing else is locked while it is held
  static std::deque<std::shared_ptr<const FilledPage>> kept;
  constexpr std::size_t kKeep = 8;
  std::string hash = contentHash(text);
  {
    std::lock_guard lk(mu);
    for (const auto& p : kept)
      if (p->hash == hash && p->text == text) return p;
  }
  // Compressed outside the lock, quickly (about a millisecond each at
  // these levels for a page of this size); two requests at once may both
  // compress, and either result serves.
  auto p = std::make_shared<FilledPage>();
  p->gzip = gzipText(text, 9);
  p->br = brotliText(text, 9);
  p->hash = std::move(hash);
  p->text = std::move(text);
  std::lock_guard lk(mu);
  kept.push_front(p);
  if (kept.size() > kKeep) kept.pop_back();
  return p;
}
}  // namespace

std::string fillSharingTags(std::string page, const std::string& name, const std::string& tagline,
                            std::int64_t iconVersion, const std::string& pageUrl) {
  // pageUrl must end in a slash, as the path is simply appended. Icon version 7 gives
  // "api/icon?s=512&v=7", so a new version changes the address and caches fetch the new picture;
  // version 0 adds nothing.
  std::string image = pageUrl + "api/icon?s=512";
  if (iconVersion != 0) image += "&v=" + std::to_string(iconVersion);
  std::string desc = blank(tagline) ? "\u25B6 Live radio \u00B7 Canl\u0131 radyo" : tagline;
  // Escaped after assembly, because these values land in element text and quoted attributes.
  std::string S = htmlEscape(name), D = htmlEscape(desc), U = htmlEscape(pageUrl), I = htmlEscape(image);
  std::string tags = "<title>" + S + "</title>" +
                     "\n<meta property=\"og:type\" content=\"website\">" +
                     "\n<meta property=\"og:site_name\" content=\"" + S + "\">" +
                     "\n<meta property=\"og:title\" content=\"" + S + "\">" +
                     "\n<meta property=\"og:description\" content=\"" + D + "\">" +
                     "\n<meta property=\"og:url\" content=\"" + U + "\">" +
                     "\n<meta property=\"og:image\" content=\"" + I + "\">" +
                     "\n<meta property=\"og:image:width\" content=\"512\">\n<meta property=\"og:image:height\" content=\"512\">" +
                     "\n<meta name=\"twitter:card\" content=\"summary\">" +
                     "\n<meta name=\"description\" content=\"" + D + "\">";
  // Must match the embedded page's title byte for byte; otherwise the page goes out unchanged,
  // without the tags.
  static const std::string marker = "<title>Tavrilo</title>";
  auto at = page.find(marker);
  if (at != std::string::npos) page.replace(at, marker.size(), tags);
  return page;
}

Task<bool> serveListenerPage(Server& s, Request& req, Response& res) {
  const EmbeddedFile* f = findEmbedded("index.html");
  if (!f) co_return false;
  std::string name = "Tavrilo", tagline;
  std::int64_t icon = 0;
  {
    std::lock_guard lk(s.mu);
    if (s.cfg) {
      if (!blank(s.cfg->Station)) name = s.cfg->Station;
      tagline = s.cfg->Tagline;
      icon = s.cfg->Icon;
    }
  }
  std::string url = clientScheme(req) + "://" + req.header("Host") + "/";
  std::shared_ptr<const FilledPage> page =
      filledPage(fillSharingTags(std::string(f->data), name, tagline, icon, url));
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Referrer-Policy", "same-origin");
  setPagePolicy(res, "index.html");
  res.setStatus(200);
  co_await sendForms(req, res, Forms{page->text, page->gzip, page->br, page->hash, false});
  co_return true;
}

}  // namespace tvl::http
