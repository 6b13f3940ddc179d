// "/canli.m3u" and "/canli.pls": the public stream address as a playlist
// file, for players that open those (and browsers that hand them to one).
// The address is the one the request came to, so the file works through the
// tunnel, a DuckDNS name or the LAN alike; it never carries a credential.
#include <string>

#include "audience/handlers.h"
#include "audience/stream_admission.h"
#include "audience/audience.h"
#include "core/text.h"
#include "http/own_origin.h"
#include "http/stream_pump.h"

namespace tvl::http {
namespace {

std::string stationTitle(Audience& s) {
  std::lock_guard lk(s.mu);
  return s.cfg() && !isBlank(s.cfg()->Station) ? s.cfg()->Station : "Tavrilo";
}

}  // namespace

Task<void> handlePlaylist(Audience& s, Request& req, Response& res) {
  if (auto closed = publicStreamClosed(s)) {
    co_await refuseStream(res, closed->status, closed->text);
    co_return;
  }
  std::string base = ownAddress(req);
  if (base.empty()) {
    co_await refuseStream(res, 400, "The request names no host.");
    co_return;
  }
  std::string url = base + "canli.mp3";
  std::string title = stationTitle(s);
  std::string body;
  if (req.path.ends_with(".pls")) {
    res.setHeader("Content-Type", "audio/x-scpls; charset=utf-8");
    body = "[playlist]\r\nNumberOfEntries=1\r\nFile1=" + url + "\r\nTitle1=" + title +
           "\r\nLength1=-1\r\nVersion=2\r\n";
  } else {
    res.setHeader("Content-Type", "audio/x-mpegurl; charset=utf-8");
    body = "#EXTM3U\r\n#EXTINF:-1," + title + "\r\n" + url + "\r\n";
  }
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setStatus(200);
  co_await res.send(body);
}

}  // namespace tvl::http
