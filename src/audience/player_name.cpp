/*
 * Turns a User-Agent into a short display name. products splits the text into name and version
 * pairs, and playerName looks for them in kKnown, whose order decides when several match. An agent
 * that matches nothing gets its own first product name, reduced to plain characters and cut to
 * length, or "Player" if nothing is left.
 */
#include "audience/player_name.h"

#include <vector>

#include "audience/limits.h"
#include "core/text.h"

namespace tvl {
namespace {

// Both are views into the agent text, so a Product must not outlive it.
struct Product {
  std::string_view name, version;
};

// The agent's products ("name/version" or a bare name), comments in
// parentheses left out.
std::vector<Product> products(std::string_view ua) {
  std::vector<Product> out;
  std::size_t i = 0;
  int depth = 0;
  while (i < ua.size()) {
    char c = ua[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    // A stray ')' is skipped as a separator, and a '(' that is never closed hides the rest of the
    // text.
    if (depth > 0 || c == ' ' || c == ')' || c == '\t') {
      ++i;
      continue;
    }
    // The character at i is no blank or '(', so each token has at least one character and the
    // outer loop moves on.
    std::size_t j = i;
    while (j < ua.size() && ua[j] != ' ' && ua[j] != '\t' && ua[j] != '(') ++j;
    std::string_view tok = ua.substr(i, j - i);
    // Only the first slash splits: "a/b/c" gives name "a" and version "b/c".
    auto slash = tok.find('/');
    if (slash == std::string_view::npos) out.push_back({tok, {}});
    else out.push_back({tok.substr(0, slash), tok.substr(slash + 1)});
    i = j;
  }
  return out;
}

// Compares whole names, ignoring ASCII case, so "ChromeX" does not pass for "Chrome".
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "3.0.18" → "3.0"; "" when it does not start with a number.
std::string majorMinor(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == 0) return "";
  std::size_t j = i;
  if (j < v.size() && v[j] == '.') {
    ++j;
    std::size_t k = j;
    while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
    // A dot without digits after it is dropped: "3.x" gives "3".
    if (j == k) j = i;
  }
  return std::string(v.substr(0, j));
}

// token is matched against the agent, shown is what the list displays, and version says whether
// major and minor numbers follow it.
struct Known {
  std::string_view token, shown;
  bool version;
};

// In order: browsers name several engines (Edge and Opera say Chrome too,
// Chrome says Safari), so the more particular token comes first.
constexpr Known kKnown[] = {
    {"VLC", "VLC", true},
    {"LibVLC", "VLC", true},
    {"mpv", "mpv", false},
    {"libmpv", "mpv", false},
    {"Lavf", "FFmpeg", false},
    {"mpg123", "mpg123", false},
    {"Streamripper", "Streamripper", false},
    {"GStreamer", "GStreamer", false},
    {"WinampMPEG", "Winamp", false},
    {"Winamp", "Winamp", false},
    {"foobar2000", "foobar2000", false},
    {"NSPlayer", "Windows Media Player", false},
    {"Windows-Media-Player", "Windows Media Player", false},
    {"AppleCoreMedia", "Apple", false},
    {"iTunes", "iTunes", false},
    {"Kodi", "Kodi", false},
    {"XBMC", "Kodi", false},
    {"Audacious", "Audacious", false},
    {"ExoPlayerLib", "ExoPlayer", false},
    {"ExoPlayer", "ExoPlayer", false},
    {"stagefright", "Android", false},
    {"Sonos", "Sonos", false},
    {"Icecast", "Icecast", false},
    {"Edg", "Edge", false},
    {"OPR", "Opera", false},
    {"Firefox", "Firefox", false},
    {"Chromium", "Chromium", false},
    {"Chrome", "Chrome", false},
    {"Safari", "Safari", false},
    {"curl", "curl", false},
    {"Wget", "Wget", false},
    {"Lavc", "FFmpeg", false},
};

bool plainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '+';
}

}  // namespace

std::string playerName(std::string_view ua) {
  std::vector<Product> ps = products(ua);
  // The table is the outer loop, so its order wins over the agent's: "Chrome/120.0 Safari/537.36
  // Edg/120.0" gives "Edge", though Chrome is named first.
  for (const Known& k : kKnown) {
    for (const Product& p : ps) {
      if (!sameName(p.name, k.token)) continue;
      std::string name(k.shown);
      if (k.version) {
        std::string v = majorMinor(p.version);
        // Without a usable version the name stands alone, with no trailing space.
        if (!v.empty()) name += " " + v;
      }
      return name;
    }
  }
  // Someone else's player: its first product name, in plain characters.
  std::string name;
  // The agent is the client's own text, so only plain characters pass: "My#Radio/2" gives
  // "MyRadio".
  if (!ps.empty())
    for (char c : ps.front().name)
      if (plainChar(c)) name += c;
  name = cleanText(name, audience::kNameLen);
  return name.empty() ? "Player" : name;
}

}  // namespace tvl
