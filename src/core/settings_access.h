// How a component reads and changes the station's settings without the
// station record. Each call holds the station's main lock (mu) for its whole
// length, so what runs inside sees and leaves the settings whole: it must
// not take mu again, push the status or broadcast, and must not wait; it may
// take the locks that come after mu in the station's lock order.
#pragma once
#include <functional>
#include <string>

#include "core/config.h"

namespace tvl {

struct SettingsAccess {
  virtual ~SettingsAccess() = default;
  // Takes mu and runs look with the settings (null until the station is set
  // up).
  virtual void readSettings(const std::function<void(const Config*)>& look) = 0;
  // Takes mu; throws the "session" error unless token opens a session, then
  // runs edit with the settings (null until set up). When edit answers true
  // the settings are written: a failed write throws "data_write", and the
  // settings are then what the file holds. then runs afterwards, still
  // under mu, unless something threw.
  virtual void editSettings(const std::string& token, const std::function<bool(Config*)>& edit,
                            const std::function<void(const Config*)>& then = nullptr) = 0;
};

}  // namespace tvl
