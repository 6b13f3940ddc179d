// What AutoDJ's own files share: the fixed things the station gave it, the
// lower parts it plays through, its parent and its state. The component
// holds it privately; only this folder's files work on it.
#pragma once
#include <string>

#include "autodj/adj_state.h"
#include "core/async.h"
#include "core/broadcast_state.h"
#include "core/clock.h"
#include "core/supervisor.h"
#include "core/timing.h"

namespace tvl {
class Relay;
struct AutoDjParent;

struct AdjInside {
  Executor ex;
  const Clock& clock;
  const Timing& timing;
  std::string dataDir;
  Supervisor& tasks;
  FaultPoints& faults;
  Relay& relay;
  const BroadcastView& broadcast;
  AutoDjParent& parent;
  AdjState adj;  // adj.mu, a leaf
};

}  // namespace tvl
