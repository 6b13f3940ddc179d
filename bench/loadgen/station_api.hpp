// The station's side of a run: set it up, sign in, raise the cap, switch
// approval off, go live; then join the listeners and the probes, each
// getting an id and key.
#pragma once
#include <string>
#include <vector>

#include "common.hpp"
#include "http_conn.hpp"

namespace bench {

struct StationSession {
  std::string token, gen, error;
};

// keepCap: the cap was written into the settings file above the 5000 that
// the settings action allows; it must be at least n and stays as it is.
inline Task<StationSession> prepareStation(tcp::endpoint ep, std::string password, bool keepCap, int n) {
  HttpConn c(co_await asio::this_coro::executor, ep);
  StationSession s;
  std::string json = "application/json";
  std::string type = "Content-Type: " + json + "\r\n";
  std::string setupBody = R"({"password":")" + password + R"(","station":"Bench"})";
  Reply setup = co_await c.request("POST", "/api/setup", setupBody, type);
  if (setup.status != 200 && jsonMember(setup.body, "code") != "setup_done") {
    s.error = "setup: " + std::to_string(setup.status) + " " + setup.body;
    co_return s;
  }
  std::string loginBody = R"({"password":")" + password + R"("})";
  Reply login = co_await c.request("POST", "/api/login", loginBody, type);
  s.token = jsonMember(login.body, "token");
  if (s.token.empty()) {
    s.error = "login: " + std::to_string(login.status) + " " + login.body;
    co_return s;
  }
  std::string authed = type + "X-TVL-Token: " + s.token + "\r\n";
  std::string settingsBody = keepCap ? R"({"approval":false})" : R"({"maxListeners":5000,"approval":false})";
  Reply settings = co_await c.request("POST", "/api/settings", settingsBody, authed);
  std::string max = jsonMember(settings.body, "max");
  if (keepCap ? std::atoll(max.c_str()) < n : max != "5000") {
    s.error = "settings: " + std::to_string(settings.status) + " " + settings.body;
    co_return s;
  }
  Reply live = co_await c.request("POST", "/api/live", R"({"live":true})", authed);
  s.gen = jsonMember(live.body, "gen");
  if (jsonMember(live.body, "live") != "true" || s.gen.empty()) s.error = "live: " + live.body;
  co_return s;
}

struct Joins {
  std::vector<std::string> targets;  // "/canli.mp3?id=..&key=..", "" when the join failed
  std::size_t next = 0;
  int running = 0;
  int failed = 0;
  std::string note;
};

// The station takes 30 joins at once from one client address: every 25
// joins come from another loopback address (127.1.0.0 and up).
inline asio::ip::address joinSource(std::size_t i) {
  return asio::ip::address_v4(asio::ip::address_v4::uint_type(0x7F010000u + i / 25));
}

inline Task<void> joinWorker(tcp::endpoint ep, Joins& j) {
  HttpConn c(co_await asio::this_coro::executor, ep);
  std::string type = "Content-Type: application/json\r\n";
  while (j.next < j.targets.size()) {
    std::size_t i = j.next++;
    if (ep.address().is_loopback()) c.from(joinSource(i));
    std::string body = R"({"name":"bench )" + std::to_string(i) + R"("})";
    Reply r = co_await c.request("POST", "/api/join", body, type);
    std::string id = jsonMember(r.body, "id"), key = jsonMember(r.body, "key");
    if (r.status != 200 || id.empty() || key.empty() || jsonMember(r.body, "status") != "approved") {
      j.failed++;
      j.note = "join: " + std::to_string(r.status) + " " + r.body;
      continue;
    }
    j.targets[i] = "/canli.mp3?id=" + id + "&key=" + key;
  }
  j.running--;
}

}  // namespace bench
