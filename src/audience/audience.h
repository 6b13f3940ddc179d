// The audience: the listener register, the chat, the listeners' event
// queues, and the guards against floods from one address. It owns them and
// asks the station around it (its parent) for the settings, the status
// record and the broadcaster's sessions, nothing more.
#pragma once
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "audience/audience_guards.h"
#include "audience/chat_state.h"
#include "audience/push_state.h"
#include "audience/register.h"
#include "core/attempt_limit.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/session_check.h"
#include "core/timing.h"

namespace tvl {
class Relay;

class AudienceParent : public SessionCheck {
 public:
  // The settings; null until the station is set up. The caller holds mu.
  virtual Config* settingsLocked() = 0;
  // Writes the settings. When that fails they are read back from the file
  // and the "data_write" error is thrown. The caller holds mu.
  virtual void commitSettingsLocked() = 0;
  // The station's status record. The caller holds mu.
  virtual nlohmann::json statusLocked() = 0;

 protected:
  ~AudienceParent() = default;
};

struct Audience {
  // mu is the station lock: it guards the register, the chat log, the bans
  // and the settings. Made before the rest of the station record: nothing
  // here may use mu or the parent until that exists.
  Audience(std::mutex& mu, const Clock& clock, const Timing& timing, Relay& relay, AudienceParent& parent)
      : mu(mu), clock(clock), timing(timing), relay(relay),
        audienceGuards(timing), inviteGuesses(30, timing.inviteGuessEvery), parent_(parent) {}
  Audience(const Audience&) = delete;
  Audience& operator=(const Audience&) = delete;

  std::mutex& mu;
  const Clock& clock;
  const Timing timing;
  Relay& relay;

  ListenerRegister listeners;  // under mu
  ChatState chat;              // under mu
  PushState push;              // push.mu, taken before mu
  AudienceGuards audienceGuards;
  // Wrong invitation codes ("invcheck", "join") per address: a burst of 30,
  // then one every timing.inviteGuessEvery.
  AttemptLimiter inviteGuesses;

  // The parent's, for the audience's code. The caller holds mu.
  Config* cfg() const { return parent_.settingsLocked(); }
  void commitConfigLocked() { parent_.commitSettingsLocked(); }
  bool authedLocked(const std::string& token) const { return parent_.authedLocked(token); }
  nlohmann::json statusLocked() { return parent_.statusLocked(); }
  const SessionCheck& sessions() const { return parent_; }

 private:
  AudienceParent& parent_;
};

}  // namespace tvl
