// A small blocking HTTP/1.1 client over POSIX sockets for tests: whole
// replies, and streamed replies read piece by piece with a deadline.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <strings.h>

namespace tvltest {

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using HeaderMap = std::map<std::string, std::string, NoCaseLess>;

// The first line of a raw HTTP response.
inline std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

struct Reply {
  int status = 0;
  HeaderMap headers;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// While it lives, the connections this thread opens come from ip (another
// loopback address, such as 127.0.0.2): a second client address to the
// station, for its per-address limits.
class FromAddress {
 public:
  explicit FromAddress(std::string ip);
  ~FromAddress();
  FromAddress(const FromAddress&) = delete;
  FromAddress& operator=(const FromAddress&) = delete;

 private:
  std::string before_;
};

// Sends one request on a fresh connection and reads the whole reply. The
// connection comes from 127.0.0.1, or from the loopback address `from`
// (127.0.0.2 and so on) to stand for another client address.
Reply request(int port, const std::string& method, const std::string& target, const std::string& body = "",
              const HeaderMap& headers = {}, const std::string& from = "");
// Writes raw bytes and reads until the server closes (or the deadline).
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));

// Connects with a tiny receive buffer, sends a GET for target and never
// reads: a client that takes nothing. Throws when it cannot connect.
int openSilentClient(int port, const std::string& target, int receiveBuffer = 4096);

// One raw connection, for exchanges the other helpers cannot express: a
// body sent in parts, a reply read before the body is sent, a send that the
// server may cut short.
class RawConn {
 public:
  // sendBuffer > 0 pins the send buffer's size (no growth), so what the
  // server leaves unread soon blocks the sender.
  explicit RawConn(int port, int sendBuffer = 0);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  // False when the connection broke before all was sent.
  bool send(const std::string& bytes);
  // Reads until `done` holds for what was read, the server closes or the
  // deadline passes; returns everything read so far.
  const std::string& readUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds deadline);
  // Reads until the server closes; true when it did before the deadline.
  bool readToClose(std::chrono::milliseconds deadline);
  const std::string& got() const { return got_; }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

// A streamed reply: the status and headers are read at open; the body is
// read as it comes (chunked framing removed).
class Stream {
 public:
  Stream(int port, const std::string& target, const HeaderMap& headers = {}, const std::string& method = "GET",
         const std::string& body = "", const std::string& from = "");
  ~Stream();
  Stream(const Stream&) = delete;
  int status() const { return status_; }
  const HeaderMap& headers() const { return headers_; }
  // Reads until at least n body bytes are there or the deadline passes;
  // returns everything read so far and keeps it.
  const std::string& readAtLeast(std::size_t n, std::chrono::milliseconds deadline);
  // True when the server ended the reply or closed the connection.
  bool ended() const { return ended_; }
  // Waits for the end; true when it came before the deadline.
  bool waitEnd(std::chrono::milliseconds deadline);
  const std::string& body() const { return body_; }
  void close();

 private:
  bool pump(std::chrono::milliseconds wait);
  void decode();
  int fd_ = -1;
  int status_ = 0;
  HeaderMap headers_;
  bool chunked_ = false;
  std::string raw_;   // undecoded bytes after the header
  std::string body_;  // decoded body
  bool ended_ = false;
};

}  // namespace tvltest
