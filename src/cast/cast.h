// Pushing the station's stream to Icecast servers as a source client
// (libshout), one link per target in the settings. Each link takes every
// chunk the relay takes in, like a listener that is not counted as one,
// and sends it from a thread of its own, since libshout's calls block.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "cast/cast_state.h"
#include "core/actions.h"
#include "core/settings_access.h"
#include "core/timing.h"

namespace tvl {

// What the links ask of the station, besides its settings (whose calls
// take the main lock).
struct CastParent : SettingsAccess {
  // The title on the air now. Takes the audio lock (shared).
  virtual std::string airTitle() = 0;
  // Hands the sink every chunk the relay takes in from now on, or no more.
  // Take the audio lock.
  virtual void attach(ChunkSink* sink) = 0;
  virtual void detach(ChunkSink* sink) = 0;
};

class IcecastPush {
 public:
  IcecastPush(const Timing& timing, CastParent& parent);
  IcecastPush(const IcecastPush&) = delete;
  IcecastPush& operator=(const IcecastPush&) = delete;

  // Starts a link for every target in the settings. Called once at start-up;
  // takes the main lock through the parent.
  void start();
  // Stops every link; waits a little for their threads, then lets them go.
  void stop();
  // The targets of the settings the caller read (null before set-up) with
  // their states, without passwords, for the console. Takes the cast lock.
  nlohmann::json rows(const Config* settings);
  // The station's name and description as the Icecast mounts show them;
  // links use them from their next connection. Takes the cast lock.
  void setNames(const std::string& name, const std::string& description);

  // "icecast": without "targets" reads the list; with it, replaces the list
  // (at most 8). Passwords are never sent back.
  Task<nlohmann::json> icecast(ActionCtx& c);

 private:
  // Makes the running links match the settings' targets: a target that
  // changed gets a new link, a removed one loses its link. Runs inside a
  // settings call (the main lock held).
  void matchLocked(const Config* settings);

  const CastPace pace_;
  CastParent& parent_;
  CastState state_;
};

}  // namespace tvl
