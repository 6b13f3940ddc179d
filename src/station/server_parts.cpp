// The Server record's parts: the one place that knows every subsystem's
// record, so it makes and destroys them.
#include "audience/audience.h"
#include "audience/events.h"
#include "autodj/autodj.h"
#include "camera/camera.h"
#include "core/ids.h"
#include "core/server.h"
#include "identity/relay_credential.h"
#include "recording/recording.h"
#include "relay/audio_state.h"
#include "relay/ingest.h"
#include "relay/relay.h"
#include "station/audience_parent.h"
#include "station/autodj_parent.h"
#include "station/camera_parent.h"
#include "station/parents.h"
#include "station/recordings_parent.h"
#include "station/status.h"

namespace tvl {

struct ServerParts {
  // s is not made yet: the parts keep references into it for later.
  ServerParts(Server& s, const Executor& ex, const Clock& clock, const ServerOptions& o);
  AudioState audio;
  Relay relay;
  StationAudienceParent audienceParent;
  Audience audience;
  AutoDjParentOfStation adjParent;
  AutoDj autodj;
  RecordingsParentOfStation recParent;
  Recordings recordings;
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
  StationCameraParent cameraParent;
  Camera camera;
  StationIngestParent ingestParent;
  Ingest ingest;
};

namespace {
const SystemClock systemClock;
const Clock& clockOf(const ServerOptions& o) { return o.clock ? *o.clock : systemClock; }
}  // namespace

// The components keep references to the record's supervisor, fault points
// and hash gate, which are made right after the parts and used only once
// the record is whole.
ServerParts::ServerParts(Server& s, const Executor& ex, const Clock& clock, const ServerOptions& o)
    : relay(audio, clock),
      audienceParent(s),
      audience(s.mu, clock, o.timing, relay, audienceParent),
      adjParent(s),
      autodj({ex, clock, s.timing, o.dataDir, s.tasks, s.faults, relay, s.broadcastState, adjParent}),
      recParent(s),
      recordings({ex, clock, o.dataDir, s.tasks, relay, s.broadcastState, autodj, recParent}),
      settingsParent(s),
      reachParent(s),
      identityParent(s),
      castParent(s),
      duck(ex, clock, o.timing, s.tasks, s.faults, reachParent),
      tunnel(ex, clock, o.timing, s.tasks, s.faults, o.dataDir, reachParent),
      portMap(ex, clock, o.timing, s.tasks, reachParent),
      cast(o.timing, castParent),
      icon(o.dataDir, clock, identityParent),
      relayCredential(clock, o.timing, s.pwHash, settingsParent),
      cameraParent(audience),
      camera(clock, s.mu, s, s.broadcastState, cameraParent),
      ingestParent(s),
      ingest{s.mu, s, s.broadcastState, relay, ingestParent} {}

Server::Server(Executor e, ServerOptions o)
    : broadcastState(clockOf(o)),
      parts_(std::make_unique<ServerParts>(*this, e, clockOf(o), o)),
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
      autodj(parts_->autodj),
      recordings(parts_->recordings),
      duck(parts_->duck),
      tunnel(parts_->tunnel),
      portMap(parts_->portMap),
      cast(parts_->cast),
      icon(parts_->icon),
      relayCredential(parts_->relayCredential),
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
