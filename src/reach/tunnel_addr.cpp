/*
 * Walks the pattern's matches in a log line from left to right and returns the first that does not
 * contain the API host.
 */
#include "reach/tunnel_addr.h"

#include <regex>

namespace tvl {
namespace {

const std::regex& addressPattern() {
  static const std::regex re("https://[a-z0-9-]+\\.trycloudflare\\.com");
  return re;
}
// Compiles the pattern during start-up, not at the first log line.
[[maybe_unused]] const bool patternReady = (addressPattern(), true);

}  // namespace

std::string tunnelAddress(const std::string& line) {
  const std::string api = std::string("api.") + kTunnelDomain;
  for (std::sregex_iterator it(line.begin(), line.end(), addressPattern()), end; it != end; ++it) {
    std::string m = it->str();
    if (m.find(api) == std::string::npos) return m;
  }
  return "";
}

}  // namespace tvl
