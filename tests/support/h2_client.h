// A small blocking HTTP/2 client over TLS for tests, built on nghttp2. It can
// leave a stream unread (its flow-control window is never returned) while the
// connection's other streams go on.
#pragma once
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tvltest {

class H2Client {
 public:
  explicit H2Client(int port);
  ~H2Client();
  // Opens a GET stream; returns its id.
  int get(const std::string& path, bool stalled = false);
  // Runs the connection for a while.
  void pump(std::chrono::milliseconds d);
  struct StreamInfo {
    int status = 0;
    std::string body;
    bool closed = false;
    bool stalled = false;
  };
  std::map<int, StreamInfo>& streams() { return streams_; }
  bool alive() const { return alive_; }

  struct Impl;

 private:
  Impl* impl_;
  std::map<int, StreamInfo> streams_;
  bool alive_ = true;
};

// A self-signed certificate and key for 127.0.0.1, made once per process.
struct TestCert {
  std::string cert, key;
};
const TestCert& testCert();

}  // namespace tvltest
