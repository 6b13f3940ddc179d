// The library changes that the "adj" action asks for, worked out on a copy
// so that a refused request changes nothing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "autodj/adj_state.h"
#include "core/params.h"

namespace tvl {

// The saved part of the state plus the playout position.
struct AdjLibrary {
  bool On = false;
  std::vector<adjTrack> Tracks;
  std::string CurID;
  std::size_t pos = 0;
};

struct AdjEdit {
  std::string remove;            // empty: remove nothing
  std::optional<Json> order;     // an array of ids
  std::optional<bool> on;
};
AdjEdit adjEditFrom(const Params& p);

// Remove, then reorder, then switch. Throws the "adj_none" error when the
// request would switch on an empty library. Returns the removed tracks.
std::vector<adjTrack> adjApply(AdjLibrary& lib, const AdjEdit& e);

}  // namespace tvl
