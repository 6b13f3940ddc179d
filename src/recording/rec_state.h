// The recordings: the index and the show being recorded, guarded by their
// own lock (a leaf: taken under mu, never around another lock).
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording/rec_entry.h"
#include "recording/recorder.h"

namespace tvl {

struct RecState {
  std::mutex mu;
  std::vector<RecEntry> list;  // oldest first
  // A key per recording for playing it in the console's page: an audio
  // element cannot send the session token, and the token must not stand in
  // an address. Made at start-up and for each new recording; memory only.
  std::map<std::string, std::string> playKeys;
  // The show being recorded, its entry's id, the track on the air and when
  // the show began; chat and invitation counts at its start.
  std::shared_ptr<Recorder> cur;
  std::string curId;
  std::string curTrack;
  // Renamed in the console while on the air: the show then keeps that name
  // instead of the programme title it ends with.
  bool curRenamed = false;
  SysTime curStart{};
  std::int64_t chatAtStart = 0;
  std::int64_t invitesAtStart = 0;
  // Why the last show's recording stopped early or never began ("space",
  // "limit", "write"), until the next show starts.
  std::string stopped;
  // Recordings still being closed (their final tag and figures).
  int closing = 0;
  // Free space of the data folder; a test replaces it.
  FreeSpaceFn freeSpace = freeSpaceOf;
};

}  // namespace tvl
