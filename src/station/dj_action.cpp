// "dj": the console's poll. Keeps a broadcast alive and answers the status
// record with the listener list and the station's reachability figures.
#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "station/actions.h"
#include "station/dj_figures.h"
#include "audience/limits.h"
#include "core/server.h"
#include "core/status.h"
#include "relay/audio_state.h"
#include "audience/listener.h"
#include "cast/cast.h"
#include "recording/recording.h"

namespace tvl {
namespace {

// Pending rows first, newest first within each group.
bool rowBefore(const Listener* a, const Listener* b) {
  bool ap = a->Status == "pending", bp = b->Status == "pending";
  if (ap != bp) return ap;
  return a->Since > b->Since;
}

Json rowOf(const Listener& l) {
  return {{"id", l.ID},       {"name", l.Name},          {"status", l.Status},
          {"since", unixSeconds(l.Since)}, {"listening", l.streams > 0}, {"inv", !l.Inv.empty()},
          {"player", l.player}};
}

// The list's members of the answer. The caller holds mu.
void addListLocked(Server& s, Json& out) {
  std::vector<const Listener*> shown;
  std::size_t pending = 0;
  for (const auto& [id, l] : s.listeners) {
    if (l.Status == "pending") ++pending;
    if (l.Status == "pending" || l.Status == "approved") shown.push_back(&l);
  }
  std::size_t keep = std::min(shown.size(), audience::kDjRows);
  std::partial_sort(shown.begin(), shown.begin() + long(keep), shown.end(), rowBefore);
  Json list = Json::array();
  for (std::size_t i = 0; i < keep; ++i) list.push_back(rowOf(*shown[i]));
  out["list"] = std::move(list);
  out["total"] = shown.size();
  out["pending"] = pending;
}

bool receivingLocked(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.consoleIn != SysTime{} && s.clock.now() - s.audio.consoleIn < s.timing.receivingWithin;
}

Task<Json> dj(ActionCtx& c) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  s.djSeen = s.clock.now();
  Json out = statusLocked(s);
  addListLocked(s, out);
  out["maxSetting"] = s.cfg ? s.cfg->MaxListeners : 0;
  out["receiving"] = receivingLocked(s);
  out["lan"] = s.lanAddrs;
  out["port"] = s.port;
  out["tls"] = s.tls;
  out["adjCap"] = true;
  djFiguresLocked(s, out);
  out["icecast"] = castRowsLocked(s);
  out["rec"] = recPollInfo(s);
  co_return out;
}

}  // namespace

void registerDjAction(ActionTable& t) { t["dj"] = dj; }

}  // namespace tvl
