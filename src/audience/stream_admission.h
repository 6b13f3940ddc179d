// Who may open "/canli.mp3": the refusals in the order the listener page
// relies on (it tells them apart by status alone).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "http/exchange.h"
#include "relay/stream_headers.h"

namespace tvl {
struct Audience;
struct Listener;

struct StreamRefusal {
  int status;
  const char* text;
};
inline constexpr StreamRefusal kSessionEnded{410, "Your session has ended."};
inline constexpr StreamRefusal kNotApproved{403, "Waiting for approval."};
inline constexpr StreamRefusal kFull{503, "The broadcast is full."};
// The public address (no credential) is open only where anybody may listen.
inline constexpr StreamRefusal kPlayerNotSetUp{403, "This radio has not been set up yet."};
inline constexpr StreamRefusal kPlayerApproval{
    403, "This radio lets listeners in one by one: please join on its page."};
inline constexpr StreamRefusal kPlayerInviteOnly{
    403, "This radio can only be joined with an invitation link."};
inline constexpr StreamRefusal kPlayerBanned{
    403, "The broadcaster removed you; please try again in a few minutes."};
inline constexpr StreamRefusal kPlayerTooMany{429, "Too many requests; please try again shortly."};
inline constexpr StreamRefusal kPlayerBusy{503, "The server is busy; please try again shortly."};

// The listener the credential names when it may listen (audio or camera),
// else why not: the session ended, or it is not approved. The caller holds mu.
struct ApprovedListener {
  Listener* listener = nullptr;
  std::optional<StreamRefusal> refusal;
};
ApprovedListener approvedListenerLocked(Audience& s, const std::string& id, const std::string& key);

// Credential, status and cap. Takes mu and then, after releasing it, the
// audio lock to count the active listeners. A listener who already has a
// stream open is never refused for the cap: it is counted already.
std::optional<StreamRefusal> admitStream(Audience& s, const std::string& id, const std::string& key);

// Marks one more open stream of the listener and hands out a fresh stop
// signal for it, firing the one of the listener's older stream, which so
// ends. Checks credential and status again, since a kick or leave may have
// come since admission: a listener kicked in between would otherwise get a
// fresh signal that nobody fires. Takes mu.
struct StreamStart {
  std::optional<StreamRefusal> refusal;
  std::shared_ptr<Signal> stop;
};
StreamStart startStream(Audience& s, const std::string& id, const std::string& key);

// What a stream's reply headers say of the station, for this request (see
// relay/stream_headers.h). Takes mu, then the audio lock.
StreamLabels streamLabels(Audience& s, const http::Request& req);

// Whether a request without a credential may listen: none when it may.
// Looks at the settings only (set up, approval, invite-only). Takes mu.
std::optional<StreamRefusal> publicStreamClosed(Audience& s);

// Admits a player that asks for "/canli.mp3" without a credential: when
// the station is open to anyone, the player's address is not kept out by a
// kick and has joins left, the cap and the register have room, it becomes
// an approved listener named after its User-Agent, whose id and key open
// its stream as any listener's would. Takes mu, and the audio lock after it.
struct PlayerPass {
  std::optional<StreamRefusal> refusal;
  std::string id, key;
};
PlayerPass admitPlayer(Audience& s, const http::Request& req);

// Clean-up when a stream ends, whichever way: one stream fewer, last seen
// now; a player's record goes with its stream. The listener may be gone
// already. Takes mu.
void endStream(Audience& s, const std::string& id);

}  // namespace tvl
