// The audio relay's state: the ring, the subscriber queues and the
// generation number, all guarded by the audio lock (audioMu).
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {

struct AudioSub {
  std::shared_ptr<ByteQueue> queue;
  std::string listenerId;
};

struct AudioState {
  std::shared_mutex audioMu;
  std::deque<Bytes> ring;                 // the last 12 chunks
  std::map<ByteQueue*, AudioSub> subs;     // one entry per open listener stream
  std::map<std::string, int> streamsById;  // open streams per listener id, kept with subs
  std::int64_t genID = 0;
  SysTime lastIn{};
};

}  // namespace tvl
