/*
 * Gives the recordings their view of the station, gathering the chat position and settings in one
 * hold of mu so that they belong to the same moment.
 */
#include "station/recordings_parent.h"

#include "audience/audience.h"
#include "core/server.h"

namespace tvl {

RecStationFacts RecordingsParentOfStation::facts() {
  RecStationFacts f;
  std::lock_guard lk(s_.mu);
  f.chatSeq = s_.audience.chat.seq;
  const Config* c = s_.cfg.get();
  // Before setup only chatSeq is filled in; the other fields keep their defaults.
  if (!c) return f;
  f.configured = true;
  f.recordOff = c->RecordOff;
  f.recordLimitGb = c->RecordLimitGb;
  f.station = c->Station;
  f.tagline = c->Tagline;
  f.icon = c->Icon;
  for (const auto& [code, inv] : c->Invites) f.invitesUsed += inv.Used;
  return f;
}

bool RecordingsParentOfStation::signedIn(const std::string& token) {
  std::lock_guard lk(s_.mu);
  return s_.authedLocked(token);
}

std::string RecordingsParentOfStation::localAddress() {
  return std::string(s_.tls ? "https" : "http") + "://localhost:" + std::to_string(s_.port) + "/";
}

}  // namespace tvl
