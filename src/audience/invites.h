// Invitation links: codes, their normal form, lookup, listing and creation.
// Invitations live in the settings record; every operation that takes the
// audience expects mu held.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/api_error.h"

namespace tvl {
struct Audience;
struct Invite;

// A fresh random code: 8 characters from "ABCDEFGHJKMNPQRSTUVWXYZ23456789".
std::string invCode();
// Upper-cased (simple case mapping), only A-Z and 0-9 kept, at most 16.
std::string invNorm(std::string_view text);
// The invitation with that code when it is valid now; null otherwise.
Invite* invLookupLocked(Audience& s, const std::string& code);
// A code that a visitor at addr tries ("invcheck", "join"): the invitation
// when it is valid now, else null. A wrong code spends one of the address's
// guesses; with none left it throws errTooMany without looking. An empty
// code guesses nothing and is null.
Invite* guessInviteLocked(Audience& s, const std::string& code, const std::string& addr);
ApiErr errInviteBad();
// {"ok":true,"invites":[...newest first],"inviteOnly":...}.
nlohmann::json invPublicLocked(Audience& s);
// Stores a new invitation (making room when 500 are stored); returns its code.
std::string invCreateLocked(Audience& s, const std::string& name, std::int64_t uses, std::int64_t days);
// Deletes every invitation that is not valid now.
void invDropInvalidLocked(Audience& s);

}  // namespace tvl
