// What one benchmark run shares between the source, the listeners and the
// orchestration: the posted history, the measurement window and the
// figures gathered in it. Everything runs on one thread.
#pragma once
#include <string>
#include <vector>

#include "common.hpp"
#include "history.hpp"

namespace bench {

struct RunState {
  History hist;
  // Latencies are kept for pieces posted inside [w0, w1); bytes are counted
  // while `measuring`.
  Clock::time_point w0 = Clock::time_point::max();
  Clock::time_point w1 = Clock::time_point::max();
  bool measuring = false;
  bool stopping = false;
  std::vector<float> latMs;
  std::uint64_t windowBytes = 0;
  int sourceErrors = 0;
  double sourceLateMaxMs = 0;  // worst lateness of a post against real time
  std::string sourceNote;
  std::vector<char> readBuf = std::vector<char>(1 << 16);  // shared: reads never overlap
};

}  // namespace bench
