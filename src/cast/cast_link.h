// One Icecast target's source connection: a sink of the relay whose chunks
// a thread of its own sends with libshout, reconnecting with back-off.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/async.h"
#include "core/config.h"
#include "relay/audio_state.h"

namespace tvl {

struct CastNames {
  std::string name, description, url;
};

struct CastPace {
  std::chrono::milliseconds retry{2000};     // first pause after a failure
  std::chrono::milliseconds retryCap{60000};  // pauses double up to this
  std::chrono::milliseconds steady{30000};   // on air this long: pauses start again small
};

// What the console shows of a link.
struct CastView {
  std::string state = "idle";  // idle, connecting, on, error
  std::string err;             // while "error" (and kept as the last error)
  std::string detail;          // libshout's own words for it
  std::int64_t errors = 0;     // failed connections and lost ones so far
};

class CastLink : public ChunkSink, public std::enable_shared_from_this<CastLink> {
 public:
  CastLink(CastTarget target, CastNames names, CastPace pace, std::string airTitle);
  ~CastLink();
  const CastTarget& target() const { return target_; }

  // Starts the thread; it holds the link until it ends.
  void start();
  // Asks the thread to end; it closes the connection as soon as its
  // current call returns.
  void stop();
  // Waits up to d for the thread to end; true when it has.
  bool waitEnded(std::chrono::milliseconds d);

  void setNames(CastNames n);
  CastView view();

  // Called under the audio lock: never blocks.
  void takeChunk(std::uint64_t seq, const Bytes& chunk, const Bytes& titleBlock) override;

 private:
  void run();
  // Waits while nothing happens: false when stopped.
  bool pause(std::chrono::milliseconds d);
  void setState(const char* state);
  void fail(const char* err, const std::string& detail);

  const CastTarget target_;
  const CastPace pace_;
  const void* lastBlock_ = nullptr;  // only touched under the audio lock

  std::mutex mu_;  // a leaf: taken under the audio lock
  std::condition_variable cv_;
  std::deque<Bytes> queue_;
  bool overflow_ = false;
  bool stop_ = false;
  bool ended_ = false;
  std::string title_;
  bool titleNew_ = false;
  CastNames names_;
  CastView view_;
  std::thread thread_;
};

}  // namespace tvl
