#include "audience/stream_admission.h"

#include "core/config.h"
#include "core/ids.h"
#include "core/server.h"
#include "relay/relay.h"
#include "audience/listener.h"

namespace tvl {
namespace {

// The caller holds mu. Null when the credential does not match.
Listener* findLocked(Server& s, const std::string& id, const std::string& key) {
  auto it = s.listeners.find(id);
  if (it == s.listeners.end()) return nullptr;
  if (!constantTimeEq(key, it->second.Key)) return nullptr;
  return &it->second;
}

std::string stationNameLocked(Server& s) { return s.cfg ? s.cfg->Station : "Tavrilo"; }

}  // namespace

std::string stationName(Server& s) {
  std::lock_guard lk(s.mu);
  return stationNameLocked(s);
}

std::optional<StreamRefusal> admitStream(Server& s, const std::string& id, const std::string& key) {
  int streams = 0;
  std::int64_t cap = 0;
  {
    std::lock_guard lk(s.mu);
    Listener* l = findLocked(s, id, key);
    if (!l) return kSessionEnded;
    if (l->Status != "approved") return kNotApproved;
    streams = l->streams;
    cap = listenerCap(s.cfg.get());
  }
  if (streams == 0 && activeListeners(s) >= cap) return kFull;
  return std::nullopt;
}

StreamStart startStream(Server& s, const std::string& id, const std::string& key) {
  StreamStart out;
  std::lock_guard lk(s.mu);
  Listener* l = findLocked(s, id, key);
  if (!l) {
    out.refusal = kSessionEnded;
    return out;
  }
  if (l->Status != "approved") {
    out.refusal = kNotApproved;
    return out;
  }
  ++l->streams;
  // One audio stream per listener: the newer one stays, as a reloaded page
  // or a reopened player wants, and an id shared out cannot multiply.
  if (l->audioStop) l->audioStop->fire();
  l->audioStop = std::make_shared<Signal>();
  out.stop = l->audioStop;
  out.station = stationNameLocked(s);
  return out;
}

void endStream(Server& s, const std::string& id) {
  std::lock_guard lk(s.mu);
  auto it = s.listeners.find(id);
  if (it == s.listeners.end()) return;
  if (it->second.streams > 0) --it->second.streams;
  it->second.Seen = s.clock.now();
}

}  // namespace tvl
