#include "support/http_client.h"

#include "support/bound_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace tvltest {
namespace {
using Clock = std::chrono::steady_clock;

thread_local std::string sourceIp;  // empty: whatever the kernel picks

// Binds a socket about to connect to the loopback address ip (none: the
// kernel picks); closes it and throws when that fails.
void bindSource(int fd, const std::string& ip) {
  if (ip.empty()) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ip.c_str(), &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect from " + ip);
  }
}

// receiveBuffer > 0 shrinks the receive window before connecting;
// sendBuffer > 0 fixes the send buffer; a non-empty `from` is the local
// (loopback) address the connection comes from.
int connectTo(int port, int receiveBuffer = 0, int sendBuffer = 0, const std::string& from = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Both sizes are set before connect because TCP settles the window scale in the handshake. On
  // Linux a size set here also stops the kernel from growing that buffer by itself.
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (sendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  // An address passed in wins over the thread's FromAddress. When the bind fails, bindSource has
  // already closed fd before it throws.
  bindSource(fd, from.empty() ? sourceIp : from);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // Without this, a request sent in small parts could have a later part held back until the server
  // acknowledges the earlier one.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. The error just stops the sending, so the caller can still
    // read a reply that came early.
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

std::string buildRequest(const std::string& method, const std::string& target, const std::string& body,
                         const HeaderMap& headers, bool close) {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  if (!headers.count("Host")) r += "Host: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  // An empty POST still states a length of 0, while an empty GET sends no length.
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) r += "Connection: close\r\n";
  return r + "\r\n" + body;
}

// Parses "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"; returns the header length or 0.
std::size_t parseHead(const std::string& raw, int& status, HeaderMap& headers) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = raw.substr(0, end);
  auto lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // The code sits at index 9, just after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK"
  // gives 200.
  status = std::stoi(first.substr(9, 3));
  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    // head was cut before the blank line, so its last field has no line break of its own and runs
    // to the end.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      // A field sent twice keeps its last value, also when the two names differ in case.
      headers[line.substr(0, colon)] = v;
    }
    pos = e + 2;
  }
  return end + 4;
}
}  // namespace

// Each object keeps the address it replaced, so scopes nest: the inner one gives the outer one's
// address back.
FromAddress::FromAddress(std::string ip) : before_(std::exchange(sourceIp, std::move(ip))) {}
FromAddress::~FromAddress() { sourceIp = std::move(before_); }

std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline) {
  int fd = connectTo(port);
  sendAll(fd, bytes);
  std::string out;
  auto until = Clock::now() + deadline;
  char buf[65536];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // The deadline can pass after the loop's test, and a negative time-out would make poll wait
    // forever; hence the floor of 1 ms.
    if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

Reply request(int port, const std::string& method, const std::string& target, const std::string& body,
              const HeaderMap& headers, const std::string& from) {
  Stream s(port, target, headers, method, body, from);
  // The constructor may already have spent 15 seconds on the head, so a reply can take about 30 in
  // all. One that is cut off comes back with what arrived, and with status 0 if no head did.
  s.waitEnd(std::chrono::seconds(15));
  Reply r;
  r.status = s.status();
  r.headers = s.headers();
  r.body = s.body();
  return r;
}

Stream::Stream(int port, const std::string& target, const HeaderMap& headers, const std::string& method,
               const std::string& body, const std::string& from) {
  fd_ = connectTo(port, 0, 0, from);
  sendAll(fd_, buildRequest(method, target, body, headers, true));
  // Generous: a password hash waits its turn on a loaded machine.
  auto until = Clock::now() + std::chrono::seconds(15);
  while (!status_ && Clock::now() < until) {
    // pump also returns false when 100 ms pass without data; ended_ tells that pause from a closed
    // connection.
    if (!pump(std::chrono::milliseconds(100)) && ended_) break;
    std::size_t n = parseHead(raw_, status_, headers_);
    if (n) {
      raw_.erase(0, n);
      auto te = headers_.find("Transfer-Encoding");
      chunked_ = te != headers_.end() && te->second == "chunked";
      // Body bytes can arrive together with the head. They are decoded at once, since a short
      // reply may have nothing more to wake poll.
      decode();
    }
  }
}

Stream::~Stream() { close(); }

void Stream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Stream::pump(std::chrono::milliseconds wait) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, int(wait.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  raw_.append(buf, std::size_t(n));
  return true;
}

void Stream::decode() {
  if (!status_) return;
  if (!chunked_) {
    body_ += raw_;
    raw_.clear();
    // Without a Content-Length the end shows when the server closes, which pump notes; the request
    // asked for that with "Connection: close".
    auto cl = headers_.find("Content-Length");
    if (cl != headers_.end() && body_.size() >= std::stoul(cl->second)) ended_ = true;
    return;
  }
  // For "5\r\nhello\r\n" eol is 1 and size is 5: the chunk needs 1 + 2 + 5 + 2 = 10 bytes and its
  // data starts at 3. A chunk still short of that stays whole in raw_ until a later pump completes
  // it.
  for (;;) {
    auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) return;
    std::size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    if (size == 0) {
      ended_ = true;
      raw_.clear();
      return;
    }
    if (raw_.size() < eol + 2 + size + 2) return;
    body_.append(raw_, eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
}

const std::string& Stream::readAtLeast(std::size_t n, std::chrono::milliseconds deadline) {
  // n counts from the start of the body, not from the last call: with 100 bytes there, asking for
  // 150 waits for 50 more.
  auto until = Clock::now() + deadline;
  while (body_.size() < n && !ended_ && Clock::now() < until) {
    pump(std::chrono::milliseconds(20));
    decode();
  }
  return body_;
}

bool Stream::waitEnd(std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  while (!ended_ && Clock::now() < until) {
    pump(std::chrono::milliseconds(20));
    decode();
  }
  return ended_;
}

RawConn::RawConn(int port, int sendBuffer) : fd_(connectTo(port, 0, sendBuffer)) {}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::send(const std::string& bytes) { return sendAllTo(fd_, bytes); }

const std::string& RawConn::readUntil(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  char buf[65536];
  // done is asked before the first read and sees bytes from earlier calls too, so it can hold
  // without any waiting.
  while (!closed_ && !done(got_) && Clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) closed_ = true;
    else got_.append(buf, std::size_t(n));
  }
  return got_;
}

bool RawConn::readToClose(std::chrono::milliseconds deadline) {
  readUntil([](const std::string&) { return false; }, deadline);
  return closed_;
}

int openSilentClient(int port, const std::string& target, int receiveBuffer) {
  // The descriptor stays open and is the caller's to close.
  int fd = connectTo(port, receiveBuffer);
  sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return fd;
}

}  // namespace tvltest
