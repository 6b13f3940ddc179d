// Recording every live broadcast into the data folder's "recordings", with
// its index "recordings.json" and the show report.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "recording/rec_actions.h"
#include "recording/rec_inside.h"

namespace tvl {
struct RecEntry;

inline constexpr std::int64_t kRecDefaultLimitGb = 10;

// The station's settings and counts as the recordings use them.
struct RecStationFacts {
  bool configured = false;  // the station is set up; the rest is empty until it is
  bool recordOff = false;
  std::int64_t recordLimitGb = 0;  // 0: the default
  std::string station;
  std::string tagline;
  std::int64_t icon = 0;
  // For the show report: the number of the last chat message, and the uses
  // of every invitation together.
  std::int64_t chatSeq = 0;
  std::int64_t invitesUsed = 0;
};

// What the recordings ask of the station. Each is called with no lock held.
struct RecordingsParent {
  // Read together under the station lock, which it takes.
  virtual RecStationFacts facts() = 0;
  // True when token names a valid session. Takes the station lock.
  virtual bool signedIn(const std::string& token) = 0;
  // The station's own address for a request that named none:
  // "http(s)://localhost:<port>/".
  virtual std::string localAddress() = 0;

 protected:
  ~RecordingsParent() = default;
};

// What the recordings are made with; the references outlive them.
struct RecordingsSetup {
  Executor ex;
  const Clock& clock;
  std::string dataDir;
  Supervisor& tasks;
  Relay& relay;  // the recorder taps what goes on the air
  const BroadcastView& broadcast;
  AutoDj& autodj;
  RecordingsParent& parent;
};

// Its lock is a leaf, taken under the station lock or alone.
class Recordings {
 public:
  explicit Recordings(RecordingsSetup setup);
  Recordings(const Recordings&) = delete;
  Recordings& operator=(const Recordings&) = delete;

  // Start-up: loads the index and mends it against the folder. An entry
  // still open (the station died mid-show) gets its length and size from its
  // file; a file the index lacks is added; an entry whose file is gone goes.
  void load();
  // Going on air: begins a recording unless switched off or the disk is at
  // its limits (then the console is told why). Called with no lock held.
  void start();
  // Going off air: stops taking chunks and closes the file (its final tag
  // and the report) in the background. Called with no lock held.
  void stop();
  // The same, for the console that ends the show: waits for the show's
  // figures (not for the file) and answers {"id", "title", "report"}, or
  // null when nothing was recorded. Called with no lock held.
  Task<nlohmann::json> end();
  // The track on the air, for the chapters; may be called with the station
  // lock held.
  void noteTrack(const std::string& track);
  // The console's poll: {"on": recording now, "stop": why it stopped or ""}.
  nlohmann::json pollInfo();
  // Free space of the data folder as the recorder measures it; a test's.
  void setFreeSpace(FreeSpaceFn freeSpace);

 private:
  friend void registerRecordingActions(ActionTable& t, Recordings& r);
  friend Task<void> http::handleRecFile(Recordings& r, http::Request& req, http::Response& res);
  friend Task<void> http::handlePodcast(Recordings& r, http::Request& req, http::Response& res);
  RecInside in_;
};

std::string recDir(const std::string& dataDir);
std::string recIndexPath(const std::string& dataDir);

// The work of the recordings' own files on what they share.
// Saves the index; false when the file could not be written. The caller
// holds rec.mu.
bool recSaveLocked(RecInside& s);
// The entry's tag written again in place (title, description, chapters).
bool recRewriteTag(RecInside& s, const RecEntry& e, const std::string& station);
nlohmann::json recPollInfo(RecInside& s);

}  // namespace tvl
