// The Server record's parts: the one place that knows every subsystem's
// record, so it makes and destroys them.
#include "audience/audience_guards.h"
#include "audience/events.h"
#include "audience/chat_state.h"
#include "audience/register.h"
#include "audience/push_state.h"
#include "autodj/adj_state.h"
#include "camera/cam_state.h"
#include "core/ids.h"
#include "core/server.h"
#include "identity/relay_credential.h"
#include "recording/rec_state.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "station/parents.h"
#include "station/status.h"

namespace tvl {

struct ServerParts {
  ServerParts(Server& s, const Executor& ex, const Clock& clock, const ServerOptions& o);
  ListenerRegister listeners;
  ChatState chat;
  AudioState audio;
  Relay relay;
  CamState cam;
  AdjState adj;
  PushState push;
  RecState rec;
  AudienceGuards audienceGuards;
  // The components' parents, made before the components that ask them and
  // let go after them.
  StationSettings settingsParent;
  StationReach reachParent;
  StationIdentity identityParent;
  StationCast castParent;
  DuckDns duck;
  QuickTunnel tunnel;
  PortMapping portMap;
  IcecastPush cast;
  StationIcon icon;
  RelayCredential relayCredential;
};

namespace {
const SystemClock systemClock;
const Clock& clockOf(const ServerOptions& o) { return o.clock ? *o.clock : systemClock; }
}  // namespace

// Made first of the record: the components keep references to the record's
// supervisor, fault points and hash gate, which are made right after and
// used only once the record is whole.
ServerParts::ServerParts(Server& s, const Executor& ex, const Clock& clock, const ServerOptions& o)
    : relay(audio, clock),
      audienceGuards(o.timing),
      settingsParent(s),
      reachParent(s),
      identityParent(s),
      castParent(s),
      duck(ex, clock, o.timing, s.tasks, s.faults, reachParent),
      tunnel(ex, clock, o.timing, s.tasks, s.faults, o.dataDir, reachParent),
      portMap(ex, clock, o.timing, s.tasks, reachParent),
      cast(o.timing, castParent),
      icon(o.dataDir, clock, identityParent),
      relayCredential(clock, o.timing, s.pwHash, settingsParent) {}

Server::Server(Executor e, ServerOptions o)
    : parts_(std::make_unique<ServerParts>(*this, e, clockOf(o), o)),
      ex(e),
      clock(clockOf(o)),
      timing(o.timing),
      dataDir(std::move(o.dataDir)),
      lanAddrs(std::move(o.lanAddrs)),
      port(o.port),
      tls(o.tls),
      listeners(parts_->listeners),
      chat(parts_->chat),
      broadcastState(clock),
      audio(parts_->audio),
      relay(parts_->relay),
      cam(parts_->cam),
      adj(parts_->adj),
      push(parts_->push),
      rec(parts_->rec),
      audienceGuards(parts_->audienceGuards),
      duck(parts_->duck),
      tunnel(parts_->tunnel),
      portMap(parts_->portMap),
      cast(parts_->cast),
      icon(parts_->icon),
      relayCredential(parts_->relayCredential),
      remoteSetup(timing.setupGuessEvery),
      inviteGuesses(30, timing.inviteGuessEvery),
      signInGuesses(10, timing.signInGuessEvery),
      statusSource(stationStatusLocked),
      restartPages([](Server& s) {
        nlohmann::json restart = {{"t", "restart"}};
        broadcast(s, restart);
      }) {}

Server::~Server() {
  // The parts' threads (DuckDNS, tunnel) are joined here, while the
  // settings and the listeners they may look at still exist.
  parts_.reset();
}

}  // namespace tvl
