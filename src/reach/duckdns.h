// The DuckDNS updater: keeps the station's DuckDNS name pointed at this
// computer, at start-up, every few minutes and whenever the settings change.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/params.h"
#include "core/supervisor.h"
#include "core/timing.h"
#include "reach/duck_state.h"
#include "reach/station_address.h"

namespace tvl {

struct DuckKeys {
  std::string name, token;
};

// What the updater asks of the station.
struct DuckParent {
  virtual ~DuckParent() = default;
  // The DuckDNS name and token of the settings, copied (empty before set-up).
  // Takes the station's main lock.
  virtual DuckKeys duckKeys() = 0;
  // Where the station listens. Takes no lock.
  virtual StationAddress address() const = 0;
};

class DuckDns {
 public:
  DuckDns(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks, FaultPoints& faults,
          DuckParent& parent);
  DuckDns(const DuckDns&) = delete;
  DuckDns& operator=(const DuckDns&) = delete;

  // Starts the updater on the station's context; its first pass runs at once.
  void start();
  // Ends the updater and gives up a running exchange: called when the station
  // stops, before the worker pool is joined.
  void stop();
  // Marks an update as due ("wait") and wakes the updater. Takes the duck
  // lock only (the caller may hold the main lock).
  void now();
  // Adds "duckDomain", "duckSet", "duckStatus", "duckAt", "duckUrl" to the
  // status record from the settings the caller read (null before set-up).
  // Takes the duck lock. The token is never reported.
  void info(const Config* settings, nlohmann::json& status);

 private:
  static Task<void> loop(DuckDns* d);
  Task<void> pass();
  std::string urlWith(const std::string& domain, const std::string& status) const;

  const Executor ex_;
  const Clock& clock_;
  const Timing timing_;
  Supervisor& tasks_;
  FaultPoints& faults_;
  DuckParent& parent_;
  DuckState state_;
};

// Applies the DuckDNS keys of the settings action to the settings. Throws
// the "dd_bad" error; returns true when the DuckDNS settings changed.
bool duckSettings(Config& c, const Params& p);

}  // namespace tvl
