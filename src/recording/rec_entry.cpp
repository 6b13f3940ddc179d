/*
 * Converts the recordings' index between its entries in memory and its JSON text, and holds the
 * rules for ids and file names. Writing is strict and in a fixed key order; reading is lenient, so
 * a missing or mistyped field keeps its default instead of spoiling the index. recDecode ends by
 * applying the id and name rules, since the stored name is later joined to the folder's path.
 */
#include "recording/rec_entry.h"

#include <nlohmann/json.hpp>

namespace tvl {
namespace {
using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// Reads one field if it is there and of the right kind, else leaves out as it was. The contains
// check must come first: on a const object, operator[] with an unknown key is undefined behaviour.
template <class T>
void take(const Json& o, const char* k, T& out) {
  if (!o.contains(k)) return;
  const Json& v = o[k];
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) out = v.get<bool>();
  } else {
    if (v.is_number()) out = v.get<T>();
  }
}

// The ordered form for the file, so that its keys keep this order. recReportJson has the same keys
// for the actions, and a new field belongs in both and in reportOf.
OJson reportJson(const RecReport& r) {
  OJson o;
  o["dur"] = r.Dur;
  o["peak"] = r.Peak;
  o["avg"] = r.Avg;
  o["lmin"] = r.ListenerMin;
  o["chat"] = r.Chat;
  o["inv"] = r.Invites;
  o["step"] = r.StepS;
  o["curve"] = r.Curve;
  return o;
}

RecReport reportOf(const Json& o) {
  RecReport r;
  if (!o.is_object()) return r;
  take(o, "dur", r.Dur);
  take(o, "peak", r.Peak);
  take(o, "avg", r.Avg);
  take(o, "lmin", r.ListenerMin);
  take(o, "chat", r.Chat);
  take(o, "inv", r.Invites);
  take(o, "step", r.StepS);
  // A step is at least one second, so a stored 0 or negative value cannot give a curve without
  // width.
  if (r.StepS < 1) r.StepS = 1;
  if (o.contains("curve") && o["curve"].is_array())
    for (const Json& v : o["curve"])
      if (v.is_number()) r.Curve.push_back(v.get<std::int64_t>());
  return r;
}
}  // namespace

nlohmann::json recReportJson(const RecReport& r) {
  return {{"dur", r.Dur}, {"peak", r.Peak}, {"avg", r.Avg}, {"lmin", r.ListenerMin}, {"chat", r.Chat},
          {"inv", r.Invites}, {"step", r.StepS}, {"curve", r.Curve}};
}

std::string recEncode(const std::vector<RecEntry>& list) {
  OJson arr = OJson::array();
  for (const RecEntry& e : list) {
    OJson o;
    o["id"] = e.Id;
    o["f"] = e.File;
    o["title"] = e.Title;
    o["desc"] = e.Desc;
    o["start"] = e.Start;
    o["dur"] = e.Dur;
    o["size"] = e.Size;
    o["pub"] = e.Pub;
    o["open"] = e.Open;
    o["report"] = reportJson(e.Report);
    OJson ch = OJson::array();
    for (const RecChapter& c : e.Chapters) ch.push_back(OJson{{"t", c.AtMs}, {"n", c.Name}});
    o["chapters"] = std::move(ch);
    arr.push_back(std::move(o));
  }
  OJson root;
  root["recs"] = std::move(arr);
  // Text that is not valid UTF-8 gets replacement characters; without this handler dump would
  // throw and the index could not be saved.
  return root.dump(2, ' ', false, OJson::error_handler_t::replace);
}

// On false, out is left as it was. An object without a "recs" array is valid and gives an empty
// list.
bool recDecode(const std::string& text, std::vector<RecEntry>& out) {
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return false;
  out.clear();
  if (!root.contains("recs") || !root["recs"].is_array()) return true;
  for (const Json& o : root["recs"]) {
    if (!o.is_object()) continue;
    RecEntry e;
    take(o, "id", e.Id);
    take(o, "f", e.File);
    take(o, "title", e.Title);
    take(o, "desc", e.Desc);
    take(o, "start", e.Start);
    take(o, "dur", e.Dur);
    take(o, "size", e.Size);
    take(o, "pub", e.Pub);
    take(o, "open", e.Open);
    if (o.contains("report")) e.Report = reportOf(o["report"]);
    if (o.contains("chapters") && o["chapters"].is_array())
      for (const Json& c : o["chapters"]) {
        if (!c.is_object()) continue;
        RecChapter ch;
        take(c, "t", ch.AtMs);
        take(c, "n", ch.Name);
        e.Chapters.push_back(std::move(ch));
      }
    // One bad entry is skipped and the rest still load.
    if (!recValidId(e.Id) || !recSafeFileName(e.File)) continue;
    out.push_back(std::move(e));
  }
  return true;
}

// The id "aB-_12cd" gives "aBxy12cd.mp3".
std::string recFileName(const std::string& id) {
  std::string f = id;
  for (char& c : f) {
    if (c == '-') c = 'x';
    else if (c == '_') c = 'y';
  }
  return f + ".mp3";
}

// With no slash allowed and no leading dot, the name cannot lead out of the folder. The ending is
// case-sensitive, so "a.MP3" is refused.
bool recSafeFileName(const std::string& f) {
  if (f.empty() || f.size() > 64 || f[0] == '.') return false;
  for (char c : f)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return f.ends_with(".mp3");
}

bool recValidId(const std::string& id) {
  if (id.size() != 8) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace tvl
