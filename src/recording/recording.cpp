/*
 * Runs the life of a recording: start creates the file with a first tag, enters it in the index
 * and taps the relay; stop and end take the show off again and close it. Both go through
 * takeCurrent, which moves the recorder into a Closing, then takeFigures for the totals and
 * closeFile for the final tag and the entry. The index and the current show are shared under
 * rec.mu, while slow file work is done outside it, apart from saving the index. load mends the
 * index against the folder at start-up.
 */
#include "recording/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/files.h"
#include "core/ids.h"
#include "core/worker_pool.h"
#include "recording/id3_tag.h"
#include "recording/rec_file.h"
#include "recording/rec_state.h"
#include "relay/relay.h"

namespace tvl {
namespace {

std::int64_t limitBytesOf(const RecStationFacts& f) {
  // Before set-up, or with a limit of zero or less, the default holds: 10 GB gives 10 * 1024^3 =
  // 10737418240 bytes.
  std::int64_t gb = f.configured && f.recordLimitGb > 0 ? f.recordLimitGb : kRecDefaultLimitGb;
  return gb * 1024 * 1024 * 1024;
}

std::int64_t usedBytesLocked(const RecState& r) {
  std::int64_t n = 0;
  for (const RecEntry& e : r.list) n += e.Size;
  return n;
}

// The pointer goes into the list itself, so it holds only while rec.mu is held and the list is not
// changed. Null means the entry is gone, which callers must expect.
RecEntry* findLocked(RecState& r, const std::string& id) {
  for (RecEntry& e : r.list)
    if (e.Id == id) return &e;
  return nullptr;
}

bool writeAll(int fd, const std::string& data, off_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Writes at a fixed place and leaves the file offset alone. After a short write the next round
    // goes on at at + done.
    ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done, at + off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += std::size_t(w);
  }
  return true;
}

RecTagInfo tagInfoOf(const RecEntry& e, const std::string& station) {
  return RecTagInfo{e.Title, station, e.Desc, e.Start, std::int64_t(e.Dur * 1000), e.Chapters};
}

// A file whose index entry was lost (the index could not be written): its
// start is the file's modification time less its length.
RecEntry entryForStray(const std::string& dir, const std::string& file, const RecFileFacts& f) {
  RecEntry e;
  // The last four characters are taken as the extension.
  std::string stem = file.substr(0, file.size() - 4);
  e.Id = stem;
  for (char& c : e.Id) {
    if (c == 'x') c = '-';
    else if (c == 'y') c = '_';
  }
  // Ids made of x and y cannot be told from - and _; the stem itself is a
  // valid id, so it is kept when its file name would differ.
  if (recFileName(e.Id) != file) e.Id = stem;
  e.File = file;
  struct stat st {};
  std::int64_t mtime = ::stat((dir + "/" + file).c_str(), &st) == 0 ? std::int64_t(st.st_mtime) : 0;
  // A file last changed at 10000 with a length of 600.7 s gets the start 9400, as the fraction is
  // cut off.
  e.Start = mtime - std::int64_t(f.seconds);
  e.Dur = f.seconds;
  e.Size = f.size;
  e.Report.Dur = f.seconds;
  return e;
}

// A show's end: the recorder's last chunks written and its figures taken
// (quick), then the file closed (its length read from its frames, the final
// tag in place, the entry filled in), both on the worker pool.
struct Closing {
  // Moved out of the shared state; a poll under way may hold a second copy for a moment, and the
  // file closes with the last one.
  std::shared_ptr<Recorder> rec;
  std::string id, path, station;
  RecEntry entry;  // as it was at the start, with the chapters
  std::int64_t chat = 0, invites = 0;
  Recorder::Result result;
  RecFileFacts facts;
};

Task<void> takeFigures(std::shared_ptr<Closing> c) {
  // finish waits for the recorder's thread, which may still be writing, so it must not run on the
  // executor. The captured pointer keeps the Closing alive meanwhile.
  std::function<void()> work = [c] { c->result = c->rec->finish(); };
  co_await runOnWorkerPool(std::move(work));
  // Set after finish, because its result replaces the whole report.
  c->result.report.Chat = c->chat;
  c->result.report.Invites = c->invites;
}

Task<void> closeFile(RecInside* sp, std::shared_ptr<Closing> c) {
  RecInside& s = *sp;
  std::function<void()> work = [c] {
    ::fsync(c->rec->fd());
    // The audio has been synced by now. The length must be known before the tag is built, as the
    // tag carries it; the new tag then goes over the first one at offset 0.
    c->facts = recFileFacts(c->path);
    c->entry.Dur = c->facts.seconds;
    writeAll(c->rec->fd(), recId3Tag(tagInfoOf(c->entry, c->station)), 0);
    ::fsync(c->rec->fd());
    c->rec.reset();  // closes the file
  };
  try {
    // A failure is swallowed so that the steps below still run: otherwise closing would stay
    // raised and the entry open.
    co_await runOnWorkerPool(std::move(work));
  } catch (const std::exception&) {
  }
  std::lock_guard lk(s.rec.mu);
  --s.rec.closing;
  // The entry may have gone from the index while the file was being closed; then there is nothing
  // to fill in. The title is left as the index has it.
  if (RecEntry* e = findLocked(s.rec, c->id)) {
    e->Open = false;
    e->Dur = c->facts.seconds;
    // If the frames could not be read, the recorder's own byte count stands in.
    e->Size = c->facts.ok ? c->facts.size : c->result.bytes;
    e->Chapters = c->entry.Chapters;
    e->Report = c->result.report;
    recSaveLocked(s);
  }
}

Task<void> closeRecording(RecInside* sp, std::shared_ptr<Closing> c) {
  try {
    // Without figures the file must still be closed, so closeFile follows either way.
    co_await takeFigures(c);
  } catch (const std::exception&) {
  }
  co_await closeFile(sp, c);
}

// Takes the show being recorded off the relay; none when nothing is recorded.
std::shared_ptr<Closing> takeCurrent(RecInside& s) {
  // The tap goes first: the relay holds a bare pointer to the recorder, which must not outlive the
  // move below.
  s.relay.setAirTap(nullptr);
  // Read before rec.mu is taken: facts takes the station lock, and rec.mu comes after that one in
  // the lock order.
  const RecStationFacts f = s.parent.facts();
  const std::int64_t chat = f.chatSeq, invites = f.invitesUsed;
  const std::string station = f.station, title = s.broadcast.title();
  auto c = std::make_shared<Closing>();
  {
    std::lock_guard lk(s.rec.mu);
    if (!s.rec.cur) return nullptr;
    // Leaves cur null, so of two calls to stop or end only one closes the show and the other gets
    // null.
    c->rec = std::move(s.rec.cur);
    c->id = s.rec.curId;
    s.rec.curId.clear();
    if (RecEntry* e = findLocked(s.rec, c->id)) {
      // The programme title is often typed once the show is on: the show
      // takes the one it ends with.
      if (!s.rec.curRenamed && !title.empty()) e->Title = title;
      c->entry = *e;
    }
    // The station's counters run on across shows: 120 at the start and 150 now make 30. A counter
    // that went back gives 0.
    c->chat = std::max<std::int64_t>(0, chat - s.rec.chatAtStart);
    c->invites = std::max<std::int64_t>(0, invites - s.rec.invitesAtStart);
    std::string why = c->rec->stopReason();
    // Kept here because the recorder, which knew the reason, is no longer there for the poll to
    // ask.
    if (!why.empty()) s.rec.stopped = why;
    ++s.rec.closing;
  }
  c->path = recDir(s.dataDir) + "/" + c->entry.File;
  c->station = station;
  return c;
}

}  // namespace

std::string recDir(const std::string& dataDir) { return dataDir + "/recordings"; }
std::string recIndexPath(const std::string& dataDir) { return dataDir + "/recordings.json"; }

bool recSaveLocked(RecInside& s) {
  return replaceFileAtomically(recIndexPath(s.dataDir), recEncode(s.rec.list), 0644);
}

bool recRewriteTag(RecInside& s, const RecEntry& e, const std::string& station) {
  // Neither created nor truncated: a missing file fails here, and the audio behind the tag stays.
  int fd = ::open((recDir(s.dataDir) + "/" + e.File).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, recId3Tag(tagInfoOf(e, station)), 0) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

Recordings::Recordings(RecordingsSetup u)
    : in_{u.ex, u.clock, std::move(u.dataDir), u.tasks, u.relay, u.broadcast, u.autodj, u.parent, {}} {}

void Recordings::setFreeSpace(FreeSpaceFn freeSpace) {
  std::lock_guard lk(in_.rec.mu);
  in_.rec.freeSpace = std::move(freeSpace);
}

void Recordings::load() {
  RecInside& s = in_;
  std::string dir = recDir(s.dataDir);
  std::vector<RecEntry> list;
  std::string text;
  bool changed = false;
  // An index that cannot be decoded is written anew below; files it no longer names come back as
  // strays.
  if (readWholeFile(recIndexPath(s.dataDir), text) && !recDecode(text, list)) changed = true;
  std::vector<RecEntry> kept;
  for (RecEntry& e : list) {
    std::string path = dir + "/" + e.File;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      changed = true;  // the file is gone
      continue;
    }
    if (e.Open || e.Size != std::int64_t(st.st_size)) {
      // Killed mid-show: the file holds every chunk written, behind a whole
      // tag, so it plays; its length comes from its frames.
      RecFileFacts f = recFileFacts(path);
      e.Dur = f.seconds;
      e.Size = f.size;
      // Only ever raised: a longer duration already in the report is kept.
      if (e.Report.Dur < f.seconds) e.Report.Dur = f.seconds;
      e.Open = false;
      changed = true;
    }
    kept.push_back(std::move(e));
  }
  std::error_code ec;
  // With the error code, a folder that does not exist yet simply gives no files.
  for (const auto& de : std::filesystem::directory_iterator(dir, ec)) {
    std::string file = de.path().filename().string();
    if (!de.is_regular_file(ec) || !recSafeFileName(file)) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const RecEntry& e) { return e.File == file; })) continue;
    RecFileFacts f = recFileFacts(dir + "/" + file);
    RecEntry e = entryForStray(dir, file, f);
    if (!f.ok || !recValidId(e.Id)) continue;
    // Two files could lead to the same id; the first one keeps it, since entries are looked up by
    // id.
    if (std::any_of(kept.begin(), kept.end(), [&](const RecEntry& k) { return k.Id == e.Id; })) continue;
    kept.push_back(std::move(e));
    changed = true;
  }
  // Oldest first, the order that start keeps by adding new shows at the end.
  std::sort(kept.begin(), kept.end(), [](const RecEntry& a, const RecEntry& b) { return a.Start < b.Start; });
  std::lock_guard lk(s.rec.mu);
  s.rec.list = std::move(kept);
  // The keys are not part of the saved list, so each load hands out new ones.
  for (const RecEntry& e : s.rec.list) s.rec.playKeys[e.Id] = rid(18);
  if (changed) recSaveLocked(s);
}

void Recordings::start() {
  RecInside& s = in_;
  const RecStationFacts f = s.parent.facts();
  const bool off = !f.configured || f.recordOff;
  const std::int64_t limit = f.configured ? limitBytesOf(f) : 0;
  const std::int64_t chat = f.chatSeq, invites = f.invitesUsed;
  const std::string station = f.station, title = s.broadcast.title();
  FreeSpaceFn freeSpace;
  std::int64_t used = 0;
  {
    std::lock_guard lk(s.rec.mu);
    // Cleared even when nothing will be recorded, so the last show's reason does not linger.
    s.rec.stopped.clear();
    if (off || s.rec.cur) return;
    freeSpace = s.rec.freeSpace;
    used = usedBytesLocked(s.rec);
  }
  std::string dir = recDir(s.dataDir);
  std::string why;
  ::mkdir(dir.c_str(), 0750);
  std::int64_t free = freeSpace(s.dataDir);
  // The tag alone must already fit above the free-space floor; a negative figure is unknown and
  // passes.
  if (free >= 0 && free - std::int64_t(kRecTagBytes) < kRecFreeFloor) why = "space";
  else if (used + std::int64_t(kRecTagBytes) > limit) why = "limit";
  RecEntry e;
  e.Id = rid(6);
  e.File = recFileName(e.Id);
  e.Title = title;
  e.Start = s.clock.unixNow();
  e.Open = true;
  int fd = -1;
  if (why.empty()) {
    // O_EXCL makes a name already in use fail instead of overwriting an earlier recording.
    fd = ::open((dir + "/" + e.File).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // pwrite leaves the offset alone: the audio goes after the tag.
    if (fd < 0 || !writeAll(fd, recId3Tag(tagInfoOf(e, station)), 0) ||
        ::lseek(fd, off_t(kRecTagBytes), SEEK_SET) < 0)
      why = "write";
  }
  if (!why.empty()) {
    // With no descriptor nothing is removed: the name may belong to a file that was there before.
    if (fd >= 0) {
      ::close(fd);
      ::unlink((dir + "/" + e.File).c_str());
    }
    std::lock_guard lk(s.rec.mu);
    s.rec.stopped = why;
    return;
  }
  // From here on the recorder owns fd and closes it.
  auto rec = std::make_shared<Recorder>(RecorderSetup{fd, s.dataDir, std::int64_t(kRecTagBytes), limit, used,
                                                      freeSpace, &s.clock});
  {
    std::lock_guard lk(s.rec.mu);
    e.Size = std::int64_t(kRecTagBytes);
    // Entered as open with the tag's size; if the process dies mid-show, load finds it so and
    // measures the file.
    s.rec.list.push_back(e);
    s.rec.playKeys[e.Id] = rid(18);
    s.rec.cur = rec;
    s.rec.curId = e.Id;
    s.rec.curTrack.clear();
    s.rec.curRenamed = false;
    s.rec.curStart = s.clock.now();
    s.rec.chatAtStart = chat;
    s.rec.invitesAtStart = invites;
    // Not written: the file then counts as a stray and start-up adds it.
    recSaveLocked(s);
  }
  // Comes last, so that chunks arrive only once the entry and the current show are in place. The
  // relay does not own the recorder; cur keeps it alive.
  s.relay.setAirTap(rec.get());
}

void Recordings::stop() {
  RecInside& s = in_;
  if (std::shared_ptr<Closing> c = takeCurrent(s)) s.tasks.once(s.ex, "recording close", closeRecording(&s, c));
}

Task<nlohmann::json> Recordings::end() {
  RecInside& s = in_;
  std::shared_ptr<Closing> c = takeCurrent(s);
  if (!c) co_return nullptr;
  try {
    co_await takeFigures(c);
  } catch (const std::exception&) {
    // The console gets null, but the file is still closed in the background.
    s.tasks.once(s.ex, "recording close", closeFile(&s, c));
    co_return nullptr;
  }
  s.tasks.once(s.ex, "recording close", closeFile(&s, c));
  co_return nlohmann::json{{"id", c->id}, {"title", c->entry.Title}, {"report", recReportJson(c->result.report)}};
}

void Recordings::noteTrack(const std::string& track) {
  RecInside& s = in_;
  std::lock_guard lk(s.rec.mu);
  if (!s.rec.cur || track == s.rec.curTrack) return;
  // Remembered even when empty, so a track that returns after a gap gets a new chapter: A, A,
  // empty, A makes two.
  s.rec.curTrack = track;
  if (track.empty()) return;
  RecEntry* e = findLocked(s.rec, s.rec.curId);
  if (!e) return;
  // Chapters count from the start of the recording: a track 95 s in gets 95000.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock.now() - s.rec.curStart).count();
  e->Chapters.push_back(RecChapter{std::max<std::int64_t>(0, ms), track});
}

nlohmann::json Recordings::pollInfo() { return recPollInfo(in_); }

nlohmann::json recPollInfo(RecInside& s) {
  std::shared_ptr<Recorder> cur;
  std::string stopped, id;
  {
    std::lock_guard lk(s.rec.mu);
    // The copy keeps the recorder alive after the lock is released, even if the show ends
    // meanwhile.
    cur = s.rec.cur;
    stopped = s.rec.stopped;
    id = s.rec.curId;
  }
  std::string why = cur ? cur->stopReason() : "";
  // The running recorder's reason comes first, then the one kept from the last show or a failed
  // start.
  if (why.empty()) why = stopped;
  return {{"on", cur && why.empty()}, {"id", id}, {"stop", why}, {"bytes", cur ? cur->bytes() : 0}};
}

}  // namespace tvl
