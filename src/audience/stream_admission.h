// Who may open "/canli.mp3": the refusals in the order the listener page
// relies on (it tells them apart by status alone).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"

namespace tvl {
struct Server;

struct StreamRefusal {
  int status;
  const char* text;
};
inline constexpr StreamRefusal kSessionEnded{410, "Your session has ended."};
inline constexpr StreamRefusal kNotApproved{403, "Waiting for approval."};
inline constexpr StreamRefusal kFull{503, "The broadcast is full."};

// Credential, status and cap. Takes mu and then, after releasing it, the
// audio lock to count the active listeners. A listener who already has a
// stream open is never refused for the cap: it is counted already.
std::optional<StreamRefusal> admitStream(Server& s, const std::string& id, const std::string& key);

// Marks one more open stream of the listener and hands out a fresh stop
// signal for it, firing the one of the listener's older stream, which so
// ends. Checks credential and status again, since a kick or leave may have
// come since admission: a listener kicked in between would otherwise get a
// fresh signal that nobody fires. Takes mu.
struct StreamStart {
  std::optional<StreamRefusal> refusal;
  std::shared_ptr<Signal> stop;
  std::string station;  // the station's name, for "icy-name"
};
StreamStart startStream(Server& s, const std::string& id, const std::string& key);

// The station's name as "icy-name" shows it. Takes mu.
std::string stationName(Server& s);

// Clean-up when a stream ends, whichever way: one stream fewer, last seen
// now. The listener may be gone already. Takes mu.
void endStream(Server& s, const std::string& id);

}  // namespace tvl
