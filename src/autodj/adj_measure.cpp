// Tracks stored before their sound was measured at upload are measured once,
// one at a time, in the background after start-up.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autodj/adj_sound.h"
#include "autodj/adj_state.h"
#include "autodj/adj_store.h"
#include "autodj/autodj.h"
#include "core/files.h"
#include "core/server.h"
#include "core/worker_pool.h"

namespace tvl {
namespace {

struct Unmeasured {
  std::string id, file;
};

std::optional<Unmeasured> nextUnmeasured(Server& s, const std::vector<std::string>& tried) {
  std::lock_guard lk(s.adj.mu);
  for (const adjTrack& t : s.adj.Tracks)
    if (!t.Sound && std::find(tried.begin(), tried.end(), t.ID) == tried.end()) return Unmeasured{t.ID, t.File};
  return std::nullopt;
}

void store(Server& s, const std::string& id, AdjSound sound) {
  std::lock_guard lk(s.adj.mu);
  for (adjTrack& t : s.adj.Tracks) {
    if (t.ID != id) continue;
    t.Sound = sound;
    adjSaveLocked(s);
    return;
  }
}

struct Measure {
  std::string path;
  std::optional<AdjSound> sound;
};

Task<void> measureLibrary(Server& s) {
  std::vector<std::string> tried;  // a file that cannot be decoded is tried once per run
  while (auto next = nextUnmeasured(s, tried)) {
    tried.push_back(next->id);
    if (!adjSafeFileName(next->file)) continue;
    auto m = std::make_shared<Measure>();
    m->path = adjMusicDir(s.dataDir) + "/" + next->file;
    std::function<void()> work = [m] {
      std::string data;
      if (readWholeFile(m->path, data)) m->sound = adjSoundStored(adjMeasureSound(data));
    };
    try {
      co_await runOnWorkerPool(std::move(work));
    } catch (const std::exception&) {
      continue;  // no memory for a huge file: it plays whole
    }
    if (m->sound) store(s, next->id, *m->sound);
  }
}

}  // namespace

void adjStartMeasuring(Server& s) { spawnDetached(s.ex, measureLibrary(s)); }

}  // namespace tvl
