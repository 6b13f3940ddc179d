// The Icecast links' parent, and their action bound to the station's own
// links.
#include <shared_mutex>

#include "core/server.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "station/bindings.h"
#include "station/parents.h"

namespace tvl {

std::string StationCast::airTitle() {
  std::shared_lock lk(s_.audio.audioMu);
  return s_.audio.airTitle;
}

void StationCast::attach(ChunkSink* sink) { attachSink(s_, sink); }

void StationCast::detach(ChunkSink* sink) { detachSink(s_, sink); }

void registerCastAction(ActionTable& t) {
  t["icecast"] = [](ActionCtx& c) { return c.srv.cast.icecast(c); };
}

}  // namespace tvl
