// The relay benchmark's floor: the least work any relay must do to carry one
// HTTP source to many HTTP listeners, with plain POSIX sockets and epoll. It
// speaks the part of the Icecast protocol the load generator uses: the
// source's `PUT <mount>` with basic authentication and a streamed body, and
// listeners' `GET <mount>`, answered with a burst of the latest bytes and
// then the live ones. Loopback only.
//
//   floor --port P [--threads 1|2] [--mount /live.mp3] [--password PW]
//         [--burst 48000] [--queue 524288]
//
// Every time source bytes arrive they go into a ring and, at once, to every
// listener with one non-blocking send each. What a socket does not take is
// sent when epoll says the socket has room again; sockets are registered
// once, edge-triggered, so a listener that keeps up costs no epoll call. A
// listener more than --queue bytes behind is dropped. With --threads 2 the
// listeners are split over two threads, each with its own epoll, ring and
// fan-out loop, and the source's bytes are handed to both.
//
// Every 5 s each worker prints how long its fan-outs took (ring append and
// all the sends), the server's own share of the delivery latency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRingBytes = std::size_t(1) << 21;
constexpr std::size_t kReadBytes = std::size_t(1) << 16;  // one source read, at most
constexpr std::size_t kMaxHead = 8192;

struct Options {
  int port = 0, threads = 1;
  std::string mount = "/live.mp3", password = "bench-password";
  std::size_t burst = 48000, queue = 524288;
};

std::string base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = unsigned((unsigned char)in[i]) << 16;
    if (i + 1 < in.size()) v |= unsigned((unsigned char)in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

// The last kRingBytes of the stream, addressed by absolute offset.
class Ring {
 public:
  std::uint64_t end() const { return end_; }
  std::uint64_t start() const { return end_ > kRingBytes ? end_ - kRingBytes : 0; }
  void append(const char* p, std::size_t n) {
    while (n > 0) {
      std::size_t at = std::size_t(end_ % kRingBytes), take = std::min(n, kRingBytes - at);
      std::memcpy(buf_.data() + at, p, take);
      p += take, n -= take, end_ += take;
    }
  }
  // [from, end) as at most two buffers; returns how many.
  int buffers(std::uint64_t from, iovec* iov) {
    std::uint64_t n = end_ - from;
    if (n == 0) return 0;
    std::size_t at = std::size_t(from % kRingBytes);
    std::size_t first = std::size_t(std::min<std::uint64_t>(n, kRingBytes - at));
    iov[0] = {buf_.data() + at, first};
    if (first == n) return 1;
    iov[1] = {buf_.data(), std::size_t(n - first)};
    return 2;
  }

 private:
  std::vector<char> buf_ = std::vector<char>(kRingBytes);
  std::uint64_t end_ = 0;
};

enum class Kind { Head, Source, Listener };

struct Conn {
  int fd = -1;
  Kind kind = Kind::Head;
  bool dead = false;
  bool blocked = false;   // the socket did not take everything: EPOLLOUT resumes it
  std::string text;       // the request head as it arrives; then the answer head still to send
  std::uint64_t pos = 0;  // ring offset of the next byte to send
};

class Worker;

struct Shared {
  Options o;
  std::string auth;  // the source's expected "Authorization" value
  int listenFd = -1;
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<bool> sourceOn{false};
};

class Worker {
 public:
  Worker(Shared& s, std::size_t index) : s_(s), index_(index) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{EPOLLIN, {.ptr = nullptr}};
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
    if (index_ == 0) {
      ev.data.ptr = &s_.listenFd;
      epoll_ctl(ep_, EPOLL_CTL_ADD, s_.listenFd, &ev);
    }
  }

  // From any thread: a new connection, or source bytes, for this worker.
  void handConnection(int fd) {
    std::lock_guard lock(m_);
    inFds_.push_back(fd);
    ping();
  }
  void handBytes(const char* p, std::size_t n) {
    std::lock_guard lock(m_);
    inBytes_.append(p, n);
    ping();
  }

  [[noreturn]] void run() {
    epoll_event evs[512];
    for (;;) {
      int n = epoll_wait(ep_, evs, 512, -1);
      for (int i = 0; i < n; ++i) {
        void* tag = evs[i].data.ptr;
        if (tag == nullptr) takeHanded();
        else if (tag == &s_.listenFd) acceptAll();
        else onEvent(*static_cast<Conn*>(tag), evs[i].events);
      }
      bury();
    }
  }

 private:
  void ping() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wake_, &one, sizeof one);
  }

  void takeHanded() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
    std::vector<int> fds;
    std::string bytes;
    {
      std::lock_guard lock(m_);
      fds.swap(inFds_);
      bytes.swap(inBytes_);
    }
    for (int fd : fds) add(fd);
    for (std::size_t at = 0; at < bytes.size(); at += kReadBytes)
      fanOut(bytes.data() + at, std::min(kReadBytes, bytes.size() - at));
  }

  // Only worker 0 listens; connections go round the workers.
  void acceptAll() {
    for (;;) {
      int fd = accept4(s_.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      Worker& w = *s_.workers[nextWorker_++ % s_.workers.size()];
      if (&w == this) add(fd);
      else w.handConnection(fd);
    }
  }

  void add(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conn* c = new Conn;
    c->fd = fd;
    epoll_event ev{EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, {.ptr = c}};
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  void onEvent(Conn& c, std::uint32_t events) {
    if (c.dead) return;
    switch (c.kind) {
      case Kind::Head: return readHead(c);
      case Kind::Source: return readSource(c);
      case Kind::Listener:
        if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) return drop(c);
        if (events & EPOLLIN) {
          char sink[512];
          for (;;) {  // a listener has nothing more to say; read it away
            ssize_t r = recv(c.fd, sink, sizeof sink, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return drop(c);
            if (r < 0 && errno == EAGAIN) break;
          }
        }
        if ((events & EPOLLOUT) && c.blocked) send(c);
        return;
    }
  }

  void readHead(Conn& c) {
    char buf[2048];
    for (;;) {
      ssize_t r = recv(c.fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return;
      if (r <= 0) return drop(c);
      c.text.append(buf, std::size_t(r));
      std::size_t end = c.text.find("\r\n\r\n");
      if (end != std::string::npos) return answer(c, end + 4);
      if (c.text.size() > kMaxHead) return drop(c);
    }
  }

  // `headEnd`: where the request head ends in c.text; a source's body may follow.
  void answer(Conn& c, std::size_t headEnd) {
    std::string_view head(c.text.data(), headEnd);
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string_view method = head.substr(0, sp1);
    std::string_view target = sp1 == head.npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view path = target.substr(0, target.find('?'));
    if (path != s_.o.mount) return refuse(c, "404 Not Found");
    if (method == "GET") {
      c.kind = Kind::Listener;
      c.text = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nCache-Control: no-cache\r\n\r\n";
      c.pos = ring_.end() - std::min<std::uint64_t>(s_.o.burst, ring_.end() - ring_.start());
      listeners_.push_back(&c);
      return send(c);
    }
    if (method != "PUT" && method != "SOURCE") return refuse(c, "405 Method Not Allowed");
    if (headerValue(head, "authorization") != s_.auth) return refuse(c, "401 Unauthorized");
    if (s_.sourceOn.exchange(true)) return refuse(c, "403 Forbidden");
    static const char ok[] = "HTTP/1.1 200 OK\r\n\r\n";
    [[maybe_unused]] ssize_t w = ::send(c.fd, ok, sizeof ok - 1, MSG_NOSIGNAL);
    c.kind = Kind::Source;
    std::string body = c.text.substr(headEnd);
    c.text.clear();
    c.text.shrink_to_fit();
    if (!body.empty()) publish(body.data(), body.size());
    readSource(c);
  }

  static std::string headerValue(std::string_view head, std::string_view name) {
    for (std::size_t at = head.find('\n'); at != head.npos; at = head.find('\n', at + 1)) {
      std::string_view line = head.substr(at + 1, head.find('\n', at + 1) - at - 1);
      if (line.size() <= name.size() || line[name.size()] != ':') continue;
      bool same = std::equal(name.begin(), name.end(), line.begin(),
                             [](char a, char b) { return a == std::tolower((unsigned char)b); });
      if (!same) continue;
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
      return std::string(v);
    }
    return "";
  }

  void refuse(Conn& c, const char* status) {
    std::string reply = std::string("HTTP/1.0 ") + status + "\r\nContent-Length: 0\r\n\r\n";
    [[maybe_unused]] ssize_t w = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    drop(c);
  }

  void readSource(Conn& c) {
    for (;;) {
      ssize_t r = recv(c.fd, readBuf_.data(), readBuf_.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return;
      if (r <= 0) return drop(c);
      publish(readBuf_.data(), std::size_t(r));
    }
  }

  // The source's bytes, read by this worker, go to every worker.
  void publish(const char* p, std::size_t n) {
    for (auto& w : s_.workers)
      if (w.get() != this) w->handBytes(p, n);
    fanOut(p, n);
  }

  void fanOut(const char* p, std::size_t n) {
    auto t0 = Clock::now();
    ring_.append(p, n);
    for (Conn* c : listeners_) {
      if (c->dead) continue;
      if (!c->blocked) send(*c);
      else if (ring_.end() - c->pos > s_.o.queue) drop(*c);
    }
    note(t0);
  }

  void note(Clock::time_point t0) {
    auto now = Clock::now();
    fanOutMs_.push_back(std::chrono::duration<float, std::milli>(now - t0).count());
    if (now - lastReport_ < std::chrono::seconds(5)) return;
    std::sort(fanOutMs_.begin(), fanOutMs_.end());
    std::size_t blocked = 0;
    for (Conn* c : listeners_) blocked += c->blocked;
    std::printf("worker %zu: %zu listeners (%zu waiting for room), %zu fan-outs, p50 %.2f ms, max %.2f ms\n", index_,
                listeners_.size(), blocked, fanOutMs_.size(), fanOutMs_[fanOutMs_.size() / 2], fanOutMs_.back());
    std::fflush(stdout);
    fanOutMs_.clear();
    lastReport_ = now;
  }

  // One non-blocking send of everything this listener has not had yet.
  void send(Conn& c) {
    iovec iov[3];
    int k = 0;
    if (!c.text.empty()) iov[k++] = {c.text.data(), c.text.size()};
    k += ring_.buffers(c.pos, iov + k);
    c.blocked = false;
    if (k == 0) return;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = std::size_t(k);
    ssize_t r = sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) r = 0;
    if (r < 0) return drop(c);
    std::size_t sent = std::size_t(r);
    if (!c.text.empty()) {
      std::size_t h = std::min(sent, c.text.size());
      c.text.erase(0, h);
      if (c.text.empty()) c.text.shrink_to_fit();
      sent -= h;
    }
    c.pos += sent;
    c.blocked = !c.text.empty() || c.pos < ring_.end();
  }

  void drop(Conn& c) {
    if (c.kind == Kind::Source) s_.sourceOn = false;
    close(c.fd);
    c.dead = true;
    dead_.push_back(&c);
  }

  // The dead are freed after the batch of events, which may still name them.
  void bury() {
    if (dead_.empty()) return;
    std::erase_if(listeners_, [](Conn* c) { return c->dead; });
    for (Conn* c : dead_) delete c;
    dead_.clear();
  }

  Shared& s_;
  std::size_t index_;
  int ep_ = -1, wake_ = -1;
  Ring ring_;
  std::vector<Conn*> listeners_, dead_;
  std::vector<char> readBuf_ = std::vector<char>(kReadBytes);
  std::vector<float> fanOutMs_;
  Clock::time_point lastReport_ = Clock::now();
  std::size_t nextWorker_ = 0;
  std::mutex m_;  // guards what other threads hand over
  std::vector<int> inFds_;
  std::string inBytes_;
};

int usage() {
  std::fprintf(stderr,
               "usage: floor --port P [--threads 1|2] [--mount /live.mp3] [--password PW]\n"
               "             [--burst 48000] [--queue 524288]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Shared s;
  Options& o = s.o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = std::atoi(v.c_str());
    else if (k == "--threads") o.threads = std::atoi(v.c_str());
    else if (k == "--mount") o.mount = v;
    else if (k == "--password") o.password = v;
    else if (k == "--burst") o.burst = std::size_t(std::atoll(v.c_str()));
    else if (k == "--queue") o.queue = std::size_t(std::atoll(v.c_str()));
    else return usage();
  }
  // A dropped listener is at most one read past the queue: it must still be in the ring.
  if (argc % 2 != 1 || o.port <= 0 || o.port > 65535 || o.threads < 1 || o.threads > 2 || o.burst > o.queue ||
      o.queue + kReadBytes > kRingBytes)
    return usage();
  s.auth = "Basic " + base64("source:" + o.password);

  signal(SIGPIPE, SIG_IGN);
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(o.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.listenFd, 4096) != 0) {
    std::perror("floor: listen");
    return 1;
  }
  for (int i = 0; i < o.threads; ++i) s.workers.push_back(std::make_unique<Worker>(s, std::size_t(i)));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.workers.size(); ++i) threads.emplace_back([&s, i] { s.workers[i]->run(); });
  s.workers[0]->run();
}
