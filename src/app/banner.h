#pragma once
#include <string>
#include <vector>

#include "core/error_line.h"
#include "i18n/console_texts.h"

namespace tvl {

struct BannerInfo {
  bool tls = false;
  int port = 8000;
  std::vector<std::string> lanAddrs;
  std::string setupCode;  // printed only in HTTPS mode
};

// The start-up banner, every line ending in a line feed.
std::string bannerText(const ConsoleTexts& t, const BannerInfo& b);

}  // namespace tvl
