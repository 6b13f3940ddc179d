// The one record of the running station. The subsystems' own records are
// only named here: each subsystem includes its own record's header, so code
// sees the records of its own and lower layers only. The station layer,
// which knows them all, makes and destroys the whole (see Server::Server).
// Lock order, where locks nest:
//   audience.push.mu  ->  mu  ->  one of { the relay's audio lock (shared),
//                                 the camera's, AutoDJ's, the recordings',
//                                 DuckDNS's, the tunnel's, the Icecast links' }
// The broadcast's own lock (broadcastState) is a leaf: taken under any of these
// or alone, never around another.
// An Icecast link's own lock is the innermost: taken under the links' and
// under the audio lock (the relay hands it chunks), never around another.
// No inner lock is held while another lock is taken, and no lock is held
// across a co_await, a network wait or a file download.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async.h"
#include "core/attempt_limit.h"
#include "core/broadcast_state.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/ids.h"
#include "core/pw_hash_gate.h"
#include "core/session_check.h"
#include "core/setup_attempts.h"
#include "core/supervisor.h"
#include "core/timing.h"

namespace tvl {

struct Audience;
struct AudioState;
class Relay;
class Camera;
struct Ingest;
class AutoDj;
class Recordings;
class DuckDns;
class QuickTunnel;
class PortMapping;
class IcecastPush;
class StationIcon;
class RelayCredential;
struct ServerParts;

struct ServerOptions {
  std::string dataDir;
  int port = 8000;
  bool tls = false;
  std::vector<std::string> lanAddrs;
  const Clock* clock = nullptr;  // the system clock when null
  Timing timing;
};

struct Server final : SessionCheck {
  Server(Executor ex, ServerOptions opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Made before the parts, which are handed it (its own lock; see below).
  Broadcast broadcastState;  // live, session, mode, title, the console's last sign

 private:
  // Owns the subsystems' records below. It is let go first when the record
  // is destroyed, so the background threads it joins still see the rest.
  std::unique_ptr<ServerParts> parts_;

 public:
  // ---- fixed after start-up
  Executor ex;
  const Clock& clock;
  Timing timing;
  std::string dataDir;
  std::vector<std::string> lanAddrs;
  int port;
  bool tls;

  // ---- guarded by mu
  std::mutex mu;
  std::unique_ptr<Config> cfg;  // none until the station is set up
  // Session tokens by the SHA-256 of the token (tokenKey), with their
  // expiry: a lookup's timing tells nothing about the tokens themselves.
  std::map<std::string, SysTime> tokens;
  // Names this run of the process: a page whose session ended can tell a
  // restarted station (which forgot every listener) from a removal.
  const std::string boot = rid(6);
  std::string extAddr;
  std::string upnpNote;
  std::string setupCode;

  // ---- components with their own lock (and broadcastState, above)
  AudioState& audio;    // the relay's own: tests look inside, code asks the relay
  Relay& relay;         // the one owner of audio: ask it
  Audience& audience;   // the register, chat, pushes (push.mu), guards; under mu
  Camera& camera;       // its own lock (a leaf): ask it
  Ingest& ingest;       // what "/api/ingest" works with

  // ---- components that own their state and ask the station through a
  // parent interface of their own (see station/parents.h,
  // station/autodj_parent.h and station/recordings_parent.h)
  AutoDj& autodj;          // its own lock
  Recordings& recordings;  // its own lock: the recordings (a leaf)
  DuckDns& duck;           // duck.mu
  QuickTunnel& tunnel;     // tunnel.mu
  PortMapping& portMap;    // its outcome is kept in extAddr and upnpNote
  IcecastPush& cast;       // cast.mu: the Icecast links
  StationIcon& icon;       // the icon files and manifests
  RelayCredential& relayCredential;  // its pulls under mu, its guesses with their own lock

  // ---- background work: every loop and one-off task runs under it
  Supervisor tasks;
  FaultPoints faults;  // tests make a loop's pass throw

  // ---- guesses and slow work, each with its own (leaf) lock
  PwHashGate pwHash;                // password hashes waiting for the pool
  RemoteSetupAttempts remoteSetup;  // setup from other computers
  // Wrong sign-in passwords per address: a burst of 10, then one every
  // timing.signInGuessEvery.
  AttemptLimiter signInGuesses;

  // Builds the status record from every part; set by the station layer
  // that makes the record. The caller holds mu (see statusLocked).
  std::function<nlohmann::json(Server&)> statusSource;
  // Tells every listener page to restart its player ({"t":"restart"}): the
  // relay asks for it when the air changes format. Set by the station layer;
  // called with no lock held.
  std::function<void(Server&)> restartPages;
  // Wakes the AutoDJ playout loop at once (the console said it went silent).
  // Set by the station layer; called with no lock held.
  std::function<void(Server&)> wakePlayout;

  std::string cfgPath() const { return dataDir + "/settings.json"; }
  void loadConfig();
  // Writes the settings; the caller holds mu and cfg is set. When the write
  // fails, the settings are read back from the file (so they are what a
  // restart would find) and the action fails with "data_write".
  void commitConfigLocked();
  static std::string tokenKey(const std::string& token);
  std::string issueTokenLocked();
  bool authedLocked(const std::string& token) const override;
  void dropTokenLocked(const std::string& token);
  // Ends every session but the one of keep (a password change).
  void dropOtherTokensLocked(const std::string& keep);
};

}  // namespace tvl
