// The actions "adj" (switch, remove, reorder) and "adjlist".
#include <unistd.h>

#include "autodj/adj_edit.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "core/actions.h"
#include "autodj/adj_state.h"

namespace tvl {
namespace {

void requireSession(ActionCtx& c) {
  std::lock_guard lk(c.mu);
  requireSessionLocked(c);
}

// Works on a copy and stores it only when the whole request is accepted.
std::vector<adjTrack> edit(AdjInside& s, const AdjEdit& e) {
  AdjState& a = s.adj;
  std::lock_guard lk(a.mu);
  AdjLibrary lib{a.On, a.Tracks, a.CurID, a.pos};
  std::vector<adjTrack> gone = adjApply(lib, e);
  AdjLibrary before{a.On, std::move(a.Tracks), a.CurID, a.pos};
  a.On = lib.On;
  a.Tracks = std::move(lib.Tracks);
  a.CurID = lib.CurID;
  a.pos = lib.pos;
  if (!adjSaveLocked(s)) {
    // The library stays what its file says; no track file goes.
    a.On = before.On;
    a.Tracks = std::move(before.Tracks);
    a.CurID = before.CurID;
    a.pos = before.pos;
    throw errDataWrite();
  }
  return gone;
}

Task<Json> adj(AdjInside& s, ActionCtx& c) {
  requireSession(c);
  std::vector<adjTrack> gone = edit(s, adjEditFrom(c.p));
  for (const adjTrack& t : gone)
    if (adjSafeFileName(t.File)) ::unlink((adjMusicDir(s.dataDir) + "/" + t.File).c_str());
  adjPoke(s);
  co_return adjPublic(s);
}

Task<Json> adjlist(AdjInside& s, ActionCtx& c) {
  requireSession(c);
  co_return adjPublic(s);
}

}  // namespace

void registerAutoDjActions(ActionTable& t, AutoDj& a) {
  AdjInside& s = a.in_;
  // A library change shows in every page's status; the reply does not wait.
  t["adj"] = ActionEntry([&s](ActionCtx& c) { return adj(s, c); }, {.pushStatusAfter = true});
  t["adjlist"] = [&s](ActionCtx& c) { return adjlist(s, c); };
}

}  // namespace tvl
