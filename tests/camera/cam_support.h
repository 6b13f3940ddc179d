// A live station with its camera relay, listeners joined through "join",
// frame records built byte by byte, and viewer streams.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audience/audience_support.h"
#include "camera/camera.h"
#include "core/server.h"
#include "support/test_station.h"

namespace tvltest {

// A frame record: kind, 8-byte timestamp, 4-byte big-endian length, payload.
inline std::string camRecord(int kind, std::uint32_t n, char fill, std::uint64_t ts = 0x0102030405060708ull) {
  std::string r;
  r.push_back(char(kind));
  for (int i = 7; i >= 0; --i) r.push_back(char(ts >> (8 * i) & 0xFF));
  for (int i = 3; i >= 0; --i) r.push_back(char(n >> (8 * i) & 0xFF));
  r.append(n, fill);
  return r;
}
inline std::string keyRec(std::uint32_t n, char fill) { return camRecord(1, n, fill); }
inline std::string deltaRec(std::uint32_t n, char fill) { return camRecord(0, n, fill); }

// Splits a viewer's bytes into records (the test's own reading of the
// format); a trailing partial record is left out.
inline std::vector<std::string> splitRecords(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (bytes.size() - at >= 13) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    std::size_t n = b(9) << 24 | b(10) << 16 | b(11) << 8 | b(12);
    if (bytes.size() - at < 13 + n) break;
    out.push_back(bytes.substr(at, 13 + n));
    at += 13 + n;
  }
  return out;
}

inline bool eventually(const std::function<bool()>& f, std::chrono::milliseconds d = std::chrono::milliseconds(3000)) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CamStation {
 public:
  CamStation() : token(st.setUp()) {}

  TestStation st;
  std::string token;

  tvl::Server& srv() { return st.server(); }

  Reply live(bool on) { return st.api("live", {{"live", on}}, token); }
  Reply cam(bool on) { return st.api("cam", {{"on", on}}, token); }
  // Live with the camera on.
  void onAir() {
    EXPECT_EQ(live(true).status, 200);
    EXPECT_EQ(cam(true).json()["cam"], true);
  }

  Reply upload(const std::string& body, const std::string& tok) {
    HeaderMap h;
    if (!tok.empty()) h["X-TVL-Token"] = tok;
    h["Content-Type"] = "application/octet-stream";
    return request(st.port(), "POST", "/api/camframe", body, h);
  }
  Reply upload(const std::string& body) { return upload(body, token); }

  Joined viewer() {
    Joined j = join(st, "viewer");
    EXPECT_EQ(j.status, 200);
    return j;
  }
  static std::string target(const Joined& j) { return "/canli.cam?" + cred(j) + "&t=1"; }

  // The viewer's need-key flag, looked at in the relay itself.
  bool needsKey(const std::string& id) { return srv().camera.waitsForKey(id); }
};

}  // namespace tvltest
