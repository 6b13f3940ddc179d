// The Server record's parts: the one place that knows every subsystem's
// record, so it makes and destroys them.
#include "audience/audience_guards.h"
#include "audience/chat_state.h"
#include "audience/events.h"
#include "audience/register.h"
#include "audience/push_state.h"
#include "autodj/autodj.h"
#include "cast/cast_state.h"
#include "camera/cam_state.h"
#include "core/ids.h"
#include "core/server.h"
#include "identity/relay_feed_state.h"
#include "reach/duck_state.h"
#include "reach/tunnel_state.h"
#include "recording/recording.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "station/autodj_parent.h"
#include "station/recordings_parent.h"
#include "station/status.h"

namespace tvl {

struct ServerParts {
  ServerParts(Server& s, Executor ex, const ServerOptions& o, const Clock& clock)
      : relay(audio, clock),
        adjParent(s),
        autodj({ex, clock, s.timing, o.dataDir, s.tasks, s.faults, relay, s.broadcastState, adjParent}),
        relayFeed(o.timing.relayGuessEvery),
        recParent(s),
        recordings({ex, clock, o.dataDir, s.tasks, relay, s.broadcastState, autodj, recParent}),
        audienceGuards(o.timing) {}
  ListenerRegister listeners;
  ChatState chat;
  AudioState audio;
  Relay relay;
  CamState cam;
  AutoDjParentOfStation adjParent;
  AutoDj autodj;
  DuckState duck;
  TunnelState tunnel;
  PushState push;
  RelayFeedState relayFeed;
  CastState cast;
  RecordingsParentOfStation recParent;
  Recordings recordings;
  AudienceGuards audienceGuards;
};

namespace {
const SystemClock systemClock;
const Clock& clockOf(const ServerOptions& o) { return o.clock ? *o.clock : systemClock; }
}  // namespace

Server::Server(Executor e, ServerOptions o)
    : parts_(std::make_unique<ServerParts>(*this, e, o, clockOf(o))),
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
      autodj(parts_->autodj),
      duck(parts_->duck),
      tunnel(parts_->tunnel),
      push(parts_->push),
      cast(parts_->cast),
      recordings(parts_->recordings),
      relayFeed(parts_->relayFeed),
      audienceGuards(parts_->audienceGuards),
      remoteSetup(timing.setupGuessEvery),
      inviteGuesses(30, timing.inviteGuessEvery),
      signInGuesses(10, timing.signInGuessEvery),
      statusSource(stationStatusLocked),
      restartPages([](Server& s) {
        nlohmann::json restart = {{"t", "restart"}};
        broadcast(s, restart);
      }),
      wakePlayout([](Server& s) { s.autodj.poke(); }) {}

Server::~Server() {
  // The parts' threads (DuckDNS, tunnel) are joined here, while the
  // settings and the listeners they may look at still exist.
  parts_.reset();
}

}  // namespace tvl
