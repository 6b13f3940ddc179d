// Tracks stored before their sound was measured, their tags read or their
// format made the station's at upload are measured, read and converted
// once, one at a time, in the background after start-up. A converted file
// replaces the old one through a temporary name.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autodj/adj_convert.h"
#include "autodj/adj_sound.h"
#include "autodj/adj_state.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "autodj/upload.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/worker_pool.h"

namespace tvl {
namespace {

struct Unmeasured {
  std::string id, file;
  bool sound, tags, fmt, hash;  // what is missing
};

std::optional<Unmeasured> nextUnmeasured(AdjInside& s, const std::vector<std::string>& tried) {
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks)
    if ((!t.Sound || !t.Tags || !t.Fmt || t.Hash.empty()) && std::find(tried.begin(), tried.end(), t.ID) == tried.end())
      return Unmeasured{t.ID, t.File, !t.Sound, !t.Tags, !t.Fmt, t.Hash.empty()};
  return std::nullopt;
}

struct Measure {
  std::string path;
  bool wantSound = false, wantTags = false, wantFmt = false, wantHash = false;
  // Of the file as it was found (before a conversion): a track stored
  // before hashes were kept is still known when the same file comes again.
  std::string hash;
  std::optional<AdjSound> sound;
  std::optional<AdjTags> tags;
  bool inFormat = false;    // the file is now in the station's format
  bool converted = false;   // ...because it was written anew
  double seconds = 0;       // its playing time after conversion
  std::size_t oldFrames = 0, newFrames = 0;
};

// Converts the file when its format differs; the new file goes through a
// temporary name, so playout reads either the old file or the new one.
void convertFile(Measure& m, const std::string& data) {
  std::vector<mp3Frame> fs = mp3Frames(data);
  if (fs.empty()) return;
  if (adjInStationFormat(fs)) {
    m.inFormat = true;
    return;
  }
  std::optional<std::string> c = adjConvertToStation(data, fs);
  if (!c) return;
  std::vector<mp3Frame> nf = mp3Frames(*c);
  if (nf.size() < 10) return;
  std::string tmp = m.path + ".tmp";
  if (!writeFileMode(tmp, *c, 0644) || ::chmod(tmp.c_str(), 0644) != 0 || ::rename(tmp.c_str(), m.path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  m.inFormat = m.converted = true;
  m.oldFrames = fs.size();
  m.newFrames = nf.size();
  for (const mp3Frame& f : nf) m.seconds += f.dur;
  m.sound = adjSoundStored(adjMeasureSound(*c));  // the new file's bounds
}

void store(AdjInside& s, const std::string& id, const Measure& m) {
  std::lock_guard lk(s.adj.mu);
  for (adjTrack& t : s.adj.Tracks) {
    if (t.ID != id) continue;
    if (m.sound) t.Sound = m.sound;
    if (m.tags) t.Tags = m.tags;
    if (m.inFormat) t.Fmt = true;
    if (!m.hash.empty() && t.Hash.empty()) t.Hash = m.hash;
    if (m.converted) {
      t.Dur = std::trunc(m.seconds * 100) / 100;
      // A resumed track keeps its place in time: frames of another rate
      // last another time.
      if (s.adj.CurID == id && m.oldFrames > 0)
        s.adj.pos = std::size_t(double(s.adj.pos) * double(m.newFrames) / double(m.oldFrames));
    }
    adjSaveInBackgroundLocked(s);
    return;
  }
  // Removed while it was converted: the new file would be left behind.
  if (m.converted) ::unlink(m.path.c_str());
}

Task<void> measureLibrary(AdjInside& s) {
  std::vector<std::string> tried;  // a file that cannot be decoded is tried once per run
  while (auto next = nextUnmeasured(s, tried)) {
    tried.push_back(next->id);
    if (!adjSafeFileName(next->file)) continue;
    auto m = std::make_shared<Measure>();
    m->path = adjMusicDir(s.dataDir) + "/" + next->file;
    m->wantSound = next->sound;
    m->wantTags = next->tags;
    m->wantFmt = next->fmt;
    m->wantHash = next->hash;
    std::function<void()> work = [m] {
      std::string data;
      if (!readWholeFile(m->path, data)) return;
      if (m->wantHash) m->hash = sha256Hex(data);
      if (m->wantTags) m->tags = adjTagsOf(data);
      if (m->wantFmt) convertFile(*m, data);
      if (m->wantSound && !m->converted) m->sound = adjSoundStored(adjMeasureSound(data));
    };
    try {
      co_await runOnWorkerPool(std::move(work));
    } catch (const std::exception&) {
      continue;  // no memory for a huge file: it plays whole
    }
    if (m->sound || m->tags || m->inFormat || !m->hash.empty()) store(s, next->id, *m);
  }
}

}  // namespace

void adjStartMeasuring(AdjInside& s) { s.tasks.once(s.ex, "library measurement", measureLibrary(s)); }

}  // namespace tvl
