// The quick tunnel's state, guarded by the tunnel lock. Its background work
// (download, client process, pauses) is a coroutine per generation on the
// station's context, the blocking download on the worker pool;
// QuickTunnel::stop ends them and kills the client.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/async.h"

namespace tvl {

struct ChildProc;

struct TunnelState {
  TunnelState();
  ~TunnelState();
  TunnelState(const TunnelState&) = delete;
  TunnelState& operator=(const TunnelState&) = delete;

  std::mutex mu;
  bool wanted = false;
  std::string state = "off";  // "off", "download", "start", "on", "err"
  std::string url;            // public address without the trailing "/"
  std::string err;            // "", "dl", "unsupported", "timeout", "exited"
  int pct = 0;                // download progress; keeps its last value
  std::shared_ptr<ChildProc> proc;
  std::uint64_t gen = 0;  // every switch on and off moves it on

  // ---- machinery (mu guards all but abort and dlMu)
  // Fired when generation gen ends (its pauses and watchdog give up); a new
  // generation gets a new one.
  std::shared_ptr<Signal> genEnd = std::make_shared<Signal>();
  bool closing = false;            // the station stops
  std::atomic<bool> abort{false};  // gives up a running download
  std::mutex dlMu;  // one download at a time; only mu is taken inside it
  // Prints the console line when the tunnel comes up; standard output when
  // empty.
  std::function<void(const std::string&)> print;
};

}  // namespace tvl
