// The "live" action and the off-air effects it shares with the janitor.
#include "station/broadcast.h"

#include "audience/events.h"
#include "autodj/autodj.h"
#include "camera/camera.h"
#include "core/status.h"
#include "station/actions.h"
#include "core/server.h"
#include "core/text.h"
#include "recording/recording.h"
#include "relay/relay.h"

namespace tvl {
namespace {
constexpr std::size_t kTrackTitleLen = 200;  // "artist - title" as a deck knows it
}  // namespace

void goOffAir(Server& s) {
  // The show's recording ends with it (its file is closed in the background).
  s.recordings.stop();
  // AutoDJ takes over at once instead of at its next look.
  s.autodj.poke();
  s.camera.off();
  // AutoDJ loads its track before the status can name it: pages told that
  // it follows wait for it instead of announcing silence.
  nlohmann::json end = {{"t", "end"}, {"adj", s.autodj.takesOver()}};
  broadcast(s.audience, end);
  pushStatus(s.audience);
}

namespace {

Task<Json> live(ActionCtx& c) {
  Server& s = c.srv;
  bool want = c.p.flag("live");
  LiveChange change;
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    change = s.broadcastState.setLive(want);
  }
  const bool was = change.was;
  // A new broadcast starts a new generation with an empty ring, so nobody
  // who tunes in now hears what came before it; ending one does the same.
  if (want != was) s.relay.resetAudio();
  // The console's first upload may take a moment; AutoDJ fills in only once
  // a broadcast has been silent for a while from its start.
  if (want && !was) s.relay.noteConsoleStart();
  // Every byte that goes on the air from here on is recorded.
  if (want && !was) s.recordings.start();
  // The console that ends the show gets its figures with the answer (the
  // file is closed in the background).
  Json show = nullptr;
  if (was && !want) show = co_await s.recordings.end();
  if (was && !want) goOffAir(s);
  else pushStatus(s.audience);
  Json st;
  {
    std::lock_guard lk(s.mu);
    st = statusLocked(s);
  }
  if (was && !want) st["show"] = show;
  co_return st;
}

// The console tells which track is audible on its decks (at every start and
// crossfade, and on going live): players and pages show it while live. The
// typed programme title stays the show's name.
Task<Json> nowPlaying(ActionCtx& c) {
  Server& s = c.srv;
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    s.broadcastState.setLiveTrack(cleanText(c.p.str("t"), kTrackTitleLen));
  }
  pushStatus(s.audience);
  Json st;
  {
    std::lock_guard lk(s.mu);
    st = statusLocked(s);
  }
  co_return Json{{"ok", true}, {"np", st["np"]}};
}

}  // namespace

void registerLiveAction(ActionTable& t) {
  t["live"] = live;
  t["nowplaying"] = nowPlaying;
}

}  // namespace tvl
