// The running station: the Server record, the I/O threads and the listening
// socket, started in the order the program needs. Tests start one in-process
// on an ephemeral port with a temporary data folder.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/server.h"

namespace tvl {
struct Site;
namespace http {
struct HttpLimits;
}

struct StationConfig {
  std::string dataDir;
  int port = 8000;
  std::string cert, key;
  std::vector<std::string> lanAddrs;
  const Clock* clock = nullptr;
  Timing timing;
  int threads = 0;  // 0: one per core, at least two
  // Changes the HTTP layer's limits beyond the intervals of `timing` (tests
  // shrink the reply budgets with it).
  std::function<void(http::HttpLimits&)> tuneHttp;
};

class Station {
 public:
  explicit Station(StationConfig c);
  ~Station();
  // Makes the Server record, loads the settings, starts the background tasks
  // and writes the setup code when the station is not set up.
  void init();
  // Binds the port; returns an error message or "".
  std::string bind();
  // Loads the certificate when HTTPS was asked for; error message or "".
  std::string prepareTls();
  // Starts the I/O threads and accepting connections.
  void serve();
  void stop();

  Server& server() { return *server_; }
  // The route and action tables the front door serves; made by init().
  const Site& site() const;
  int port() const;
  bool tls() const { return !cfg_.cert.empty() && !cfg_.key.empty(); }

 private:
  struct Impl;
  StationConfig cfg_;
  // The server record outlives the I/O context, whose destruction ends the
  // coroutines that still refer to it.
  std::unique_ptr<Server> server_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl
