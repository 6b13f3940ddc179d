// The relay feed's credential: the user name and generated password that an
// Icecast server's <relay> sends with HTTP basic authentication. The
// broadcaster creates and revokes it with the "relaykey" action; the
// settings keep only the password's PBKDF2 hash.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/actions.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/pw_hash_gate.h"
#include "core/settings_access.h"
#include "core/timing.h"
#include "http/exchange.h"
#include "identity/relay_feed_state.h"

namespace tvl {

inline constexpr const char* kRelayFeedPath = "/relay.mp3";
inline constexpr const char* kRelayUser = "relay";
// The WWW-Authenticate value of a refused pull.
inline constexpr const char* kRelayChallenge = "Basic realm=\"Tavrilo relay\", charset=\"UTF-8\"";

struct BasicCredential {
  std::string user;
  std::string password;
};
// The user name and password of an "Authorization: Basic ..." value; none
// when the scheme is another, the base64 is bad or there is no colon.
std::optional<BasicCredential> parseBasicAuth(std::string_view header);

// The outcome of checking one pull of the feed: let in (status 0, with the
// signal that ends it when the credential goes) or refused.
struct RelayPullCheck {
  int status = 0;
  std::string text;
  bool challenge = false;  // a 401 that asks for the credential
  std::shared_ptr<Signal> revoked;
};
// The credential's owner: it keeps the pulls let in and the wrong guesses,
// and finds the credential itself in the station's settings.
class RelayCredential {
 public:
  RelayCredential(const Clock& clock, const Timing& timing, PwHashGate& pwHash, SettingsAccess& settings);
  RelayCredential(const RelayCredential&) = delete;
  RelayCredential& operator=(const RelayCredential&) = delete;

  // Checks the request's credential against the stored hash on the worker
  // pool, with no lock held. Wrong guesses are counted per address and each
  // wrong one is answered only after the sign-in delay.
  Task<RelayPullCheck> checkPull(const http::Request& req);

  // "relaykey": "op" "create" makes a new credential (ending the pulls of an
  // earlier one) and answers its password, the only time it is ever shown;
  // "revoke" removes it and ends every pull at once; anything else reads
  // whether one exists.
  Task<Json> relaykey(ActionCtx& c);

 private:
  // Inside a settings call (the main lock held), which guards the pulls.
  void endPullsLocked();

  const Clock& clock_;
  const std::chrono::milliseconds loginDelay_;
  PwHashGate& pwHash_;
  SettingsAccess& settings_;
  RelayFeedState state_;
};

}  // namespace tvl
