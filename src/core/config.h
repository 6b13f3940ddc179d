// The station's lasting settings and their file, "settings.json".
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvl {

struct Invite {
  std::string Name;        // "n"
  std::int64_t Uses = 0;   // "uses": 0 means no limit
  std::int64_t Used = 0;   // "used"
  std::int64_t Exp = 0;    // "exp": Unix seconds; 0 never expires
  std::int64_t At = 0;     // "at": Unix seconds of creation
  bool ok(std::int64_t now) const {
    return (Exp == 0 || now < Exp) && (Uses == 0 || Used < Uses);
  }
};

// An Icecast server that the station pushes its stream to as a source
// client. The password must go to the server as it is, so it is kept as
// given (the file is readable by its owner only) and never shown again.
struct CastTarget {
  std::string Id;        // "id": made when the target is added
  std::string Host;      // "host"
  std::int64_t Port = 0;  // "port"
  std::string Mount;     // "mount", starting with "/"
  std::string User;      // "user"
  std::string Password;  // "password"
  std::string Tls;       // "tls": "auto", "on" or "off"
  bool operator==(const CastTarget&) const = default;
};

struct Config {
  std::string Station;
  std::string Tagline;
  std::string PwSalt;
  std::string PwHash;
  bool Approval = false;
  std::int64_t MaxListeners = 0;
  bool ChatOn = false;
  std::int64_t Icon = 0;
  std::int64_t Created = 0;
  std::string DuckDomain;                 // left out when empty
  std::string DuckToken;                  // left out when empty
  std::map<std::string, Invite> Invites;  // left out when empty
  bool InviteOnly = false;                // left out when false
  bool Tunnel = false;                    // left out when false
  // The relay feed's credential for Icecast relays: a user name and the
  // PBKDF2 hash of a generated password. All three left out when empty.
  std::string RelayUser;
  std::string RelaySalt;
  std::string RelayHash;
  std::vector<CastTarget> Casts;  // "icecast", left out when empty
  // Every live broadcast is recorded unless switched off; the recordings
  // together stay below the limit (0: the default, 10 GB).
  bool RecordOff = false;          // "recordOff", left out when false
  std::int64_t RecordLimitGb = 0;  // "recordLimitGb", left out when 0
};

// The settings file's text: members in declared order, two-space indent,
// no line feed after the closing brace.
std::string encodeConfig(const Config& c);
// None when the text is not JSON, not an object, has a known member of the
// wrong type, or has no password hash (not a setup).
std::optional<Config> parseConfig(const std::string& text);

// Reads "settings.json" from path; none when it holds no setup.
std::optional<Config> loadConfigFile(const std::string& path);
// Writes through path + ".tmp", flushed to disk, then renames it over path.
// False when that failed; the old file then stays in place.
[[nodiscard]] bool saveConfigFile(const std::string& path, const Config& c);

// The listener cap: MaxListeners, or 500 when below 1 (or no settings).
inline std::int64_t listenerCap(const Config* c) {
  return c && c->MaxListeners >= 1 ? c->MaxListeners : 500;
}

}  // namespace tvl
