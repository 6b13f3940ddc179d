/*
 * Creates, finds, lists and deletes the invitations kept in the settings, keyed by code. Typed
 * codes pass through invNorm before lookup; generated ones already consist of characters it leaves
 * alone. Visitors' attempts go through guessInviteLocked, which puts a per-address allowance in
 * front of the plain lookup. Changes are made in memory only, so the caller commits the settings
 * afterwards.
 */
#include "audience/invites.h"

#include <algorithm>
#include <vector>

#include "audience/limits.h"
#include "core/ids.h"
#include "audience/audience.h"

namespace tvl {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::int64_t kMaxUses = 1000;
constexpr std::int64_t kMaxDays = 365;

}  // namespace

std::string invCode() {
  // Bytes of 248 and above are thrown away so each of the 31 characters is
  // equally likely (248 = 8 x 31).
  std::string code;
  while (code.size() < 8) {
    for (unsigned char b : randomBytes(16)) {
      // Once eight characters are there, the rest of the batch is skipped. For example, byte 33
      // gives 33 % 31 = 2, the letter C, and byte 250 is dropped.
      if (b >= 248 || code.size() == 8) continue;
      code += kAlphabet[b % kAlphabet.size()];
    }
  }
  return code;
}

std::string invNorm(std::string_view text) {
  std::string out;
  // The limit counts characters kept, not read, so spaces and dashes use none of the 16: "ab-2 c"
  // becomes "AB2C".
  for (std::size_t i = 0; i < text.size() && out.size() < 16; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The only letters outside ASCII whose upper case is an ASCII letter:
    // dotless i (U+0131) and long s (U+017F).
    if (c == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB1) {
      out += 'I';
      ++i;
    } else if (c == 0xC5 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      out += 'S';
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out += char(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += char(c);
    }
  }
  return out;
}

Invite* invLookupLocked(Audience& s, const std::string& code) {
  if (!s.cfg() || code.empty()) return nullptr;
  auto it = s.cfg()->Invites.find(code);
  // An invitation that is stored but no longer valid looks the same to callers as one that does
  // not exist.
  if (it == s.cfg()->Invites.end() || !it->second.ok(s.clock.unixNow())) return nullptr;
  return &it->second;
}

Invite* guessInviteLocked(Audience& s, const std::string& code, const std::string& addr) {
  if (code.empty()) return nullptr;
  // The guess is taken before the lookup, so an address with none left learns nothing about the
  // code. A valid code gets its guess back below.
  if (!s.inviteGuesses.take(addr, s.clock.now())) throw errTooMany();
  Invite* inv = invLookupLocked(s, code);
  if (inv) s.inviteGuesses.giveBack(addr);
  return inv;
}

ApiErr errInviteBad() { return ApiErr(403, "This invitation link is no longer valid.", "invite_bad"); }

nlohmann::json invPublicLocked(Audience& s) {
  std::int64_t now = s.clock.unixNow();
  // Pointers into the map avoid copying; they hold because mu is held and nothing here changes the
  // map.
  std::vector<std::pair<const std::string*, const Invite*>> all;
  if (s.cfg())
    for (const auto& [code, inv] : s.cfg()->Invites) all.emplace_back(&code, &inv);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second->At > b.second->At; });
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [code, inv] : all)
    list.push_back({{"code", *code}, {"name", inv->Name}, {"uses", inv->Uses}, {"used", inv->Used},
                    {"exp", inv->Exp}, {"at", inv->At}, {"ok", inv->ok(now)}});
  return {{"ok", true}, {"invites", std::move(list)}, {"inviteOnly", s.cfg() && s.cfg()->InviteOnly}};
}

void invDropInvalidLocked(Audience& s) {
  if (!s.cfg()) return;
  std::int64_t now = s.clock.unixNow();
  std::erase_if(s.cfg()->Invites, [&](const auto& kv) { return !kv.second.ok(now); });
}

std::string invCreateLocked(Audience& s, const std::string& name, std::int64_t uses, std::int64_t days) {
  // cfg() must not be null here; the caller checks it.
  auto& invites = s.cfg()->Invites;
  std::int64_t now = s.clock.unixNow();
  if (invites.size() >= audience::kMaxInvites) {
    invDropInvalidLocked(s);
    // Invalid invitations go first. If that frees no place, the oldest by At is deleted even
    // though it is still valid.
    while (invites.size() >= audience::kMaxInvites) {
      auto oldest = std::min_element(invites.begin(), invites.end(),
                                     [](const auto& a, const auto& b) { return a.second.At < b.second.At; });
      invites.erase(oldest);
    }
  }
  std::string code = invCode();
  while (invites.count(code)) code = invCode();
  Invite inv;
  inv.Name = name;
  // Anything below 1 is stored as 0, and 5000 becomes 1000.
  inv.Uses = uses < 1 ? 0 : std::min(uses, kMaxUses);
  inv.Used = 0;
  inv.At = now;
  // The cap is applied before multiplying, so a huge number of days cannot overflow. 7 days adds
  // 604800 seconds; zero or less stores 0.
  inv.Exp = days > 0 ? now + std::min(days, kMaxDays) * 86400 : 0;
  invites[code] = inv;
  return code;
}

}  // namespace tvl
