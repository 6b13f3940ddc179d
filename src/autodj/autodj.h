// AutoDJ: the server-side track library and the task that plays it into the
// audio relay whenever nobody is live.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "autodj/adj_inside.h"
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {

inline constexpr std::size_t kAdjMaxBytes = 314'572'800;  // one upload, 300 MiB
inline constexpr int kAdjMaxMB = 300;
inline constexpr std::size_t kAdjMaxTracks = 500;

// What AutoDJ asks of the station it plays for. Each is called with no lock
// held (AutoDJ's own lock included).
struct AutoDjParent {
  // What is on the air changed: every page gets the new status.
  virtual void statusChanged() = 0;
  // The air changed format: every listener page restarts its player.
  virtual void restartPages() = 0;
  // True when token names a valid session (an upload's "X-TVL-Token").
  // Takes the station lock.
  virtual bool signedIn(const std::string& token) = 0;

 protected:
  ~AutoDjParent() = default;
};

// What AutoDJ is made with; the references outlive it.
struct AutoDjSetup {
  Executor ex;
  const Clock& clock;
  const Timing& timing;
  std::string dataDir;  // "autodj.json" and the folder "music" are in it
  Supervisor& tasks;
  FaultPoints& faults;
  Relay& relay;
  const BroadcastView& broadcast;
  AutoDjParent& parent;
};

class AutoDj;
void registerAutoDjActions(ActionTable& t, AutoDj& adj);  // "adj", "adjlist"
namespace http {
// "/api/adjadd": the body is one MP3 file that becomes a track at the end
// of the library.
Task<void> handleAdjAdd(AutoDj& adj, Request& req, Response& res);
}  // namespace http

// Its lock is a leaf: every method below may be called with the station
// lock held unless it says otherwise.
class AutoDj {
 public:
  explicit AutoDj(AutoDjSetup setup);
  AutoDj(const AutoDj&) = delete;
  AutoDj& operator=(const AutoDj&) = delete;

  // Loads "autodj.json" from the data folder and starts the playout task,
  // and a task that measures the sound of tracks stored before it was
  // measured at upload.
  void start();
  // Wakes the playout loop without waiting; a wake already pending suffices.
  void poke();
  // At shut-down, once the contexts have stopped: ends the playout loop's
  // wait, so that its coroutine is freed with the context rather than left
  // in the wake-up queue until AutoDJ goes (which would then hand it to a
  // context that no longer exists).
  void shutdown();
  // What every library answer returns.
  nlohmann::json library();
  // The track on the air as {"id","n"}, or null.
  nlohmann::json now();
  // Whether AutoDJ takes the air once no broadcast is on (it is switched on
  // and has tracks).
  bool takesOver();
  // The track filling in for a silent live console as {"id","n"}, or null.
  nlohmann::json fillNow();
  // Changes whenever the list or its switch changes.
  std::string revision();
  // Stores an MP3 file as a track at the end of the library, in the
  // station's format (converted when it is in another), and answers the
  // library as "adjlist" does. Throws the upload's errors ("adj_type",
  // "adj_full", "adj_write"). The file is moved out of data; both references
  // must stay valid until the task ends. Called with no lock held.
  Task<nlohmann::json> addFile(std::string& data, const std::string& name);
  // The library and playout state; lock its mu to look. For tests.
  AdjState& state() { return in_.adj; }

 private:
  friend void registerAutoDjActions(ActionTable& t, AutoDj& adj);
  friend Task<void> http::handleAdjAdd(AutoDj& adj, http::Request& req, http::Response& res);
  AdjInside in_;
};

// The work of AutoDJ's own files on what they share.
// Writes the library to "autodj.json" through a ".tmp" file and a rename; a
// failure leaves the old file. The caller holds adj.mu.
[[nodiscard]] bool adjSaveLocked(AdjInside& s);  // false: the file was not written
// The same for the station's own changes (the playing track, a measurement),
// which nobody waits for: a failure is written on standard error, and the
// next save carries the change. The caller holds adj.mu.
void adjSaveInBackgroundLocked(AdjInside& s);
void adjPoke(AdjInside& s);
nlohmann::json adjPublic(AdjInside& s);  // takes adj.mu
// Moves the current track on past the given one, unless the current track
// has been changed meanwhile. Takes adj.mu.
void adjAdvance(AdjInside& s, const std::string& id);

}  // namespace tvl
