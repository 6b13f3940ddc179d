/*
 * Picks one of two framing policies by the exact page name and sets it on the reply; a name that
 * differs from "embed.html" at all, such as "/embed.html", gets the strict one.
 */
#include "http/page_policy.h"

#include <string>

namespace tvl::http {

namespace {
constexpr std::string_view kOwnFramesOnly =
    "frame-ancestors 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";
constexpr std::string_view kAnyFrame = "frame-ancestors *; object-src 'none'; base-uri 'self'; form-action 'self'";

bool isEmbedCard(std::string_view page) { return page == "embed.html"; }
}  // namespace

std::string_view pagePolicyFor(std::string_view page) { return isEmbedCard(page) ? kAnyFrame : kOwnFramesOnly; }

void setPagePolicy(Response& res, std::string_view page) {
  res.setHeader("Content-Security-Policy", std::string(pagePolicyFor(page)));
  // For browsers that know no frame-ancestors.
  if (!isEmbedCard(page)) res.setHeader("X-Frame-Options", "SAMEORIGIN");
}

}  // namespace tvl::http
