/*
 * Parses the command line and writes the usage text, both driven by one table of options.
 * parseOptions looks a name up in the table to accept or refuse it and to learn whether it takes a
 * value, then stores the result by comparing names again. A new option therefore needs a table row
 * and a branch in parseOptions. Fields whose options are absent keep what the caller put there.
 */
#include "app/options.h"

#include <climits>
#include <functional>

namespace tvl {
namespace {

struct OptionDef {
  const char* name;
  const char* type;  // "int", "string" or "" for booleans
  const char* help;
  const char* def;   // shown default, or ""
};

const OptionDef kOptions[] = {
    {"cert", "string", "HTTPS certificate file (server installation)", ""},
    {"data", "string", "settings folder (default: tavrilo-data next to the program)", ""},
    {"key", "string", "HTTPS key file", ""},
    {"lang", "string", "console language: en, tr, de, es, it, pt, hi, ja (default: system language)", ""},
    {"no-browser", "", "do not open the browser on start", ""},
    {"no-upnp", "", "do not try to open the port on the router automatically", ""},
    {"port", "int", "port to listen on", "8000"},
};

bool parseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return out = true, true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return out = false, true;
  return false;
}

bool parseInt(const std::string& v, int& out) {
  if (v.empty()) return false;
  try {
    std::size_t used = 0;
    // Base 0 lets the prefix choose the base: "8000" is decimal, "0x1F90" gives 8080 and "010"
    // gives 8. The used count must reach the end, so "80a" is refused, and out changes only on
    // success.
    long long n = std::stoll(v, &used, 0);
    if (used != v.size() || n < INT_MIN || n > INT_MAX) return false;
    out = int(n);
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& o : kOptions) {
    out += std::string("  -") + o.name;
    if (*o.type) out += std::string(" ") + o.type;
    out += std::string("\n    \t") + o.help;
    if (*o.def) out += std::string(" (default ") + o.def + ")";
    out += "\n";
  }
  return out;
}

// Options are stored as they are read, so a later duplicate wins, and a Bad or Help outcome leaves
// the earlier ones already written to out.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes), value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Catches "---x", which leaves "-x" after two dashes, and "-=x", whose name is empty once the
    // value is split off.
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return {ParseOutcome::Bad, "bad flag syntax: " + a};
    if (name == "h" || name == "help") return {ParseOutcome::Help, ""};
    const OptionDef* def = nullptr;
    for (const auto& o : kOptions)
      if (name == o.name) def = &o;
    if (!def) return {ParseOutcome::Bad, "flag provided but not defined: -" + name};
    // A boolean takes no separate argument: in "-no-upnp false" the second word is a non-option
    // and ends the parsing, so turning it off needs "-no-upnp=false". Any boolean but no-upnp is
    // stored in noBrowser, so a third one needs its own case.
    if (!*def->type) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return {ParseOutcome::Bad, "invalid boolean value \"" + value + "\" for -" + name + ": parse error"};
      (name == "no-upnp" ? out.noUpnp : out.noBrowser) = b;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return {ParseOutcome::Bad, "flag needs an argument: -" + name};
      // The next argument is taken whatever it looks like: "-data -port" stores "-port" as the
      // folder.
      value = args[++i];
    }
    if (name == "port") {
      if (!parseInt(value, out.port))
        return {ParseOutcome::Bad, "invalid value \"" + value + "\" for flag -port: parse error"};
    } else if (name == "data") out.data = value;
    else if (name == "cert") out.cert = value;
    else if (name == "key") out.key = value;
    else if (name == "lang") out.lang = value;
  }
  return {};
}

}  // namespace tvl
