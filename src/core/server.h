// The one record of the running station. Lock order, where locks nest:
//   push.mu  ->  mu  ->  one of { audio.audioMu (shared), cam.mu, adj.mu,
//                                 duck.mu, tunnel.mu }
// No inner lock is held while another lock is taken, and no lock is held
// across a co_await, a network wait or a file download.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audience/listener.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/timing.h"
#include "relay/audio_state.h"
#include "subsystems.h"

namespace tvl {

struct ServerOptions {
  std::string dataDir;
  int port = 8000;
  bool tls = false;
  std::vector<std::string> lanAddrs;
  const Clock* clock = nullptr;  // the system clock when null
  Timing timing;
};

struct Server {
  Server(Executor ex, ServerOptions opts);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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
  std::map<std::string, SysTime> tokens;
  std::map<std::string, Listener> listeners;
  bool live = false;
  SysTime djSeen{};
  std::string mode = "podcast";
  std::string title;
  std::string session;
  std::string extAddr;
  std::string upnpNote;
  std::string setupCode;
  ChatState chat;

  // ---- components with their own lock
  AudioState audio;    // audio.audioMu
  CamState cam;        // cam.mu
  AdjState adj;        // adj.mu
  DuckState duck;      // duck.mu
  TunnelState tunnel;  // tunnel.mu
  PushState push;      // push.mu

  // Setup attempts run one at a time (a wrong code waits while holding it).
  AsyncMutex setupLock;

  std::string cfgPath() const { return dataDir + "/settings.json"; }
  void loadConfig();
  void saveConfig();  // caller holds mu and cfg is set
  std::string issueTokenLocked();
  bool authedLocked(const std::string& token) const { return !token.empty() && tokens.count(token); }
};

}  // namespace tvl
