// What the station keeps in memory about the relay feed's pulls.
#pragma once
#include <chrono>
#include <memory>

#include "core/async.h"
#include "core/attempt_limit.h"

namespace tvl {

struct RelayFeedState {
  explicit RelayFeedState(std::chrono::milliseconds guessEvery) : guesses{10, guessEvery} {}
  // Fired when the credential is revoked or replaced: every pull let in
  // with it ends at once. Made when the first pull is let in or a
  // credential is created. Guarded by the station's main lock: touched
  // only inside its settings calls, with the credential it belongs to.
  std::shared_ptr<Signal> pulls;
  // Wrong relay passwords per address: a burst of 10, then one every
  // timing.relayGuessEvery. Its own leaf lock.
  AttemptLimiter guesses;
};

}  // namespace tvl
