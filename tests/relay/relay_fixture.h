// A station that is set up and on air, with helpers to post audio, add
// listeners straight into the register and open their streams.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audience/audience.h"
#include "core/server.h"
#include "relay/relay.h"
#include "support/eventually.h"
#include "support/test_station.h"
#include "audience/listener.h"

namespace tvltest {

struct Cred {
  std::string id, key;
};

class OnAir {
 public:
  explicit OnAir(TestStationOptions o = {}) : st(std::move(o)), token(st.setUp()) { goLive(); }

  TestStation st;
  std::string token;
  std::int64_t gen = 0;

  tvl::Server& srv() { return st.server(); }

  Reply goLive(bool on = true) {
    Reply r = st.api("live", {{"live", on}}, token);
    gen = r.json()["gen"].get<std::int64_t>();
    return r;
  }

  // One upload, tagged with the current generation unless told otherwise.
  Reply post(const std::string& bytes, const std::string* genText = nullptr, const std::string* tok = nullptr) {
    HeaderMap h;
    h["X-TVL-Token"] = tok ? *tok : token;
    if (!genText) h["X-TVL-Gen"] = std::to_string(gen);
    else if (!genText->empty()) h["X-TVL-Gen"] = *genText;
    h["Content-Type"] = "application/octet-stream";
    return request(st.port(), "POST", "/api/ingest", bytes, h);
  }

  // A listener put into the register directly, as "join" would.
  Cred addListener(const std::string& status = "approved") {
    static int n = 0;
    char idBuf[16], keyBuf[32];
    std::snprintf(idBuf, sizeof idBuf, "L%07d", ++n);
    std::snprintf(keyBuf, sizeof keyBuf, "k%023d", n);
    Cred c{idBuf, keyBuf};
    st.registerListener(c.id, c.key, status);
    return c;
  }

  // The broadcaster kicks the listener.
  void kick(const Cred& c) { st.call("kick", {{"id", c.id}}, token); }

  int streamsOf(const Cred& c) {
    std::lock_guard lk(srv().mu);
    return srv().audience.listeners.byId(c.id)->streams;
  }

  static std::string target(const Cred& c) { return "/canli.mp3?id=" + c.id + "&key=" + c.key + "&t=1"; }
};

// A chunk of n bytes whose content says which chunk it is.
inline std::string chunkBytes(int i, std::size_t n = 1000) {
  std::string s(n, char('a' + i % 26));
  std::string tag = "<" + std::to_string(i) + ">";
  s.replace(0, std::min(tag.size(), n), tag.substr(0, n));
  return s;
}

// While it lives: the console uploads a chunk every 250 ms and a listener
// of the station notes when audio arrives, each on a thread of its own; an
// attack runs beside it, and the listener's longest wait tells what it did.
class OnAirWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OnAirWatch(OnAir& a) : who_(a.addListener()), listener_(a.st.port(), OnAir::target(who_)) {
    source_ = std::thread([this, &a] {
      for (int i = 0; !stop_; ++i) {
        if (a.post(chunkBytes(i)).status != 200) ++refused_;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    reader_ = std::thread([this] {
      std::size_t had = 0;
      while (!stop_) {
        std::size_t now = listener_.readAtLeast(had + 1, std::chrono::milliseconds(50)).size();
        if (now > had) arrivals_.push_back(Clock::now());
        had = now;
      }
    });
  }
  ~OnAirWatch() { stop(); }
  int listenerStatus() { return listener_.status(); }
  // Ends both threads; the figures below are whole after it.
  void stop() {
    stop_ = true;
    if (source_.joinable()) source_.join();
    if (reader_.joinable()) reader_.join();
  }
  Clock::duration longestGapSince(Clock::time_point from) const {
    Clock::duration longest{};
    for (std::size_t i = 1; i < arrivals_.size(); ++i)
      if (arrivals_[i] > from) longest = std::max(longest, arrivals_[i] - arrivals_[i - 1]);
    return longest;
  }
  std::size_t arrivals() const { return arrivals_.size(); }
  int refusedUploads() const { return refused_; }

 private:
  Cred who_;
  Stream listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::vector<Clock::time_point> arrivals_;
  std::thread source_, reader_;
};

}  // namespace tvltest
