// The Server record's parts: the one place that knows every subsystem's
// record, so it makes and destroys them.
#include "audience/audience.h"
#include "audience/events.h"
#include "autodj/adj_state.h"
#include "cast/cast_state.h"
#include "camera/camera.h"
#include "core/ids.h"
#include "core/server.h"
#include "identity/relay_feed_state.h"
#include "reach/duck_state.h"
#include "reach/tunnel_state.h"
#include "recording/rec_state.h"
#include "relay/audio_state.h"
#include "relay/ingest.h"
#include "relay/relay.h"
#include "station/audience_parent.h"
#include "station/camera_parent.h"
#include "station/ingest_parent.h"
#include "station/status.h"

namespace tvl {

struct ServerParts {
  // s is not made yet: the parts keep references into it for later.
  ServerParts(Server& s, const Timing& t, const Clock& clock)
      : relay(audio, clock), audienceParent(s), audience(s.mu, clock, t, relay, audienceParent),
        relayFeed(t.relayGuessEvery),
        cameraParent(audience),
        camera(clock, s.mu, s, s.broadcastState, cameraParent),
        ingestParent(s),
        ingest{s.mu, s, s.broadcastState, relay, ingestParent} {}
  AudioState audio;
  Relay relay;
  StationAudienceParent audienceParent;
  Audience audience;
  AdjState adj;
  DuckState duck;
  TunnelState tunnel;
  RelayFeedState relayFeed;
  CastState cast;
  RecState rec;
  StationCameraParent cameraParent;
  Camera camera;
  StationIngestParent ingestParent;
  Ingest ingest;
};

namespace {
const SystemClock systemClock;
const Clock& clockOf(const ServerOptions& o) { return o.clock ? *o.clock : systemClock; }
}  // namespace

Server::Server(Executor e, ServerOptions o)
    : broadcastState(clockOf(o)),
      parts_(std::make_unique<ServerParts>(*this, o.timing, clockOf(o))),
      ex(e),
      clock(clockOf(o)),
      timing(o.timing),
      dataDir(std::move(o.dataDir)),
      lanAddrs(std::move(o.lanAddrs)),
      port(o.port),
      tls(o.tls),
      audio(parts_->audio),
      relay(parts_->relay),
      audience(parts_->audience),
      camera(parts_->camera),
      ingest(parts_->ingest),
      adj(parts_->adj),
      duck(parts_->duck),
      tunnel(parts_->tunnel),
      cast(parts_->cast),
      rec(parts_->rec),
      relayFeed(parts_->relayFeed),
      remoteSetup(timing.setupGuessEvery),
      signInGuesses(10, timing.signInGuessEvery),
      statusSource(stationStatusLocked),
      restartPages([](Server& s) {
        nlohmann::json restart = {{"t", "restart"}};
        broadcast(s.audience, restart);
      }) {}

Server::~Server() {
  // The parts' threads (DuckDNS, tunnel) are joined here, while the
  // settings and the listeners they may look at still exist.
  parts_.reset();
}

}  // namespace tvl
