// The playout task: plays the library into the audio relay in real time
// whenever AutoDJ is on and nobody is live.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "autodj/adj_inside.h"
#include "autodj/adj_state.h"
#include "core/async.h"
#include "relay/mp3scan.h"

namespace tvl {

// Measures, in the background, the sound of every track that has none yet.
void adjStartMeasuring(AdjInside& s);
// The task's body: started once at start-up, never ends.
Task<void> adjLoop(AdjInside& s);
// Sends the frames of one track from index i up to end, paced in real time. True
// when the last frame went out; false when live, a switch-off or a change of
// the current track stopped it first (pos then names the first unsent frame).
Task<bool> adjPlay(AdjInside& s, const std::string& id, std::string_view data, const std::vector<mp3Frame>& frames,
                   std::size_t i, std::size_t end);
// The now-playing object, or null. The caller holds a.mu.
nlohmann::json adjNowLocked(const AdjState& a);

}  // namespace tvl
