/*
 * Stamps a message with the local time and writes it straight to the standard error descriptor,
 * with no stdio buffer between.
 */
#include "core/error_line.h"

#include <ctime>
#include <unistd.h>

namespace tvl {

std::string fatalLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(stamp) + " " + message + "\n";
}

void writeErrorLine(const std::string& message) {
  std::string line = fatalLine(message);
  // Usually one pass; a short write goes on from at, and a failed one drops the rest.
  for (std::size_t at = 0; at < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
    if (n <= 0) return;
    at += std::size_t(n);
  }
}

}  // namespace tvl
