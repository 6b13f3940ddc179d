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
#include "http/exchange.h"

namespace tvl {
struct Server;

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
// Checks the request's credential against the stored hash on the worker
// pool, with mu released. Wrong guesses are counted per address and each
// wrong one is answered only after the sign-in delay.
Task<RelayPullCheck> checkRelayPull(Server& s, const http::Request& req);

void registerRelayKeyAction(ActionTable& t);

}  // namespace tvl
