/*
 * Keeps the broadcast's fields under one mutex, so snapshot copies a consistent set, while setLive
 * and sourceSeen refresh the time from which endIfUnheardFor measures silence.
 */
#include "core/broadcast_state.h"

#include "core/ids.h"

namespace tvl {

Broadcast::Broadcast(const Clock& clock) : clock_(clock), session_(rid(6)) {}

bool Broadcast::isLive() const {
  std::lock_guard lk(mu_);
  return live_;
}

void Broadcast::sourceSeen() {
  SysTime now = clock_.now();
  std::lock_guard lk(mu_);
  seen_ = now;
}

std::string Broadcast::title() const {
  std::lock_guard lk(mu_);
  return title_;
}

LiveChange Broadcast::setLive(bool want) {
  SysTime now = clock_.now();
  std::lock_guard lk(mu_);
  LiveChange c{live_, want};
  live_ = want;
  seen_ = now;
  // Repeating setLive(true) while live is no start, so the session name stays and only seen_
  // moves.
  if (c.started()) session_ = rid(6);
  if (c.ended()) liveTrack_.clear();
  return c;
}

bool Broadcast::endIfUnheardFor(std::chrono::milliseconds limit) {
  SysTime now = clock_.now();
  std::lock_guard lk(mu_);
  // Silence of exactly limit keeps it live; a seen_ stored after now was read gives a negative
  // difference, which also counts as recent.
  if (!live_ || now - seen_ <= limit) return false;
  live_ = false;
  liveTrack_.clear();
  return true;
}

void Broadcast::setLiveTrack(std::string track) {
  std::lock_guard lk(mu_);
  liveTrack_ = std::move(track);
}

bool Broadcast::setMode(const std::string& mode) {
  std::lock_guard lk(mu_);
  if (mode == mode_) return false;
  mode_ = mode;
  return true;
}

void Broadcast::setTitle(std::string title) {
  std::lock_guard lk(mu_);
  title_ = std::move(title);
}

BroadcastSnapshot Broadcast::snapshot() const {
  std::lock_guard lk(mu_);
  return {live_, mode_, title_, liveTrack_, session_, seen_};
}

}  // namespace tvl
