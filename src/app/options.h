// The command line: options with one (or two) dashes, values after "=" or a
// blank, booleans set by their bare name.
#pragma once
#include <string>
#include <vector>

namespace tvl {

struct Options {
  int port = 8000;
  std::string data;
  std::string cert;
  std::string key;
  bool noUpnp = false;
  bool noBrowser = false;
  std::string lang;
};

struct ParseOutcome {
  enum Kind { Run, Help, Bad } kind = Run;
  std::string message;  // the complaint for Bad
};

ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out);
// The usage list of the options with their help texts.
std::string usageText(const std::string& program);

}  // namespace tvl
