// The recordings' addresses. Files are served from a read-only mapping.
#include <algorithm>

#include "core/ids.h"
#include "http/own_origin.h"
#include "http/routes.h"
#include "http/static_files.h"
#include "recording/podcast_feed.h"
#include "recording/rec_actions.h"
#include "recording/rec_file.h"
#include "recording/rec_state.h"
#include "recording/recording.h"

namespace tvl::http {
namespace {

// The most that one write hands to the client.
constexpr std::size_t kPiece = 256 * 1024;

Task<void> notFound(Response& res) {
  res.setStatus(404);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  co_await res.send("404 page not found\n");
}

// Holds a copy of the entry, so it can be used after rec.mu is released and even if the recording
// is deleted meanwhile.
struct Wanted {
  bool found = false;
  RecEntry entry;
};

// The entry, when this request may have it.
Wanted lookUp(RecInside& s, Request& req, const std::string& id) {
  // Asked before rec.mu is taken, because that lock must not be held around another one.
  const bool signedIn = s.parent.signedIn(req.header("X-TVL-Token"));
  std::string key = req.queryParam("k");
  std::lock_guard lk(s.rec.mu);
  Wanted w;
  for (const RecEntry& e : s.rec.list) {
    // An open recording is hidden from everybody, signed in or not.
    if (e.Id != id || e.Open) continue;
    auto pk = s.rec.playKeys.find(id);
    // An empty key matches nothing, not even an empty stored one. The comparison takes constant
    // time, so its duration does not tell how much of a guess was right.
    bool keyOk = !key.empty() && pk != s.rec.playKeys.end() && constantTimeEq(key, pk->second);
    if (e.Pub || signedIn || keyOk) w = {true, e};
  }
  return w;
}

Task<void> sendFile(Request& req, Response& res, const std::string& path) {
  // Lives in the coroutine's frame, so the mapping outlasts every co_await below that sends from
  // it.
  MappedFile m(path);
  if (!m.ok()) co_return co_await notFound(res);
  std::string_view all = m.bytes();
  res.setHeader("Content-Type", "audio/mpeg");
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  // These stand for the whole file, the case without a range.
  std::size_t from = 0, len = all.size();
  switch (parseRange(req.header("Range"), all.size(), from, len)) {
    case RangeResult::None:
      break;
    case RangeResult::Unsatisfiable:
      res.setStatus(416);
      res.setHeader("Content-Range", "bytes */" + std::to_string(all.size()));
      co_await res.send("");
      co_return;
    case RangeResult::Ok:
      res.setStatus(206);
      // The end is inclusive, hence the minus one: 300 bytes from 200 of a file of 1000 give
      // "bytes 200-499/1000".
      res.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + len - 1) + "/" +
                                         std::to_string(all.size()));
      break;
  }
  // Piece by piece from the mapping: a long recording is never copied whole,
  // and each piece waits for the client to take the one before.
  res.fixedLength(len);
  std::string_view part = all.substr(from, len);
  // The loop would not run for an empty file and nothing would be sent, so the answer is finished
  // here.
  if (part.empty()) {
    co_await res.send("");
    co_return;
  }
  // substr cuts the last piece to what is left: 600 KiB go out as 256, 256 and 88.
  for (std::size_t at = 0; at < part.size(); at += kPiece) {
    bool ok = co_await res.write(part.substr(at, kPiece));
    // The write failed, so the rest is not sent.
    if (!ok) co_return;
  }
}

}  // namespace

Task<void> handleRecFile(Recordings& r, Request& req, Response& res) {
  RecInside& s = r.in_;
  // Relies on the route: the path must begin with "/rec/", and substr throws on one that is
  // shorter.
  std::string rest = req.path.substr(std::string("/rec/").size());
  bool chapters = rest.ends_with(".chapters.json");
  std::string id;
  // 14 is the length of ".chapters.json". With neither ending the id stays empty, and recValidId
  // turns it down below.
  if (chapters) id = rest.substr(0, rest.size() - 14);
  else if (rest.ends_with(".mp3")) id = rest.substr(0, rest.size() - 4);
  if (!recValidId(id)) co_return co_await notFound(res);
  Wanted w = lookUp(s, req, id);
  if (!w.found) co_return co_await notFound(res);
  if (chapters) {
    res.setHeader("Content-Type", "application/json+chapters");
    res.setHeader("Cache-Control", "no-cache");
    co_await res.send(chaptersJson(w.entry.Chapters));
    co_return;
  }
  // The path is made from the stored file name, not from the request's text.
  co_await sendFile(req, res, recDir(s.dataDir) + "/" + w.entry.File);
}

Task<void> handlePodcast(Recordings& r, Request& req, Response& res) {
  RecInside& s = r.in_;
  FeedChannel ch;
  const RecStationFacts f = s.parent.facts();
  ch.title = f.configured && !f.station.empty() ? f.station : "Tavrilo";
  ch.description = f.tagline;
  const std::int64_t icon = f.icon;
  if (ch.description.empty()) ch.description = ch.title;
  ch.link = ownAddress(req);
  // The station's local address steps in when the request yields none, as every address in the
  // feed is built on this one.
  if (ch.link.empty()) ch.link = s.parent.localAddress();
  ch.image = ch.link + "api/icon?s=512" + (icon ? "&v=" + std::to_string(icon) : "");
  std::vector<RecEntry> items;
  {
    // The entries are copied so that the lock is free again before the answer is built and sent to
    // a client that may be slow.
    std::lock_guard lk(s.rec.mu);
    for (const RecEntry& e : s.rec.list)
      if (e.Pub && !e.Open) items.push_back(e);
  }
  res.setHeader("Content-Type", "application/rss+xml; charset=utf-8");
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("X-Content-Type-Options", "nosniff");
  co_await res.send(podcastXml(ch, items));
}

}  // namespace tvl::http
