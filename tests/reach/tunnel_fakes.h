// A fake tunnel client: a shell script that logs the service's API host and
// then (optionally) a public address on its standard error, keeps running
// for a while through a child process, and notes its process ids.
#pragma once
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_station.h"

namespace tvltest {

inline const std::string kFakeAddress = "https://quiet-river-42.trycloudflare.com";

struct FakeClient {
  std::string dir;
  std::string script;  // path of the script

  // life: seconds the client runs; announce: whether it prints the address.
  // padTo: bytes the file is padded to (a downloaded client must be large).
  static std::string text(const std::string& dir, const std::string& life, bool announce, std::size_t padTo = 0) {
    std::string s = "#!/bin/sh\n"
                    "echo \"$$ $*\" >> " + dir + "/starts\n"
                    "echo $$ >> " + dir + "/pids\n"
                    "echo '2026-06-01T10:00:00Z INF Requesting new quick Tunnel on https://api.trycloudflare.com...' >&2\n"
                    "sleep 0.2\n";
    if (announce)
      s += "echo '2026-06-01T10:00:01Z INF |  " + kFakeAddress + "                     |' >&2\n";
    s += "sleep " + life + " 2>/dev/null &\necho $! >> " + dir + "/pids\nwait\nexit 0\n";
    if (s.size() + 2 < padTo) s += "#" + std::string(padTo - s.size() - 2, 'x') + "\n";
    return s;
  }
  FakeClient(const std::string& life, bool announce) : dir(makeTempDir()), script(dir + "/cloudflared") {
    std::ofstream(script) << text(dir, life, announce);
    chmod(script.c_str(), 0755);
  }
  ~FakeClient() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream f(dir + "/" + name);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  std::size_t starts() const { return lines("starts").size(); }
};

// Gone or a zombie that nobody reaps (a container's first process may not).
inline bool pidGone(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

inline bool allGone(const std::vector<std::string>& pids) {
  for (const auto& p : pids)
    if (!pidGone(p)) return false;
  return true;
}

}  // namespace tvltest
