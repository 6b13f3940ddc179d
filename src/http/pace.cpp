#include "http/pace.h"

namespace tvl::http {
namespace {
// The time `bytes` take at `perSecond`; no rate means no limit beyond the grace.
PaceClock::duration atRate(std::size_t bytes, std::size_t perSecond) {
  if (perSecond == 0) return PaceClock::duration::zero();
  return std::chrono::duration_cast<PaceClock::duration>(std::chrono::duration<double>(double(bytes) / double(perSecond)));
}
}  // namespace

PaceClock::duration replyWriteTime(const HttpLimits& l, std::size_t bytes) {
  return l.writeGrace + atRate(bytes, l.writeMinRate);
}

PaceClock::time_point bodyDeadline(const HttpLimits& l, PaceClock::time_point start, std::size_t received) {
  return start + l.bodyGrace + atRate(received, l.bodyMinRate);
}

}  // namespace tvl::http
