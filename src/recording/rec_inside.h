// What the recordings' own files share: the fixed things the station gave
// them, the parts they record from, their parent and their state. The
// component holds it privately; only this folder's files work on it.
#pragma once
#include <string>

#include "core/async.h"
#include "core/broadcast_state.h"
#include "core/clock.h"
#include "core/supervisor.h"
#include "recording/rec_state.h"

namespace tvl {
class Relay;
class AutoDj;
struct RecordingsParent;

struct RecInside {
  Executor ex;
  const Clock& clock;
  std::string dataDir;
  Supervisor& tasks;
  Relay& relay;
  const BroadcastView& broadcast;
  AutoDj& autodj;  // a recording can become an AutoDJ track
  RecordingsParent& parent;
  RecState rec;  // rec.mu, a leaf
};

}  // namespace tvl
