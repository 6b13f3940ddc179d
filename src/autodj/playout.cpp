// The playout loop. It looks at the library, plays the current track from
// its remembered frame in chunks of about a quarter second, and moves on to
// the next track when one ends. It checks `live` and the library before
// every chunk, so a broadcast, a switch-off or a removal stops it at once.
#include "autodj/playout.h"

#include <algorithm>
#include <memory>

#include "autodj/adj_pace.h"
#include "autodj/adj_sound.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "core/files.h"
#include "core/worker_pool.h"
#include "relay/relay.h"
#include "autodj/adj_state.h"

namespace tvl {
namespace {

bool isLive(AdjInside& s) { return s.broadcast.isLive(); }

auto findTrack(std::vector<adjTrack>& ts, const std::string& id) {
  return std::find_if(ts.begin(), ts.end(), [&](const adjTrack& t) { return t.ID == id; });
}

// The broadcast as the loop sees it: live or not, and while live, whether
// the console has been silent long enough for AutoDJ to fill in (or how
// long until then).
struct LiveLook {
  bool live = false;
  bool consoleSilent = false;
  std::chrono::milliseconds fillIn{0};
};

LiveLook lookAtLive(AdjInside& s) {
  LiveLook l;
  l.live = isLive(s);
  if (!l.live) return l;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(s.timing.adjFillAfter - (s.clock.now() - s.relay.consoleAudioAt()));
  l.consoleSilent = left <= std::chrono::milliseconds::zero();
  l.fillIn = std::max(left, std::chrono::milliseconds(1));
  return l;
}

// AutoDJ has the air between broadcasts when it is switched on, and during
// a broadcast whose console has fallen silent, switched on or not: a
// fill-in beats dead air.
bool mayPlayLocked(const AdjState& a, const LiveLook& l) {
  if (a.Tracks.empty()) return false;
  return l.live ? l.consoleSilent : a.On;
}

// What the loop should do next: play a track, fall silent, or wait.
struct Pick {
  std::string id, file;
  std::optional<AdjSound> sound;
  bool chosen = false;
  bool fill = false;  // filling in during a broadcast
  bool fellSilent = false;
  std::chrono::milliseconds wait{0};  // when nothing was chosen
};

Pick pick(AdjInside& s, const LiveLook& l) {
  Pick p;
  AdjState& a = s.adj;
  std::lock_guard lk(a.mu);
  if (mayPlayLocked(a, l)) {
    auto it = findTrack(a.Tracks, a.CurID);
    if (it == a.Tracks.end()) {
      it = a.Tracks.begin();
      a.CurID = it->ID;
      a.pos = 0;
      adjSaveInBackgroundLocked(s);
    }
    p.id = it->ID;
    p.file = it->File;
    p.sound = it->Sound;
    p.chosen = true;
    p.fill = l.live;
  } else if (!a.nowID.empty()) {
    a.nowID.clear();
    a.filling = false;
    p.fellSilent = true;
  }
  p.wait = s.timing.adjIdle;
  if (l.live && !a.Tracks.empty()) p.wait = std::min(p.wait, l.fillIn);
  return p;
}

// Marks the track as on the air; returns the frame it resumes at.
std::size_t goOnAir(AdjInside& s, const std::string& id, bool fill) {
  std::lock_guard lk(s.adj.mu);
  s.adj.nowID = id;
  s.adj.filling = fill;
  return s.adj.pos;
}

bool clearNow(AdjInside& s) {
  std::lock_guard lk(s.adj.mu);
  bool had = !s.adj.nowID.empty();
  s.adj.nowID.clear();
  s.adj.filling = false;
  return had;
}

// Before every chunk: keeps pos at the first frame not yet sent and says
// whether this track may go on.
bool mayGoOn(AdjInside& s, const std::string& id, std::size_t i) {
  LiveLook l = lookAtLive(s);
  std::lock_guard lk(s.adj.mu);
  if (s.adj.CurID != id) return false;  // pos now belongs to another track
  s.adj.pos = i;
  s.adj.filling = l.live;  // a broadcast that ended leaves AutoDJ on air as itself
  return mayPlayLocked(s.adj, l);
}

struct LoadedTrack {
  std::string data;
  std::vector<mp3Frame> frames;
};

Task<std::shared_ptr<LoadedTrack>> loadTrack(std::string path) {
  auto t = std::make_shared<LoadedTrack>();
  std::function<void()> work = [t, path] {
    if (!path.empty() && readWholeFile(path, t->data)) t->frames = mp3Frames(t->data);
  };
  co_await runOnWorkerPool(std::move(work));
  co_return t;
}

// Until a wake-up comes or the limit passes, whichever is first.
Task<void> waitForWake(AdjInside& s, std::chrono::milliseconds limit) {
  co_await awaitNext(&s.adj.wake, nullptr, nullptr, nullptr, limit);
}

// Format of the first frame of the track played last; zero while silent.
struct LastFormat {
  int sr = 0;
  int ch = 0;
};

Task<void> adjStep(AdjInside& s, LastFormat& last) {
  Pick p = pick(s, lookAtLive(s));
  if (p.fellSilent) {
    s.parent.statusChanged();
    last = LastFormat{};
    co_return;
  }
  if (!p.chosen) {
    co_await waitForWake(s, p.wait);
    co_return;
  }
  std::string path;
  if (adjSafeFileName(p.file)) path = adjMusicDir(s.dataDir) + "/" + p.file;
  std::shared_ptr<LoadedTrack> track = co_await loadTrack(path);
  if (track->frames.empty()) {
    // Unplayable: the track stays in the library, the next one is tried
    // after a pause, and the status stops naming a track that is not on air.
    adjAdvance(s, p.id);
    if (clearNow(s)) s.parent.statusChanged();
    co_await sleepFor(s.timing.adjSkipPause);
    co_return;
  }
  const mp3Frame& first = track->frames.front();
  if (last.sr != 0 && (first.sr != last.sr || first.ch != last.ch)) {
    // Players cannot switch format mid-stream: new generation, and pages
    // restart their players. A fill-in keeps the generation, which the
    // live console's encoder belongs to.
    if (p.fill) s.relay.clearRing();
    else s.relay.resetAudio();
    s.parent.restartPages();
  }
  last = LastFormat{first.sr, first.ch};
  // The silence at either end of the track stays off the air.
  AdjFrameRange range = adjSoundFrames(track->frames, p.sound);
  std::size_t start = goOnAir(s, p.id, p.fill);
  s.parent.statusChanged();
  if (start == 0 || start >= track->frames.size()) start = range.first;
  bool finished = true;
  if (start < range.end) finished = co_await adjPlay(s, p.id, track->data, track->frames, start, range.end);
  if (finished) adjAdvance(s, p.id);
}

}  // namespace

nlohmann::json adjNowLocked(const AdjState& a) {
  if (a.nowID.empty()) return nullptr;
  for (const adjTrack& t : a.Tracks)
    if (t.ID == a.nowID) return {{"id", t.ID}, {"n", adjShownName(t)}};
  return nullptr;
}

void adjAdvance(AdjInside& s, const std::string& id) {
  AdjState& a = s.adj;
  std::lock_guard lk(a.mu);
  if (a.CurID != id || a.Tracks.empty()) return;  // changed meanwhile
  auto it = findTrack(a.Tracks, id);
  if (it == a.Tracks.end()) return;
  if (++it == a.Tracks.end()) it = a.Tracks.begin();
  a.CurID = it->ID;
  a.pos = 0;
  adjSaveInBackgroundLocked(s);
}

Task<bool> adjPlay(AdjInside& s, const std::string& id, std::string_view data, const std::vector<mp3Frame>& frames,
                   std::size_t i, std::size_t end) {
  const double target = std::chrono::duration<double>(s.timing.adjChunk).count();
  AdjPacer pacer(AdjPacer::Clock::now(), s.timing.adjLateLimit);
  end = std::min(end, frames.size());
  while (i < end) {
    if (!mayGoOn(s, id, i)) co_return false;
    AdjChunk c = adjChunk(data, frames, i, target, end);
    i = c.next;
    // Taking the air from a silent console in another format: the pages
    // restart their players on the new one.
    if (s.relay.ingestFrom(makeBytes(std::move(c.bytes)), AudioSource::autodj)) s.parent.restartPages();
    auto wait = pacer.after(c.dur, AdjPacer::Clock::now());
    if (wait > AdjPacer::Clock::duration::zero()) co_await sleepFor(wait);
  }
  co_return true;
}

Task<void> adjLoop(AdjInside& s) {
  LastFormat last;
  for (;;) {
    bool failed = false;
    try {
      s.faults.hit("AutoDJ playout");
      co_await adjStep(s, last);
    } catch (const std::bad_alloc&) {
      failed = true;  // no memory for a huge file: try again later
    }
    // Anything else goes to the supervisor, which says so and starts the
    // loop again.
    if (failed) co_await sleepFor(s.timing.adjSkipPause);
  }
}

}  // namespace tvl
