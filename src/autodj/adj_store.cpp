/*
 * Turns the library into JSON text and back, and derives the names and paths that go with its
 * tracks. Optional facts are written only when known, and a missing or mistyped one reads back as
 * unset, so older files still load and the background measuring can find what is lacking. Playout
 * position and on-air fields are not written. Nothing here locks, so a shared state needs its lock
 * held by the caller.
 */
#include "autodj/adj_store.h"

#include <nlohmann/json.hpp>

namespace tvl {

using OJson = nlohmann::ordered_json;

std::string adjEncode(const AdjState& a) {
  OJson tracks = OJson::array();
  for (const adjTrack& t : a.Tracks) {
    OJson o;
    o["id"] = t.ID;
    o["f"] = t.File;
    o["n"] = t.Name;
    o["d"] = t.Dur;
    if (t.Sound) {
      o["s"] = t.Sound->start;
      o["e"] = t.Sound->end;
    }
    if (t.Tags) {
      o["t"] = t.Tags->title;
      o["a"] = t.Tags->artist;
    }
    if (t.Fmt) o["fmt"] = true;
    if (!t.Hash.empty()) o["h"] = t.Hash;
    tracks.push_back(std::move(o));
  }
  OJson o;
  o["on"] = a.On;
  o["tracks"] = std::move(tracks);
  o["cur"] = a.CurID;
  // Tags and names may hold invalid UTF-8; replacing the bad bytes keeps dump from throwing.
  return o.dump(2, ' ', false, OJson::error_handler_t::replace);
}

namespace {
std::string textOf(const nlohmann::json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

bool adjDecode(const std::string& text, AdjState& a) {
  // Parsing without exceptions: broken text comes back as discarded, and the state is left
  // untouched.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  a.On = j.contains("on") && j["on"].is_boolean() && j["on"].get<bool>();
  a.CurID = textOf(j, "cur");
  a.Tracks.clear();
  if (j.contains("tracks") && j["tracks"].is_array()) {
    for (const auto& t : j["tracks"]) {
      if (!t.is_object()) continue;
      adjTrack tr{textOf(t, "id"), textOf(t, "f"), textOf(t, "n"), 0, std::nullopt, std::nullopt, false, ""};
      if (t.contains("d") && t["d"].is_number()) tr.Dur = t["d"].get<double>();
      auto s = t.find("s"), e = t.find("e");
      // Both bounds are needed; half a pair counts as not measured.
      if (s != t.end() && e != t.end() && s->is_number() && e->is_number())
        tr.Sound = AdjSound{s->get<double>(), e->get<double>()};
      auto ti = t.find("t"), ar = t.find("a");
      if (ti != t.end() && ar != t.end() && ti->is_string() && ar->is_string())
        tr.Tags = AdjTags{ti->get<std::string>(), ar->get<std::string>()};
      tr.Fmt = t.contains("fmt") && t["fmt"].is_boolean() && t["fmt"].get<bool>();
      tr.Hash = textOf(t, "h");
      // Tracks are found by id, so an entry without one is dropped.
      if (tr.ID.empty()) continue;
      a.Tracks.push_back(std::move(tr));
    }
  }
  return true;
}

std::string adjShownName(const adjTrack& t) {
  if (!t.Tags || (t.Tags->title.empty() && t.Tags->artist.empty())) return t.Name;
  const std::string& title = t.Tags->title.empty() ? t.Name : t.Tags->title;
  // Artist "A" with no title and the stored name "song" gives "A - song".
  return t.Tags->artist.empty() ? title : t.Tags->artist + " - " + title;
}

// The id "a-b_c" becomes "axbyc.mp3".
std::string adjFileName(const std::string& id) {
  std::string f = id;
  for (char& c : f) {
    if (c == '-') c = 'x';
    else if (c == '_') c = 'y';
  }
  return f + ".mp3";
}

// Checked before a name is joined to the music folder, so that the path cannot lead out of it or
// be cut short at a null byte.
bool adjSafeFileName(const std::string& f) {
  return !f.empty() && f != "." && f != ".." && f.find('/') == std::string::npos &&
         f.find('\\') == std::string::npos && f.find('\0') == std::string::npos;
}

std::string adjMusicDir(const std::string& dataDir) { return dataDir + "/music"; }
std::string adjStatePath(const std::string& dataDir) { return dataDir + "/autodj.json"; }

}  // namespace tvl
