// The camera relay's state, guarded by its own lock (a leaf: nothing else is
// taken while it is held).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {

inline constexpr std::size_t kCamGopMax = 240;    // records kept for late joiners
inline constexpr std::size_t kCamViewerQueue = 90;  // how far a viewer may fall behind

// One open viewer stream.
struct CamSub {
  CamSub(std::string listenerId) : ch(kCamViewerQueue), id(std::move(listenerId)) {}
  ByteQueue ch;
  std::string id;
  bool needKey = false;  // drop everything until the next key frame (cam.mu)
};

struct CamState {
  std::mutex mu;
  bool on = false;
  std::vector<Bytes> gop;  // last key frame and the deltas after it
  std::set<std::shared_ptr<CamSub>> subs;
  std::int64_t frames = 0;  // records taken in since switched on
  std::int64_t bytes = 0;   // their length, headers included
  SysTime since{};          // when last switched on
  std::shared_ptr<Signal> stop;  // fired when switched off; ends the viewers
};

}  // namespace tvl
