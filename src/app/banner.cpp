/*
 * Builds the start-up banner as one string from the given label texts and the station's address
 * data, and leaves printing to the caller.
 */
#include "app/banner.h"

#include "core/status.h"

namespace tvl {

std::string bannerText(const ConsoleTexts& t, const BannerInfo& b) {
  std::string rule;
  // The count is in characters: each one takes three bytes in UTF-8, so rule ends up 168 bytes
  // long.
  for (int i = 0; i < 56; ++i) rule += "\u2500";
  std::string scheme = b.tls ? "https" : "http";
  std::string port = std::to_string(b.port);
  std::string out = rule + "\n  Tavrilo Pro " + kVersion + "\n" + rule + "\n";
  out += "  " + t.at("console") + ": " + scheme + "://localhost:" + port + "/console.html\n";
  for (const auto& a : b.lanAddrs) out += "  " + t.at("lan") + ": " + scheme + "://" + a + ":" + port + "/\n";
  out += "  " + t.at("keepOpen") + "\n";
  if (b.tls && !b.setupCode.empty()) out += "  " + t.at("setupCode") + ": " + b.setupCode + "\n";
  out += rule + "\n";
  return out;
}


}  // namespace tvl
