// The quick tunnel's state, guarded by the tunnel lock. Its background
// work (download, client process, pauses) runs on threads that this record
// owns: they are stopped and joined, and the client killed, when it goes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  std::condition_variable cv;        // wakes pauses when gen moves
  bool closing = false;              // the record is going away
  std::atomic<bool> abort{false};    // gives up a running download
  std::mutex dlMu;  // one download at a time; only mu is taken inside it
  struct Loop {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loop> loops;
  // Prints the console line when the tunnel comes up; standard output when
  // empty. Set before the tunnel is switched on.
  std::function<void(const std::string&)> print;
};

}  // namespace tvl
