// One recorded show as the index "recordings.json" keeps it, and the index's
// file form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tvl {

// What was on the air from a moment of the show on ("t": milliseconds from
// its start, "n": the track).
struct RecChapter {
  std::int64_t AtMs = 0;
  std::string Name;
  bool operator==(const RecChapter&) const = default;
};

// The show report. Listener figures come from the count at every chunk on
// the air; the curve keeps one point (the highest count) per step, a
// second at first, doubled whenever the curve would pass 360 points.
struct RecReport {
  double Dur = 0;                 // "dur": seconds on the air
  std::int64_t Peak = 0;          // "peak"
  double Avg = 0;                 // "avg": time-weighted mean
  double ListenerMin = 0;         // "lmin": listener-minutes
  std::int64_t Chat = 0;          // "chat": messages during the show
  std::int64_t Invites = 0;       // "inv": joins through invitations
  std::int64_t StepS = 1;         // "step": seconds per curve point
  std::vector<std::int64_t> Curve;  // "curve"
  bool operator==(const RecReport&) const = default;
};

struct RecEntry {
  std::string Id;          // "id": 8 characters, URL-safe
  std::string File;        // "f": file name inside "recordings"
  std::string Title;       // "title"
  std::string Desc;        // "desc"
  std::int64_t Start = 0;  // "start": Unix seconds
  double Dur = 0;          // "dur": seconds of audio, from the file's frames
  std::int64_t Size = 0;   // "size": bytes of the file
  bool Pub = false;        // "pub": in the podcast feed, downloadable by all
  bool Open = false;       // "open": still being written (or the station died)
  RecReport Report;        // "report"
  std::vector<RecChapter> Chapters;  // "chapters"
  bool operator==(const RecEntry&) const = default;
};

// The report as the actions send it: "dur", "peak", "avg", "lmin", "chat",
// "inv", "step", "curve".
nlohmann::json recReportJson(const RecReport& r);

// "recordings.json": {"recs":[...]} with two-space indents.
std::string recEncode(const std::vector<RecEntry>& list);
// False when the text is no JSON object; entries of a wrong shape are left out.
bool recDecode(const std::string& text, std::vector<RecEntry>& out);

// The file name of a recording: its id with "-" as "x" and "_" as "y".
std::string recFileName(const std::string& id);
// A stored name is used only when it names a plain file in the folder.
bool recSafeFileName(const std::string& f);
// An id as recordings have them (8 URL-safe characters).
bool recValidId(const std::string& id);

}  // namespace tvl
