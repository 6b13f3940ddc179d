// A small blocking HTTP/1.1 client over POSIX sockets for tests: whole
// replies, and streamed replies read piece by piece with a deadline.
#pragma once
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <strings.h>

namespace tvltest {

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using HeaderMap = std::map<std::string, std::string, NoCaseLess>;

struct Reply {
  int status = 0;
  HeaderMap headers;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Sends one request on a fresh connection and reads the whole reply.
Reply request(int port, const std::string& method, const std::string& target, const std::string& body = "",
              const HeaderMap& headers = {});
// Writes raw bytes and reads until the server closes (or the deadline).
std::string rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));

// Connects with a tiny receive buffer, sends a GET for target and never
// reads: a client that takes nothing. Throws when it cannot connect.
int openSilentClient(int port, const std::string& target, int receiveBuffer = 4096);

// A streamed reply: the status and headers are read at open; the body is
// read as it comes (chunked framing removed).
class Stream {
 public:
  Stream(int port, const std::string& target, const HeaderMap& headers = {}, const std::string& method = "GET",
         const std::string& body = "");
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
