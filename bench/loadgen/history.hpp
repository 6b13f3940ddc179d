// Every byte the source has posted, in order, with the end offset and post
// time of each piece. Listeners find where their stream starts in it, check
// every byte they receive against it, and read piece boundaries from it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"

namespace bench {

struct Posted {
  std::uint64_t end = 0;  // offset just past the piece's last byte
  Clock::time_point at;   // when the source began to send it
};

class History {
 public:
  void post(std::string_view piece, Clock::time_point at) {
    bytes_.append(piece);
    pieces_.push_back(Posted{bytes_.size(), at});
  }
  std::uint64_t size() const { return bytes_.size(); }
  const std::vector<Posted>& pieces() const { return pieces_; }

  bool matches(std::uint64_t pos, const char* p, std::size_t n) const {
    return pos + n <= bytes_.size() && std::memcmp(bytes_.data() + pos, p, n) == 0;
  }

  // Where a stream whose first bytes are `head` begins: the latest match
  // among the last `window` bytes, or -1. The source audio is noise, so a
  // run of 64 bytes occurs once.
  std::int64_t locate(std::string_view head, std::size_t window) const {
    std::size_t from = bytes_.size() > window ? bytes_.size() - window : 0;
    std::boyer_moore_horspool_searcher searcher(head.begin(), head.end());
    std::int64_t found = -1;
    auto it = bytes_.begin() + std::ptrdiff_t(from);
    for (;;) {
      auto hit = std::search(it, bytes_.end(), searcher);
      if (hit == bytes_.end()) break;
      found = hit - bytes_.begin();
      it = hit + 1;
    }
    return found;
  }

  // The first piece that ends after `pos` and was posted at or after `since`:
  // pieces posted before a listener connected say nothing about delivery.
  std::size_t firstPieceAfter(std::uint64_t pos, Clock::time_point since) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](std::uint64_t p, const Posted& x) { return p < x.end; });
    while (it != pieces_.end() && it->at < since) ++it;
    return std::size_t(it - pieces_.begin());
  }

  // End offset of the last piece posted before `t` (0 when none).
  std::uint64_t endBefore(Clock::time_point t) const {
    std::uint64_t end = 0;
    for (const Posted& p : pieces_)
      if (p.at < t) end = p.end;
    return end;
  }

 private:
  std::string bytes_;
  std::vector<Posted> pieces_;
};

}  // namespace bench
