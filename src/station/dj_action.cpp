// "dj": the console's poll. Keeps a broadcast alive and answers the status
// record with the listener list and the station's reachability figures.
#include <algorithm>
#include <shared_mutex>
#include <functional>
#include <string>
#include <vector>

#include "station/actions.h"
#include "station/dj_figures.h"
#include "audience/limits.h"
#include "audience/register.h"
#include "core/server.h"
#include "core/status.h"
#include "audience/listener.h"
#include "cast/cast.h"
#include "recording/recording.h"
#include "autodj/autodj.h"

namespace tvl {
namespace {

// Pending rows first, newest first within each group.
bool rowBefore(const Listener* a, const Listener* b) {
  bool ap = a->Status == ListenerStatus::pending, bp = b->Status == ListenerStatus::pending;
  if (ap != bp) return ap;
  return a->Since > b->Since;
}

// A listener listens while its stream is open and audio flows through the
// relay (a player left connected with nothing on the air does not).
Json rowOf(const Listener& l, bool flowing) {
  return {{"id", l.ID},       {"name", l.Name},          {"status", wireName(l.Status)},
          {"since", unixSeconds(l.Since)}, {"listening", flowing && l.streams > 0}, {"inv", !l.Inv.empty()},
          {"player", l.player}};
}

bool audioFlowingLocked(Server& s) {
  SysTime at = s.relay.lastChunkAt();
  return at != SysTime{} && s.clock.now() - at < s.timing.receivingWithin;
}

// The list's members of the answer. The caller holds mu.
void addListLocked(Server& s, Json& out) {
  std::vector<const Listener*> shown;
  std::size_t pending = 0;
  s.audience.listeners.forEach([&](const Listener& l) {
    if (l.Status == ListenerStatus::pending) ++pending;
    if (l.Status == ListenerStatus::pending || l.Status == ListenerStatus::approved) shown.push_back(&l);
  });
  std::size_t keep = std::min(shown.size(), audience::kDjRows);
  std::partial_sort(shown.begin(), shown.begin() + long(keep), shown.end(), rowBefore);
  bool flowing = audioFlowingLocked(s);
  Json list = Json::array();
  for (std::size_t i = 0; i < keep; ++i) list.push_back(rowOf(*shown[i], flowing));
  out["list"] = std::move(list);
  out["total"] = shown.size();
  out["pending"] = pending;
}

// Changes with every invitation made, used or revoked, and with the
// invitation-only switch: consoles reload their list when it does. The
// caller holds mu.
std::string invRevLocked(const Server& s) {
  if (!s.cfg) return "0";
  std::string all = s.cfg->InviteOnly ? "1" : "0";
  for (const auto& [code, inv] : s.cfg->Invites) all += code + ":" + std::to_string(inv.Used) + ";";
  return std::to_string(std::hash<std::string>{}(all));
}

bool receivingLocked(Server& s) {
  SysTime at = s.relay.lastConsoleChunkAt();
  return at != SysTime{} && s.clock.now() - at < s.timing.receivingWithin;
}

Task<Json> dj(ActionCtx& c) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  s.broadcastState.sourceSeen();
  Json out = statusLocked(s);
  addListLocked(s, out);
  out["maxSetting"] = s.cfg ? s.cfg->MaxListeners : 0;
  out["receiving"] = receivingLocked(s);
  out["lan"] = s.lanAddrs;
  out["port"] = s.port;
  out["tls"] = s.tls;
  out["adjCap"] = true;
  // Every console reloads the AutoDJ list at its next poll after an edit
  // made elsewhere.
  out["adjRev"] = s.autodj.revision();
  out["invRev"] = invRevLocked(s);
  djFiguresLocked(s, out);
  out["icecast"] = s.cast.rows(s.cfg.get());
  out["rec"] = s.recordings.pollInfo();
  co_return out;
}

}  // namespace

void registerDjAction(ActionTable& t) { t["dj"] = dj; }

}  // namespace tvl
