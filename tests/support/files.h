// Small file helpers shared by the test suites.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

namespace tvltest {

// The whole file, or "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tvltest
