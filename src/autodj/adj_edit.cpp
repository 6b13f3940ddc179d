/*
 * Request parameters become an AdjEdit, which is then applied to a library in fixed steps.
 * Removing the current track moves CurID on, reordering leaves it alone, and switching on from off
 * sets it to the top.
 */
#include "autodj/adj_edit.h"

#include <set>

#include "core/api_error.h"

namespace tvl {

AdjEdit adjEditFrom(const Params& p) {
  AdjEdit e;
  e.remove = p.str("remove");
  // An "order" that is not an array counts as absent.
  if (p.has("order") && p.obj["order"].is_array()) e.order = p.obj["order"];
  e.on = p.boolean("on");
  return e;
}

namespace {

std::vector<adjTrack> removeTrack(AdjLibrary& lib, const std::string& id) {
  std::vector<adjTrack> kept, gone;
  std::size_t n = lib.Tracks.size();
  for (std::size_t i = 0; i < n; ++i) {
    const adjTrack& t = lib.Tracks[i];
    if (t.ID != id) {
      kept.push_back(t);
      continue;
    }
    gone.push_back(t);
    // With A, B, C and C current, removing C gives (2 + 1) % 3 = 0, so A is next. A sole track has
    // no successor; adjApply clears CurID then.
    if (t.ID == lib.CurID && n > 1) {
      // The track that followed it plays next (the first after the last).
      lib.CurID = lib.Tracks[(i + 1) % n].ID;
      lib.pos = 0;
    }
  }
  lib.Tracks = std::move(kept);
  return gone;
}

void reorder(AdjLibrary& lib, const Json& order) {
  std::vector<adjTrack> out;
  std::set<std::string> taken;
  for (const Json& v : order) {
    if (!v.is_string()) continue;
    const std::string& id = v.get_ref<const std::string&>();
    // A repeated id would otherwise put its track in the list twice.
    if (taken.count(id)) continue;
    for (const adjTrack& t : lib.Tracks)
      if (t.ID == id) {
        out.push_back(t);
        taken.insert(id);
        break;
      }
  }
  // Tracks that the order does not name keep their old sequence at the end: A, B, C with order [C]
  // gives C, A, B.
  for (const adjTrack& t : lib.Tracks)
    if (!taken.count(t.ID)) out.push_back(t);
  lib.Tracks = std::move(out);
}

}  // namespace

std::vector<adjTrack> adjApply(AdjLibrary& lib, const AdjEdit& e) {
  std::vector<adjTrack> gone;
  if (!e.remove.empty()) gone = removeTrack(lib, e.remove);
  if (e.order) reorder(lib, *e.order);
  if (e.on) {
    // Tested after the removal, so removing the last track while switching on is refused.
    if (*e.on && lib.Tracks.empty()) throw ApiErr(400, "Add music first.", "adj_none");
    if (*e.on && !lib.On) {
      // Switching on always starts from the top of the list.
      lib.CurID = lib.Tracks.front().ID;
      lib.pos = 0;
    }
    lib.On = *e.on;
  }
  if (lib.Tracks.empty()) {
    lib.On = false;
    lib.CurID.clear();
    lib.pos = 0;
  }
  return gone;
}

}  // namespace tvl
