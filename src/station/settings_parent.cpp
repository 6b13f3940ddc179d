/*
 * Lends the settings to callbacks while mu is held; the pointer they receive is null before setup.
 */
#include "core/api_error.h"
#include "core/server.h"
#include "station/parents.h"

namespace tvl {

void StationSettings::readSettings(const std::function<void(const Config*)>& look) {
  std::lock_guard lk(s_.mu);
  look(s_.cfg.get());
}

void StationSettings::editSettings(const std::string& token, const std::function<bool(Config*)>& edit,
                                   const std::function<void(const Config*)>& then) {
  std::lock_guard lk(s_.mu);
  if (!s_.authedLocked(token)) throw errSession();
  // An edit that returns false skips the commit, but then still runs; an exception from either
  // step skips it.
  if (edit(s_.cfg.get())) s_.commitConfigLocked();
  if (then) then(s_.cfg.get());
}

}  // namespace tvl
