// The broadcaster's sessions as an action asks about them.
#pragma once
#include <string>

namespace tvl {

class SessionCheck {
 public:
  // True when token names a session that has not expired. The caller holds
  // the station lock (Server::mu).
  virtual bool authedLocked(const std::string& token) const = 0;

 protected:
  ~SessionCheck() = default;
};

}  // namespace tvl
