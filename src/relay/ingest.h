// What "/api/ingest" works with: the sessions, the broadcast, the relay, and
// two hooks of the station around it.
#pragma once
#include <mutex>

#include "core/broadcast_state.h"
#include "core/session_check.h"
#include "relay/relay.h"

namespace tvl {

class IngestParent {
 public:
  // Tells every listener page to restart its player: the air changed
  // format. Called with no lock held.
  virtual void restartPages() = 0;
  // Wakes the playout at once: the console's programme went silent with
  // nothing to play. Called with no lock held.
  virtual void wakePlayout() = 0;

 protected:
  ~IngestParent() = default;
};

struct Ingest {
  std::mutex& stationMu;  // the station lock, which guards the sessions
  const SessionCheck& sessions;
  BroadcastView& broadcast;
  Relay& relay;
  IngestParent& parent;
};

}  // namespace tvl
