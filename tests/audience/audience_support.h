// Helpers for the audience tests: joining, reading an event stream frame by
// frame, polling, and looking at the register in-process.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "audience/audience.h"
#include "core/server.h"
#include "support/test_station.h"
#include "audience/listener.h"

namespace tvltest {

using namespace std::chrono_literals;
using nlohmann::json;

struct Joined {
  int status = 0;
  json body;
  std::string id() const { return body.value("id", ""); }
  std::string key() const { return body.value("key", ""); }
  std::string code() const { return body.value("code", ""); }
};

inline Joined join(TestStation& st, const std::string& name, const std::string& invite = "") {
  json b = {{"name", name}};
  if (!invite.empty()) b["invite"] = invite;
  Reply r = st.api("join", b);
  return {r.status, r.json()};
}

inline std::string cred(const Joined& j) { return "id=" + j.id() + "&key=" + j.key(); }

// Changes settings through the action and fails loudly when refused.
inline json settings(TestStation& st, const std::string& token, const json& body) {
  Reply r = st.api("settings", body, token);
  if (r.status != 200) throw std::runtime_error("settings failed: " + r.body);
  return r.json();
}

// An open server-sent event stream, read one frame at a time.
class EventStream {
 public:
  EventStream(TestStation& st, const std::string& query) : s_(st.port(), "/api/events?" + query) {}
  int status() const { return s_.status(); }
  const HeaderMap& headers() const { return s_.headers(); }
  const std::string& raw() const { return s_.body(); }
  bool ended() const { return s_.ended(); }
  bool waitEnd(std::chrono::milliseconds d = 3000ms) { return s_.waitEnd(d); }
  void close() { s_.close(); }
  int keepAlives() const { return keepAlives_; }

  // The next event, or null when none arrives in time.
  json next(std::chrono::milliseconds d = 3000ms) {
    auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      auto end = s_.body().find("\n\n", off_);
      if (end != std::string::npos) {
        std::string f = s_.body().substr(off_, end - off_);
        off_ = end + 2;
        if (f.rfind("data: ", 0) == 0) return json::parse(f.substr(6));
        if (f == ": canli") ++keepAlives_;
        continue;
      }
      if (s_.ended() || std::chrono::steady_clock::now() >= until) return nullptr;
      s_.readAtLeast(s_.body().size() + 1, 50ms);
    }
  }
  // The next event whose kind is t, skipping others; null when none.
  json nextOf(const std::string& t, std::chrono::milliseconds d = 3000ms) {
    for (json e = next(d); !e.is_null(); e = next(d))
      if (e["t"] == t) return e;
    return nullptr;
  }
  // Reads until a keep-alive comment arrives.
  bool waitKeepAlive(std::chrono::milliseconds d) {
    int before = keepAlives_;
    auto until = std::chrono::steady_clock::now() + d;
    while (keepAlives_ == before && std::chrono::steady_clock::now() < until) next(50ms);
    return keepAlives_ > before;
  }

 private:
  Stream s_;
  std::size_t off_ = 0;
  int keepAlives_ = 0;
};

// One long poll; the events of its answer.
struct Polled {
  int status = 0;
  json body;
  std::vector<json> ev() const { return body.value("ev", std::vector<json>{}); }
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const auto& e : ev()) k.push_back(e["t"]);
    return k;
  }
};

inline Polled poll(TestStation& st, const Joined& j, bool first = false) {
  Reply r = st.get("/api/events?poll=1&" + cred(j) + (first ? "&first=1" : ""));
  return {r.status, r.json()};
}

// Runs f on the listener record under the station's lock.
template <class F>
auto withListener(TestStation& st, const std::string& id, F f) {
  tvl::Server& s = st.server();
  std::lock_guard lk(s.mu);
  tvl::Listener* l = s.audience.listeners.byId(id);
  if (!l) throw std::out_of_range("no listener " + id);
  return f(*l);
}

inline bool registered(TestStation& st, const std::string& id) {
  std::lock_guard lk(st.server().mu);
  return st.server().audience.listeners.has(id);
}

}  // namespace tvltest
