// The running Icecast links, one per target in the settings.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "cast/cast_link.h"

namespace tvl {

struct CastState {
  // A leaf lock: taken under mu, never while the audio lock is wanted.
  std::mutex mu;
  std::vector<std::shared_ptr<CastLink>> links;
  CastNames names;
  ~CastState() {
    for (auto& l : links) l->stop();
  }
};

}  // namespace tvl
