#include "autodj/autodj.h"

#include <unistd.h>

#include "autodj/adj_store.h"
#include "autodj/playout.h"
#include "core/error_line.h"
#include "core/files.h"
#include "core/server.h"
#include "autodj/adj_state.h"

namespace tvl {

void adjInit(Server& s) {
  std::string text;
  if (readWholeFile(adjStatePath(s.dataDir), text)) {
    std::lock_guard lk(s.adj.mu);
    adjDecode(text, s.adj);  // a file that is not JSON leaves the library empty
  }
  s.wakePlayout = [](Server& sv) { adjPoke(sv); };
  Server* sp = &s;
  s.tasks.start(s.ex, "AutoDJ playout", [sp] { return adjLoop(*sp); });
  adjStartMeasuring(s);
}

bool adjSaveLocked(Server& s) {
  // A failed write or rename leaves the old file.
  return replaceFileAtomically(adjStatePath(s.dataDir), adjEncode(s.adj), 0600);
}

void adjSaveInBackgroundLocked(Server& s) {
  if (!adjSaveLocked(s)) writeErrorLine("The AutoDJ library cannot be written to " + adjStatePath(s.dataDir) + ".");
}

void adjPoke(Server& s) {
  static const Bytes wakeUp = makeBytes("wake");
  s.adj.wake.tryPut(wakeUp);  // a full queue: a wake-up is waiting already
}

void adjShutdown(Server& s) { s.adj.wake.close(); }

nlohmann::json adjPublic(Server& s) {
  nlohmann::json tracks = nlohmann::json::array();
  nlohmann::json out = {{"ok", true}, {"maxBytes", kAdjMaxBytes}, {"mp3Only", true}};
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks) tracks.push_back({{"id", t.ID}, {"n", adjShownName(t)}, {"d", t.Dur}});
  out["on"] = s.adj.On;
  out["tracks"] = std::move(tracks);
  out["now"] = adjNowLocked(s.adj);
  return out;
}

}  // namespace tvl
