// A small blocking HTTP/2 client over TLS for tests, built on nghttp2. It can
// leave a stream unread (its flow-control window is never returned) while the
// connection's other streams go on, send request bodies as far as the
// server's windows let it, and open streams before the server's SETTINGS
// arrive.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvltest {

class H2Client {
 public:
  struct Options {
    // Streams nghttp2 opens before the server's SETTINGS say how many it
    // allows (nghttp2's own default is 100).
    std::uint32_t assumedPeerStreams = 100;
    // The windows we open for the server's replies (stream and connection).
    std::int32_t window = 65535;
    // The ":authority" of every request (the station's Host).
    std::string authority = "127.0.0.1";
  };
  using Fields = std::vector<std::pair<std::string, std::string>>;

  explicit H2Client(int port) : H2Client(port, Options{}) {}
  H2Client(int port, Options o);
  ~H2Client();
  // Opens a GET stream; returns its id.
  int get(const std::string& path, bool stalled = false);
  // Opens a stream with any method. The body goes out as far as the server's
  // windows allow; holdOpen leaves the request unended after it.
  int request(const std::string& method, const std::string& path,
              std::shared_ptr<const std::string> body = nullptr, const Fields& headers = {},
              bool holdOpen = false);
  // Resets one of our streams (CANCEL).
  void reset(int id);
  // Runs the connection for a while.
  void pump(std::chrono::milliseconds d);
  // Runs it until done() is true or the time is up; returns done().
  template <class F>
  bool pumpUntil(F done, std::chrono::milliseconds atMost) {
    auto until = std::chrono::steady_clock::now() + atMost;
    while (!done() && alive_ && std::chrono::steady_clock::now() < until) pump(std::chrono::milliseconds(20));
    return done();
  }
  struct StreamInfo {
    int status = 0;
    Fields headers;  // as received, pseudo-headers included
    std::string body;
    bool closed = false;
    std::uint32_t error = 0;  // the close's error code (a reset's)
    bool stalled = false;
    // The request body and how much of it went out.
    std::shared_ptr<const std::string> upload;
    std::size_t sent = 0;
    bool holdOpen = false;
  };
  std::map<int, StreamInfo>& streams() { return streams_; }
  bool alive() const { return alive_; }
  bool goaway() const;
  // A setting as the server announced it.
  std::uint32_t serverSetting(int id) const;

  struct Impl;

 private:
  Impl* impl_;
  std::map<int, StreamInfo> streams_;
  bool alive_ = true;
};

// Opens a TLS connection that offers only h2, sends these bytes and waits
// for the server to close it: how long that took, or none when it was still
// open after atMost.
std::optional<std::chrono::milliseconds> h2ClosedAfter(int port, const std::string& bytes,
                                                       std::chrono::milliseconds atMost);

// A self-signed certificate and key for 127.0.0.1, made once per process.
struct TestCert {
  std::string cert, key;
};
const TestCert& testCert();

}  // namespace tvltest
