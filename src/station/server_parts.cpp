// The Server record's parts: the one place that knows every subsystem's
// record, so it makes and destroys them.
#include "audience/audience.h"
#include "audience/events.h"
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
#include "station/audience_parent.h"
#include "station/autodj_parent.h"
#include "station/recordings_parent.h"
#include "station/status.h"

namespace tvl {

struct ServerParts {
  // s is not made yet: the parts keep references into it for later.
  ServerParts(Server& s, Executor ex, const ServerOptions& o, const Clock& clock)
      : relay(audio, clock),
        audienceParent(s),
        audience(s.mu, clock, o.timing, relay, audienceParent),
        adjParent(s),
        autodj({ex, clock, s.timing, o.dataDir, s.tasks, s.faults, relay, s.broadcastState, adjParent}),
        relayFeed(o.timing.relayGuessEvery),
        recParent(s),
        recordings({ex, clock, o.dataDir, s.tasks, relay, s.broadcastState, autodj, recParent}) {}
  AudioState audio;
  Relay relay;
  StationAudienceParent audienceParent;
  Audience audience;
  CamState cam;
  AutoDjParentOfStation adjParent;
  AutoDj autodj;
  DuckState duck;
  TunnelState tunnel;
  RelayFeedState relayFeed;
  CastState cast;
  RecordingsParentOfStation recParent;
  Recordings recordings;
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
      broadcastState(clock),
      audio(parts_->audio),
      relay(parts_->relay),
      audience(parts_->audience),
      cam(parts_->cam),
      autodj(parts_->autodj),
      duck(parts_->duck),
      tunnel(parts_->tunnel),
      cast(parts_->cast),
      recordings(parts_->recordings),
      relayFeed(parts_->relayFeed),
      remoteSetup(timing.setupGuessEvery),
      signInGuesses(10, timing.signInGuessEvery),
      statusSource(stationStatusLocked),
      restartPages([](Server& s) {
        nlohmann::json restart = {{"t", "restart"}};
        broadcast(s.audience, restart);
      }),
      wakePlayout([](Server& s) { s.autodj.poke(); }) {}

Server::~Server() {
  // The parts' threads (DuckDNS, tunnel) are joined here, while the
  // settings and the listeners they may look at still exist.
  parts_.reset();
}

}  // namespace tvl
