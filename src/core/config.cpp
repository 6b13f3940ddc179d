/*
 * Turns the settings record into JSON text and back, and moves that text to and from disk.
 * encodeConfig and parseConfig mirror each other by member name, so a new setting needs a line in
 * both. Parsing is all or nothing: one known member of a wrong type makes the whole text count as
 * no settings. Unknown members are skipped, so they vanish from the file at the next save.
 */
#include "core/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/files.h"

namespace tvl {
namespace {
using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// Thrown by the readers below and by parseConfig itself, which catches it and returns nothing,
// dropping the half-filled record.
struct BadType {};

// Known members must have the right JSON type; null leaves the zero value.
void readText(const Json& o, const char* k, std::string& out) {
  // The test for presence has to come first, since indexing a const JSON object with a missing key
  // is undefined in nlohmann's library.
  if (!o.contains(k) || o[k].is_null()) return;
  if (!o[k].is_string()) throw BadType{};
  out = o[k].get<std::string>();
}
void readBool(const Json& o, const char* k, bool& out) {
  if (!o.contains(k) || o[k].is_null()) return;
  if (!o[k].is_boolean()) throw BadType{};
  out = o[k].get<bool>();
}
void readInt(const Json& o, const char* k, std::int64_t& out) {
  if (!o.contains(k) || o[k].is_null()) return;
  const Json& v = o[k];
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer holds for both. So -5
  // is taken here, 5 in the next branch, and 9223372036854775808, one above INT64_MAX, is refused,
  // as is 5.0, which is a float.
  if (v.is_number_integer() && !v.is_number_unsigned()) out = v.get<std::int64_t>();
  else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) out = std::int64_t(v.get<std::uint64_t>());
  else throw BadType{};
}
}  // namespace

std::string encodeConfig(const Config& c) {
  OJson o;
  o["station"] = c.Station;
  o["tagline"] = c.Tagline;
  o["pwSalt"] = c.PwSalt;
  o["pwHash"] = c.PwHash;
  o["approval"] = c.Approval;
  o["maxListeners"] = c.MaxListeners;
  o["chatOn"] = c.ChatOn;
  o["icon"] = c.Icon;
  o["created"] = c.Created;
  // From here on members that hold their default are left out; parseConfig starts from a default
  // Config, so a missing one comes back as the same value.
  if (!c.DuckDomain.empty()) o["duckDomain"] = c.DuckDomain;
  if (!c.DuckToken.empty()) o["duckToken"] = c.DuckToken;
  if (!c.Invites.empty()) {
    OJson inv = OJson::object();
    for (const auto& [code, i] : c.Invites) {  // std::map: ascending byte order
      OJson e;
      e["n"] = i.Name;
      e["uses"] = i.Uses;
      e["used"] = i.Used;
      e["exp"] = i.Exp;
      e["at"] = i.At;
      inv[code] = std::move(e);
    }
    o["invites"] = std::move(inv);
  }
  if (c.InviteOnly) o["inviteOnly"] = true;
  if (c.Tunnel) o["tunnel"] = true;
  if (!c.RelayUser.empty()) o["relayUser"] = c.RelayUser;
  if (!c.RelaySalt.empty()) o["relaySalt"] = c.RelaySalt;
  if (!c.RelayHash.empty()) o["relayHash"] = c.RelayHash;
  if (!c.Casts.empty()) {
    OJson list = OJson::array();
    for (const CastTarget& t : c.Casts)
      list.push_back(OJson{{"id", t.Id}, {"host", t.Host}, {"port", t.Port}, {"mount", t.Mount},
                           {"user", t.User}, {"password", t.Password}, {"tls", t.Tls}});
    o["icecast"] = std::move(list);
  }
  if (c.RecordOff) o["recordOff"] = true;
  if (c.RecordLimitGb != 0) o["recordLimitGb"] = c.RecordLimitGb;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw and lose the
  // save.
  return o.dump(2, ' ', false, OJson::error_handler_t::replace);
}

std::optional<Config> parseConfig(const std::string& text) {
  Json o = Json::parse(text, nullptr, false);
  if (o.is_discarded() || !o.is_object()) return std::nullopt;
  Config c;
  try {
    readText(o, "station", c.Station);
    readText(o, "tagline", c.Tagline);
    readText(o, "pwSalt", c.PwSalt);
    readText(o, "pwHash", c.PwHash);
    readBool(o, "approval", c.Approval);
    readInt(o, "maxListeners", c.MaxListeners);
    readBool(o, "chatOn", c.ChatOn);
    readInt(o, "icon", c.Icon);
    readInt(o, "created", c.Created);
    readText(o, "duckDomain", c.DuckDomain);
    readText(o, "duckToken", c.DuckToken);
    if (o.contains("invites") && !o["invites"].is_null()) {
      if (!o["invites"].is_object()) throw BadType{};
      for (const auto& [code, e] : o["invites"].items()) {
        // A null entry keeps its code with Invite's defaults, whereas a null element of the
        // icecast array below refuses the whole text.
        if (e.is_null()) { c.Invites[code] = Invite{}; continue; }
        if (!e.is_object()) throw BadType{};
        Invite i;
        readText(e, "n", i.Name);
        readInt(e, "uses", i.Uses);
        readInt(e, "used", i.Used);
        readInt(e, "exp", i.Exp);
        readInt(e, "at", i.At);
        c.Invites[code] = std::move(i);
      }
    }
    readBool(o, "inviteOnly", c.InviteOnly);
    readBool(o, "tunnel", c.Tunnel);
    readText(o, "relayUser", c.RelayUser);
    readText(o, "relaySalt", c.RelaySalt);
    readText(o, "relayHash", c.RelayHash);
    if (o.contains("icecast") && !o["icecast"].is_null()) {
      if (!o["icecast"].is_array()) throw BadType{};
      for (const auto& e : o["icecast"]) {
        if (!e.is_object()) throw BadType{};
        CastTarget t;
        readText(e, "id", t.Id);
        readText(e, "host", t.Host);
        readInt(e, "port", t.Port);
        readText(e, "mount", t.Mount);
        readText(e, "user", t.User);
        readText(e, "password", t.Password);
        readText(e, "tls", t.Tls);
        c.Casts.push_back(std::move(t));
      }
    }
    readBool(o, "recordOff", c.RecordOff);
    readInt(o, "recordLimitGb", c.RecordLimitGb);
  } catch (const BadType&) {
    return std::nullopt;
  }
  // An absent or null pwHash also ends here, as readText left the field empty.
  if (c.PwHash.empty()) return std::nullopt;
  return c;
}

// An unreadable file and an unusable text give the same empty result, so a caller cannot tell them
// apart.
std::optional<Config> loadConfigFile(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) return std::nullopt;
  return parseConfig(text);
}

// Mode 0600 because the text holds DuckToken and the cast passwords in the clear.
bool saveConfigFile(const std::string& path, const Config& c) {
  return replaceFileAtomically(path, encodeConfig(c), 0600);
}

}  // namespace tvl
