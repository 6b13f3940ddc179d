// A small blocking HTTP/2 client over TLS for tests, built on nghttp2. It can
// leave a stream unread (its flow-control window is never returned) while the
// connection's other streams go on, send request bodies as far as the
// server's windows let it, open streams before the server's SETTINGS
// arrive, and send header blocks of any size (CONTINUATION frames included).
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

// One header field sent `times` times after a request's others. HPACK
// enters it in the dynamic table once and sends every repeat as a one-byte
// reference to it: a small block that decodes to a large header list.
struct RepeatedField {
  std::string name, value;
  std::size_t times = 0;
};

class H2Client {
 public:
  struct Options {
    // Streams nghttp2 opens before the server's SETTINGS say how many it
    // allows (nghttp2's own default is 100).
    std::uint32_t assumedPeerStreams = 100;
    // The windows we open for the server's replies (stream and connection).
    std::int32_t window = 65535;
    // Takes the server's stream cap for assumedPeerStreams, as a peer that
    // overruns it would: nghttp2 then opens streams beyond the cap even
    // after the SETTINGS (which it acknowledges as usual).
    bool overrunStreamCap = false;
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
              bool holdOpen = false, const RepeatedField& repeat = {});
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
    // The repeated field's text, which nghttp2 reads without copying.
    std::shared_ptr<const RepeatedField> repeat;
  };
  std::map<int, StreamInfo>& streams() { return streams_; }
  bool alive() const { return alive_; }
  bool goaway() const;
  // Whether the server's SETTINGS have arrived (our acknowledgement goes out
  // with the next pump).
  bool settingsArrived() const;
  // The error code of the server's GOAWAY (meaningful once goaway()).
  std::uint32_t goawayCode() const;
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
