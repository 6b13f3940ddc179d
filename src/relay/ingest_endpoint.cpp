// "/api/ingest". The sender learns from every 200 answer whether the station
// is live and which generation it is in, so stale or off-air uploads are
// answered like taken ones and simply dropped.
#include <string>

#include "core/server.h"
#include "http/routes.h"
#include "relay/handlers.h"
#include "relay/relay.h"

namespace tvl::http {
namespace {

constexpr std::size_t kIngestLimit = 1 << 20;  // longer uploads are cut here

struct IngestSnapshot {
  bool authed = false;
  bool live = false;
  std::int64_t gen = 0;
};

// Taken before the body is read: an upload is judged by the state of the
// moment it arrived, even if the broadcast ends while it is under way.
IngestSnapshot snapshot(Server& s, const std::string& token) {
  IngestSnapshot snap;
  std::lock_guard lk(s.mu);
  snap.authed = s.authedLocked(token);
  snap.live = s.broadcastState.isLive();
  snap.gen = s.relay.currentGen();
  if (snap.authed) s.broadcastState.sourceSeen();
  return snap;
}

}  // namespace

Task<void> handleIngest(Server& s, Request& req, Response& res) {
  IngestSnapshot snap = snapshot(s, req.header("X-TVL-Token"));
  if (!snap.authed) {
    nlohmann::json err = {{"ok", false}, {"error", "Your session has expired."}, {"code", "session"}};
    co_await writeJSON(res, 401, err);
    co_return;
  }
  Body body = co_await req.readBody(kIngestLimit);
  if (body.failed) {
    nlohmann::json err = {{"ok", false}, {"error", "unreadable body"}};
    co_await writeJSON(res, 400, err);
    co_return;
  }
  // The generation is compared as text: "07" is not generation 7, and a
  // missing header never matches.
  bool current = req.header("X-TVL-Gen") == std::to_string(snap.gen);
  if (snap.live && current && !body.data.empty()) {
    // The console's sound takes the air back from AutoDJ's fill-in at once.
    if (s.relay.ingestFrom(makeBytes(std::move(body.data)), AudioSource::console) && s.restartPages) s.restartPages(s);
  } else if (snap.live && current && req.header("X-TVL-Hold") == "1") {
    // The console's programme went silent with nothing to play: the station
    // fills in now rather than after its own wait for missing uploads.
    s.relay.noteConsoleHold();
    if (s.wakePlayout) s.wakePlayout(s);
  }
  nlohmann::json ok = {{"ok", true}, {"live", snap.live}, {"gen", snap.gen}};
  co_await writeJSON(res, 200, ok);
}

}  // namespace tvl::http
