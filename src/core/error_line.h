// Lines on standard error: the only log the station writes, for what ends
// the process and for failures nobody else would see.
#pragma once
#include <string>

namespace tvl {

// The local date and time (year/month/day hour:minute:second), a blank and
// the message, then a line feed.
std::string fatalLine(const std::string& message);

// Writes fatalLine(message) to standard error in one write, so lines of
// several threads never mix.
void writeErrorLine(const std::string& message);

}  // namespace tvl
