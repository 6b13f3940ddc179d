// Fakes of the outside parties the reachability code talks to, all on the
// loopback interface: a tiny HTTP server (router description and SOAP
// endpoint, DuckDNS endpoint, download server), an SSDP responder, and an
// environment variable that is put back when the test ends.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace tvltest {

using namespace std::chrono_literals;

// Sets the variable for the whole process, or removes it when given no value. Objects for the same
// name must end in reverse order, which nested scopes ensure. Only the pointer to the name is
// kept, so the name must outlive the object; a literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, because the text getenv points to may not survive the setenv
    // below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left empty.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A request as FakeHttp read it; the target keeps its query and percent-encoding untouched.
struct SeenRequest {
  std::string method, target, body;
  HeaderMap headers;
};

// The defaults make an immediate 200 with an empty body, sent in one go.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};       // before the answer
  std::size_t piece = 0;                    // write the body in pieces of this size...
  std::chrono::milliseconds pieceGap{0};    // ...with this gap between them
};

// Port 0 lets the system choose a free port, which boundPort() then reads back from the bound
// socket.
inline sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// One request per connection; the handler picks the answer.
class FakeHttp {
 public:
  using Handler = std::function<FakeAnswer(const SeenRequest&)>;
  // The socket listens before the constructor returns, so a client can connect at once even if the
  // thread has not run yet.
  explicit FakeHttp(Handler h) : handler_(std::move(h)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    port_ = boundPort(fd_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // stop_ is set under the lock so that a pause about to sleep cannot miss it, and the notify cuts
  // running pauses short. The acceptor is joined first because it is the one that adds to conns_;
  // after that the list is fixed and can be walked.
  ~FakeHttp() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& t : conns_) t.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy, since connection threads may add to the list at any time.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::size_t count() const {
    std::lock_guard lk(mu_);
    return seen_.size();
  }

 private:
  void acceptLoop() {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms at a time, so stop_ is noticed soon without a connection having to
      // arrive.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Each connection has its own thread, so a delayed answer does not hold up the next request.
      if (c >= 0) conns_.emplace_back([this, c] { serve(c); });
    }
  }
  // Sleeps unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    // wait_for gives back the condition's value: false after the full time, which becomes true
    // here.
    return !cv_.wait_for(lk, d, [&] { return stop_; });
  }
  static bool sendAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns writing to a
      // client that has left, perhaps after its own timeout, into an error instead of a signal
      // that would end the test program.
      ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  void serve(int c) {
    std::string in;
    char buf[4096];
    size_t headEnd;
    // Reads until the blank line after the headers. A client that closes, or stays silent for 3
    // seconds, before that is dropped and does not appear in the list of requests.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return (void)close(c);
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return (void)close(c);
      in.append(buf, size_t(n));
    }
    SeenRequest rq;
    std::string head = in.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    rq.method = first.substr(0, first.find(' '));
    // The target lies between the first and the last blank: in "GET /update?x HTTP/1.1" it starts
    // at 4 and the last blank is at 13, so it is 13 - 3 - 1 = 9 characters long.
    rq.target = first.substr(rq.method.size() + 1, first.rfind(' ') - rq.method.size() - 1);
    // pos stands on the line break before each header, so pos + 2 is the start of its text.
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        rq.headers[line.substr(0, colon)] = v;
      }
      pos = next;
    }
    size_t want = rq.headers.count("Content-Length") ? std::stoul(rq.headers["Content-Length"]) : 0;
    // The reads above may already have brought in part of the body.
    rq.body = in.substr(headEnd + 4);
    while (rq.body.size() < want) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      rq.body.append(buf, size_t(n));
    }
    {
      // Recorded before the answer goes out, so a client that has its reply can rely on being
      // counted, and one that gave up waiting is counted too.
      std::lock_guard lk(mu_);
      seen_.push_back(rq);
    }
    // Called without the lock, and possibly from several connection threads at once, so a handler
    // must guard whatever it shares.
    FakeAnswer a = handler_(rq);
    if (a.delay.count() && !pause(a.delay)) return (void)close(c);
    // The length covers the whole body even when it goes out in pieces, so a client can tell when
    // it was cut short.
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(c, reply)) return (void)close(c);
    // With piece 3, a body of 7 bytes goes out as 3, 3 and 1, with a gap before the second and
    // third. For an empty body the step is 0, but the loop is not entered.
    size_t piece = a.piece ? a.piece : a.body.size();
    for (size_t off = 0; off < a.body.size(); off += piece) {
      if (off && a.pieceGap.count() && !pause(a.pieceGap)) break;
      if (!sendAll(c, a.body.substr(off, piece))) break;
    }
    shutdown(c, SHUT_WR);
    close(c);
  }

  Handler handler_;
  int fd_ = -1, port_ = 0;
  // Guards stop_ and seen_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<SeenRequest> seen_;
  std::thread acceptor_;
  std::vector<std::thread> conns_;  // touched by the acceptor thread only
};

// Answers every datagram with answer (unless it is empty) and keeps what
// it received.
class FakeSsdp {
 public:
  explicit FakeSsdp(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port_ = boundPort(fd_);
    thread_ = std::thread([this] { loop(); });
  }
  // The loop looks at stop_ at least every 50 ms when idle. Joining before the close keeps it from
  // using a closed descriptor.
  ~FakeSsdp() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> received() const {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  void loop() {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // An empty datagram is neither kept nor answered.
      if (n <= 0) continue;
      {
        // Kept before the reply is sent, so whoever has the reply will find the request in
        // received().
        std::lock_guard lk(mu_);
        got_.emplace_back(buf, size_t(n));
      }
      if (!answer_.empty())
        sendto(fd_, answer_.data(), answer_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::string answer_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> got_;
  std::thread thread_;
};

// Polls cond every few milliseconds until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 5000ms) {
  // Measures real time, not the station's clock. cond may run many times, so it must bear
  // repetition, and a slow call can overrun the deadline.
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

}  // namespace tvltest
