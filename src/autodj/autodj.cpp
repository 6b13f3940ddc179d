/*
 * Ties the stored library, the playout loop and uploads to one shared AdjInside. start() loads the
 * library before it launches playout and measuring, which work on that same state; the query
 * methods lock adj.mu and answer from it. Functions ending in Locked rely on the caller holding
 * that lock, while adjPublic takes it itself and must be called without it.
 */
#include "autodj/autodj.h"

#include <unistd.h>

#include <functional>

#include "autodj/adj_state.h"
#include "autodj/adj_store.h"
#include "autodj/playout.h"
#include "autodj/upload.h"
#include "core/error_line.h"
#include "core/files.h"

namespace tvl {

AutoDj::AutoDj(AutoDjSetup u)
    : in_{u.ex, u.clock, u.timing, std::move(u.dataDir), u.tasks, u.faults, u.relay, u.broadcast, u.parent, {}} {}

void AutoDj::start() {
  std::string text;
  if (readWholeFile(adjStatePath(in_.dataDir), text)) {
    std::lock_guard lk(in_.adj.mu);
    adjDecode(text, in_.adj);  // a file that is not JSON leaves the library empty
  }
  AdjInside* sp = &in_;
  // The coroutine keeps a bare pointer to in_, so this object has to outlive the playout task.
  in_.tasks.start(in_.ex, "AutoDJ playout", [sp] { return adjLoop(*sp); });
  adjStartMeasuring(in_);
}

void AutoDj::poke() { adjPoke(in_); }

void AutoDj::shutdown() { in_.adj.wake.close(); }

nlohmann::json AutoDj::library() { return adjPublic(in_); }

nlohmann::json AutoDj::now() {
  std::lock_guard lk(in_.adj.mu);
  return adjNowLocked(in_.adj);
}

bool AutoDj::takesOver() {
  std::lock_guard lk(in_.adj.mu);
  return in_.adj.On && !in_.adj.Tracks.empty();
}

nlohmann::json AutoDj::fillNow() {
  std::lock_guard lk(in_.adj.mu);
  return in_.adj.filling ? adjNowLocked(in_.adj) : nlohmann::json(nullptr);
}

std::string AutoDj::revision() {
  std::lock_guard lk(in_.adj.mu);
  std::string ids = in_.adj.On ? "1" : "0";
  // Ids go in by list order, so a reordering changes the hashed text as well as an added or
  // removed track; names and durations are left out, so a change to them alone does not show here.
  for (const adjTrack& t : in_.adj.Tracks) ids += t.ID;
  return std::to_string(std::hash<std::string>{}(ids));
}

Task<nlohmann::json> AutoDj::addFile(std::string& data, const std::string& name) {
  return adjAddFile(in_, data, name);
}

bool adjSaveLocked(AdjInside& s) {
  // A failed write or rename leaves the old file.
  return replaceFileAtomically(adjStatePath(s.dataDir), adjEncode(s.adj), 0600);
}

void adjSaveInBackgroundLocked(AdjInside& s) {
  if (!adjSaveLocked(s)) writeErrorLine("The AutoDJ library cannot be written to " + adjStatePath(s.dataDir) + ".");
}

void adjPoke(AdjInside& s) {
  static const Bytes wakeUp = makeBytes("wake");
  s.adj.wake.tryPut(wakeUp);  // a full queue: a wake-up is waiting already
}

nlohmann::json adjPublic(AdjInside& s) {
  nlohmann::json tracks = nlohmann::json::array();
  nlohmann::json out = {{"ok", true}, {"maxBytes", kAdjMaxBytes}, {"mp3Only", true}};
  // Held until the return, so the tracks, the switch and the playing track in one answer belong to
  // the same moment.
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks) tracks.push_back({{"id", t.ID}, {"n", adjShownName(t)}, {"d", t.Dur}});
  out["on"] = s.adj.On;
  out["tracks"] = std::move(tracks);
  out["now"] = adjNowLocked(s.adj);
  return out;
}

}  // namespace tvl
