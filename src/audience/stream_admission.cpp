/*
 * Decides who may open an audio stream and keeps each listener's count of open streams. A page's
 * listener is checked by admitStream; a player without a credential gets an approved register
 * entry from admitPlayer, whose id and key then work the same way. startStream checks again and
 * counts the stream, and endStream must follow once for each successful start to undo the count.
 * No lock is held between these calls, so each one looks the listener up afresh.
 */
#include "audience/stream_admission.h"

#include "audience/audience_guards.h"
#include "audience/limits.h"
#include "audience/listener.h"
#include "audience/player_name.h"
#include "core/config.h"
#include "core/ids.h"
#include "audience/register.h"
#include "audience/audience.h"
#include "http/client_addr.h"
#include "http/icy.h"
#include "http/own_origin.h"
#include "relay/relay.h"

namespace tvl {
namespace {

std::string stationNameLocked(Audience& s) { return s.cfg() ? s.cfg()->Station : "Tavrilo"; }

// The first reason that applies is returned, so a station that is both invite-only and on approval
// reports invite-only.
std::optional<StreamRefusal> publicClosedLocked(Audience& s) {
  if (!s.cfg()) return kPlayerNotSetUp;
  if (s.cfg()->InviteOnly) return kPlayerInviteOnly;
  if (s.cfg()->Approval) return kPlayerApproval;
  return std::nullopt;
}

}  // namespace

StreamLabels streamLabels(Audience& s, const http::Request& req) {
  StreamLabels l;
  {
    std::lock_guard lk(s.mu);
    l.station = stationNameLocked(s);
    if (s.cfg()) l.tagline = s.cfg()->Tagline;
  }
  l.pageUrl = http::ownAddress(req);
  l.kbps = s.relay.airKbps();
  l.icy = http::wantsIcy(req);
  return l;
}

std::optional<StreamRefusal> publicStreamClosed(Audience& s) {
  std::lock_guard lk(s.mu);
  return publicClosedLocked(s);
}

PlayerPass admitPlayer(Audience& s, const http::Request& req) {
  PlayerPass pass;
  std::string addr = http::clientAddr(req);
  std::lock_guard lk(s.mu);
  // The assignment is intended: it stores the refusal and tests whether there is one.
  if ((pass.refusal = publicClosedLocked(s))) return pass;
  auto now = s.clock.now();
  // The ban is tested before a join is taken, so a banned address spends none of its joins.
  if (s.audienceGuards.kicked.banned(addr, now)) {
    pass.refusal = kPlayerBanned;
    return pass;
  }
  // A player that reconnects in a loop spends its address's joins like a
  // page that joins again and again.
  if (!s.audienceGuards.joins.take(addr, now)) {
    pass.refusal = kPlayerTooMany;
    return pass;
  }
  // The relay is asked while mu is held, so code holding the relay's lock must not wait for mu.
  if (s.relay.activeListeners() >= listenerCap(s.cfg())) {
    pass.refusal = kFull;
    return pass;
  }
  if (s.listeners.size() > audience::kMaxRegister) {
    pass.refusal = kPlayerBusy;
    return pass;
  }
  Listener l;
  l.ID = s.listeners.unusedId();
  l.Key = rid(18);
  l.Name = playerName(req.header("User-Agent"));
  l.Status = ListenerStatus::approved;
  l.Since = l.Seen = now;
  l.Addr = addr;
  l.player = true;
  // Id and key are copied out before l is moved into the register.
  pass.id = l.ID;
  pass.key = l.Key;
  s.listeners.add(std::move(l));
  return pass;
}

ApprovedListener approvedListenerLocked(Audience& s, const std::string& id, const std::string& key) {
  Listener* l = s.listeners.find(id, key);
  if (!l) return {nullptr, kSessionEnded};
  if (l->Status != ListenerStatus::approved) return {nullptr, kNotApproved};
  return {l, std::nullopt};
}

std::optional<StreamRefusal> admitStream(Audience& s, const std::string& id, const std::string& key) {
  int streams = 0;
  std::int64_t cap = 0;
  {
    std::lock_guard lk(s.mu);
    ApprovedListener a = approvedListenerLocked(s, id, key);
    if (!a.listener) return a.refusal;
    // Copied under mu because the listener may be removed once the lock is released.
    streams = a.listener->streams;
    cap = listenerCap(s.cfg());
  }
  // With a cap of 50 and 50 active, a newcomer is refused, but a listener with a stream open may
  // open its replacement.
  if (streams == 0 && s.relay.activeListeners() >= cap) return kFull;
  return std::nullopt;
}

StreamStart startStream(Audience& s, const std::string& id, const std::string& key) {
  StreamStart out;
  std::lock_guard lk(s.mu);
  ApprovedListener a = approvedListenerLocked(s, id, key);
  out.refusal = a.refusal;
  if (!a.listener) return out;
  Listener* l = a.listener;
  // Counted before the older stream is told to stop. A replacement takes the count from 1 to 2,
  // and the old stream's endStream brings it back to 1, so a player's record is not removed in
  // between.
  ++l->streams;
  // One audio stream per listener: the newer one stays, as a reloaded page
  // or a reopened player wants, and an id shared out cannot multiply.
  if (l->audioStop) l->audioStop->fire();
  // A new Signal is needed because the old one has fired; stopStreamsLocked fires this one through
  // the listener.
  l->audioStop = std::make_shared<Signal>();
  out.stop = l->audioStop;
  return out;
}

void endStream(Audience& s, const std::string& id) {
  std::lock_guard lk(s.mu);
  Listener* l = s.listeners.byId(id);
  if (!l) return;
  if (l->streams > 0) --l->streams;
  l->Seen = s.clock.now();
  if (l->player && l->streams == 0) s.listeners.remove(id);
}

}  // namespace tvl
