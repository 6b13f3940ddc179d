// AutoDJ: the server-side track library and the task that plays it into the
// audio relay whenever nobody is live.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "core/actions.h"

namespace tvl {
struct Server;

inline constexpr std::size_t kAdjMaxBytes = 314'572'800;  // one upload, 300 MiB
inline constexpr int kAdjMaxMB = 300;
inline constexpr std::size_t kAdjMaxTracks = 500;

// Loads "autodj.json" from the data folder and starts the playout task,
// and a task that measures the sound of tracks stored before it was
// measured at upload.
void adjInit(Server& s);
// Writes the library to "autodj.json" through a ".tmp" file and a rename; a
// failure leaves the old file. The caller holds adj.mu.
[[nodiscard]] bool adjSaveLocked(Server& s);  // false: the file was not written
// The same for the station's own changes (the playing track, a measurement),
// which nobody waits for: a failure is written on standard error, and the
// next save carries the change. The caller holds adj.mu.
void adjSaveInBackgroundLocked(Server& s);
// Wakes the playout loop without waiting; a wake already pending suffices.
void adjPoke(Server& s);
// At shut-down, once the contexts have stopped: ends the playout loop's wait,
// so that its coroutine is freed with the context rather than left in the
// wake-up queue until the Server record goes (which would then hand it to a
// context that no longer exists).
void adjShutdown(Server& s);
// What every library answer returns. Takes adj.mu.
nlohmann::json adjPublic(Server& s);
// The track on the air as {"id","n"}, or null. Takes adj.mu (may be called
// with mu held).
nlohmann::json adjNow(Server& s);
// The track filling in for a silent live console as {"id","n"}, or null.
// Takes adj.mu (may be called with mu held).
nlohmann::json adjFillNow(Server& s);
// Moves the current track on past the given one, unless the current track
// has been changed meanwhile. Takes adj.mu.
void adjAdvance(Server& s, const std::string& id);

void registerAutoDjActions(ActionTable& t);  // "adj", "adjlist"

}  // namespace tvl
