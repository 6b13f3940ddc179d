// The DuckDNS name and token rules and the update call itself.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

namespace tvl {

// The domain under which DuckDNS hands out names.
inline constexpr const char* kDuckDomain = "duckdns.org";

// s without the ASCII white space around it (what a pasted token carries).
std::string trimWhite(const std::string& s);
// The DuckDNS name in what the user typed: a full address with scheme,
// capitals, port or path gives just the name.
std::string duckName(const std::string& typed);
// 1 to 63 lower-case letters, digits and inner hyphens; a token of 20 to 64
// hexadecimal digits and hyphens.
bool duckValid(const std::string& name, const std::string& token);
// Asks the update endpoint (TVL_DUCKDNS_URL or the service's own) to point
// the name at the caller's address: "ok", "ko" or "err". Blocks up to
// timeout. The token is sent only over HTTPS (or to this computer).
std::string duckUpdate(const std::string& name, const std::string& token, std::chrono::milliseconds timeout,
                       const std::atomic<bool>* abort = nullptr);

}  // namespace tvl
