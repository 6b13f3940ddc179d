// Tracks stored before their sound was measured, or their tags read, at
// upload are measured and read once, one at a time, in the background after
// start-up.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autodj/adj_sound.h"
#include "autodj/adj_state.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "autodj/upload.h"
#include "core/files.h"
#include "core/server.h"
#include "core/worker_pool.h"

namespace tvl {
namespace {

struct Unmeasured {
  std::string id, file;
  bool sound, tags;  // what is missing
};

std::optional<Unmeasured> nextUnmeasured(Server& s, const std::vector<std::string>& tried) {
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks)
    if ((!t.Sound || !t.Tags) && std::find(tried.begin(), tried.end(), t.ID) == tried.end())
      return Unmeasured{t.ID, t.File, !t.Sound, !t.Tags};
  return std::nullopt;
}

struct Measure {
  std::string path;
  bool wantSound = false, wantTags = false;
  std::optional<AdjSound> sound;
  std::optional<AdjTags> tags;
};

void store(Server& s, const std::string& id, const Measure& m) {
  std::lock_guard lk(s.adj.mu);
  for (adjTrack& t : s.adj.Tracks) {
    if (t.ID != id) continue;
    if (m.sound) t.Sound = m.sound;
    if (m.tags) t.Tags = m.tags;
    adjSaveLocked(s);
    return;
  }
}

Task<void> measureLibrary(Server& s) {
  std::vector<std::string> tried;  // a file that cannot be decoded is tried once per run
  while (auto next = nextUnmeasured(s, tried)) {
    tried.push_back(next->id);
    if (!adjSafeFileName(next->file)) continue;
    auto m = std::make_shared<Measure>();
    m->path = adjMusicDir(s.dataDir) + "/" + next->file;
    m->wantSound = next->sound;
    m->wantTags = next->tags;
    std::function<void()> work = [m] {
      std::string data;
      if (!readWholeFile(m->path, data)) return;
      if (m->wantSound) m->sound = adjSoundStored(adjMeasureSound(data));
      if (m->wantTags) m->tags = adjTagsOf(data);
    };
    try {
      co_await runOnWorkerPool(std::move(work));
    } catch (const std::exception&) {
      continue;  // no memory for a huge file: it plays whole
    }
    if (m->sound || m->tags) store(s, next->id, *m);
  }
}

}  // namespace

void adjStartMeasuring(Server& s) { spawnDetached(s.ex, measureLibrary(s)); }

}  // namespace tvl
