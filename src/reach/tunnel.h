// The quick tunnel: runs the tunnel client pointed at the station's own
// port, reads the public address it announces, restarts it with a growing
// pause when it exits, and kills it when the tunnel is switched off or the
// program is interrupted.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/supervisor.h"
#include "core/timing.h"
#include "reach/station_address.h"
#include "reach/tunnel_state.h"

namespace tvl {

// What the tunnel asks of the station.
struct TunnelParent {
  virtual ~TunnelParent() = default;
  // Where the station listens: the client is pointed at it. Takes no lock.
  virtual StationAddress address() const = 0;
};

class QuickTunnel {
 public:
  // The client's own copy, when the station provides it, lives under dataDir.
  QuickTunnel(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks, FaultPoints& faults,
              std::string dataDir, TunnelParent& parent);
  QuickTunnel(const QuickTunnel&) = delete;
  QuickTunnel& operator=(const QuickTunnel&) = delete;

  // Switch the tunnel on and off (takes the tunnel lock; the caller may hold
  // the main lock). Switching on twice starts one loop only.
  void on();
  void off();
  // The station stops: ends every generation, gives up a running download
  // (before the worker pool is joined) and kills and reaps the client.
  void stop();
  // Kills every running tunnel client of the process without waiting:
  // called at an interrupt.
  static void stopAll();

  // Adds "tunState", "tunUrl", "tunErr", "tunPct" and "tunCap". Takes the
  // tunnel lock (the caller may hold the main lock).
  void info(nlohmann::json& out);
  // Where the console line goes when the tunnel comes up: standard output
  // unless set. Takes the tunnel lock.
  void setPrint(std::function<void(const std::string&)> print);

 private:
  struct RunShare;
  // The steps of the loop, for one generation, which ends when genEnd fires.
  bool alive(std::uint64_t gen);
  void fail(std::uint64_t gen, const std::string& code);
  static Task<void> loop(QuickTunnel* t, std::uint64_t gen, std::shared_ptr<Signal> genEnd);
  Task<void> run(std::uint64_t gen);
  static Task<void> watchExit(std::shared_ptr<ChildProc> proc, std::shared_ptr<RunShare> run);
  static Task<void> watchdog(QuickTunnel* t, std::uint64_t gen, std::shared_ptr<ChildProc> proc,
                             std::shared_ptr<RunShare> run, SteadyTime deadline);
  Task<void> readLog(std::uint64_t gen, std::shared_ptr<RunShare> run);
  bool takeLine(std::uint64_t gen, const std::string& line);
  void printLine(const std::string& line);
  std::vector<std::string> clientArgs() const;
  // Makes sure the client is there (on the worker pool): "" or the failure.
  std::string ensureClient(std::uint64_t gen);

  const Executor ex_;
  const Clock& clock_;
  const Timing timing_;
  Supervisor& tasks_;
  FaultPoints& faults_;
  const std::string dataDir_;
  TunnelParent& parent_;
  TunnelState state_;
};

}  // namespace tvl
