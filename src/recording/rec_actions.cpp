/*
 * Answers the console's requests to list, edit and delete recordings and to hand one to the
 * AutoDJ. Each action checks the session first, then finds its entry by id under rec.mu, and the
 * changing ones save the index before they let go of the lock. Slow work such as rewriting a tag
 * or reading a whole file happens after the lock is released, on copies taken under it. Editing
 * and deleting answer with the fresh list, so the page needs no second request.
 */
#include "recording/rec_actions.h"

#include <unistd.h>

#include <cerrno>

#include "autodj/autodj.h"
#include "core/files.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "recording/rec_state.h"
#include "recording/recording.h"

namespace tvl {
namespace {

constexpr std::size_t kTitleLen = 120;
constexpr std::size_t kDescLen = 2000;

ApiErr errNone() { return ApiErr(404, "This recording no longer exists.", "rec_none"); }
ApiErr errBusy() { return ApiErr(409, "This show is still being recorded.", "rec_busy"); }

// The key goes out beside the entry so that the page can build a playing address; the caller must
// hold rec.mu, as it passes references into the shared state.
Json entryJson(const RecEntry& e, const std::string& key) {
  const RecReport& r = e.Report;
  return {{"id", e.Id},
          {"title", e.Title},
          {"desc", e.Desc},
          {"start", e.Start},
          {"dur", e.Dur},
          {"size", e.Size},
          {"published", e.Pub},
          {"open", e.Open},
          {"chapters", e.Chapters.size()},
          {"key", key},
          {"report", recReportJson(r)}};
}

// The list, newest first, with the setting and the disk figures.
Json listing(RecInside& s) {
  // These defaults hold while the station is not configured, and the limit's default also when the
  // configured one is 0 or less.
  bool on = true;
  std::int64_t limitGb = kRecDefaultLimitGb;
  if (const RecStationFacts f = s.parent.facts(); f.configured) {
    on = !f.recordOff;
    if (f.recordLimitGb > 0) limitGb = f.recordLimitGb;
  }
  Json out = {{"ok", true}, {"on", on}, {"limitGb", limitGb}, {"rec", recPollInfo(s)}};
  Json list = Json::array();
  std::int64_t used = 0;
  FreeSpaceFn freeSpace;
  {
    std::lock_guard lk(s.rec.mu);
    for (auto it = s.rec.list.rbegin(); it != s.rec.list.rend(); ++it) {
      list.push_back(entryJson(*it, s.rec.playKeys[it->Id]));
      used += it->Size;
    }
    out["closing"] = s.rec.closing;
    // Only the function is copied under the lock; it is called below, after the release, so a slow
    // disk does not hold up the recorder.
    freeSpace = s.rec.freeSpace;
  }
  out["recs"] = std::move(list);
  out["used"] = used;
  out["free"] = freeSpace(s.dataDir);
  return out;
}

// Takes c.mu and gives it back before the action takes rec.mu, so the two are not held together
// here.
void requireSession(ActionCtx& c) {
  std::lock_guard lk(c.mu);
  requireSessionLocked(c);
}

std::string stationName(RecInside& s) {
  const RecStationFacts f = s.parent.facts();
  return f.configured ? f.station : "Tavrilo";
}

Task<Json> recs(RecInside& s, ActionCtx& c) {
  requireSession(c);
  co_return listing(s);
}

// Changes just the fields the request carries. The index is saved first and the tag in the file
// after it, and the tag only when title or description really differ, so publishing alone leaves
// the audio file untouched.
Task<Json> recedit(RecInside& s, ActionCtx& c) {
  requireSession(c);
  std::string id = c.p.str("id");
  std::string station = stationName(s);
  RecEntry copy;
  bool tagChanged = false, ok = true;
  {
    std::lock_guard lk(s.rec.mu);
    RecEntry* e = nullptr;
    for (RecEntry& x : s.rec.list)
      if (x.Id == id) e = &x;
    if (!e) throw errNone();
    RecEntry was = *e;
    if (auto t = c.p.text("title")) {
      e->Title = cleanText(*t, kTitleLen);
      // Tells the end of the show to keep this name instead of the programme's title.
      if (e->Open) s.rec.curRenamed = true;
    }
    if (auto d = c.p.text("desc")) e->Desc = cleanText(*d, kDescLen);
    // An open recording cannot be published: the request is not refused, but the flag ends up
    // false.
    if (auto p = c.p.boolean("published")) e->Pub = *p && !e->Open;
    tagChanged = e->Title != was.Title || e->Desc != was.Desc;
    if (!recSaveLocked(s)) {
      *e = was;  // memory stays as the file has it
      ok = false;
    }
    // Taken under the lock, because e points into the list and may dangle once another request
    // changes it.
    copy = *e;
  }
  if (!ok) throw errDataWrite();
  // The tag of an open recording is written at its end, with these values.
  if (tagChanged && !copy.Open && !recRewriteTag(s, copy, station)) throw errDataWrite();
  co_return listing(s);
}

Task<Json> recdel(RecInside& s, ActionCtx& c) {
  requireSession(c);
  std::string id = c.p.str("id");
  bool ok = true;
  {
    std::lock_guard lk(s.rec.mu);
    auto it = std::find_if(s.rec.list.begin(), s.rec.list.end(), [&](const RecEntry& e) { return e.Id == id; });
    if (it == s.rec.list.end()) throw errNone();
    if (it->Open) throw errBusy();
    std::string path = recDir(s.dataDir) + "/" + it->File;
    // A file that is already missing counts as deleted, so its entry can still be removed. With
    // another error the entry stays, and the user can try again.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw errDataWrite();
    RecEntry gone = *it;
    s.rec.list.erase(it);
    // Without its key, an old playing address has nothing left to match.
    s.rec.playKeys.erase(id);
    // The file is gone either way; an index that kept it is mended at start-up.
    ok = recSaveLocked(s);
  }
  if (!ok) throw errDataWrite();
  co_return listing(s);
}

struct ReadJob {
  std::string path, data;
  bool ok = false;
};

Task<Json> recadj(RecInside& s, ActionCtx& c) {
  requireSession(c);
  std::string id = c.p.str("id");
  // Shared with the worker's function, so path and buffer live until both sides are done with
  // them.
  auto job = std::make_shared<ReadJob>();
  std::string name;
  {
    std::lock_guard lk(s.rec.mu);
    const RecEntry* e = nullptr;
    for (const RecEntry& x : s.rec.list)
      if (x.Id == id) e = &x;
    if (!e) throw errNone();
    if (e->Open) throw errBusy();
    // Checked against the size in the index, before any of the file is read into memory.
    if (e->Size > std::int64_t(kAdjMaxBytes))
      throw ApiErr(413, "The file is too large.", "adj_big", {{"mb", kAdjMaxMB}});
    job->path = recDir(s.dataDir) + "/" + e->File;
    name = e->Title;
  }
  std::function<void()> work = [job] { job->ok = readWholeFile(job->path, job->data); };
  co_await runOnWorkerPool(std::move(work));
  if (!job->ok) throw errNone();
  if (name.empty()) name = "Show";
  Json adj = co_await s.autodj.addFile(job->data, name);
  co_return Json{{"ok", true}, {"adj", adj}};
}

}  // namespace

void registerRecordingActions(ActionTable& t, Recordings& r) {
  // The handlers keep a reference to this state, so the Recordings object must outlive the table.
  RecInside& s = r.in_;
  t["recs"] = [&s](ActionCtx& c) { return recs(s, c); };
  t["recedit"] = [&s](ActionCtx& c) { return recedit(s, c); };
  t["recdel"] = [&s](ActionCtx& c) { return recdel(s, c); };
  t["recadj"] = [&s](ActionCtx& c) { return recadj(s, c); };
}

}  // namespace tvl
