// Plain "/canli.mp3" streams after their headers: the I/O threads' senders
// write the shared chunks to every socket themselves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <memory>
#include <vector>

#include "relay_fixture.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// An HTTP/1.0 listener: a close-delimited body of the bytes themselves.
class PlainListener {
 public:
  PlainListener(int port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET " + target + " HTTP/1.0\r\n\r\n";
    ok_ = ok_ && ::send(fd_, req.data(), req.size(), 0) == ssize_t(req.size());
  }
  ~PlainListener() { ::close(fd_); }
  // The body read so far, once at least n bytes of it came or time ran out.
  std::string readAtLeast(std::size_t n, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (body().size() < n && ok_ && std::chrono::steady_clock::now() < until) {
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r > 0) got_.append(buf, std::size_t(r));
      else if (r == 0) break;
    }
    return body();
  }

 private:
  std::string body() const {
    auto end = got_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : got_.substr(end + 4);
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string got_;
};

}  // namespace

// Chunks from one byte to larger than the kernel's buffers reach every
// listener whole and in order, chunked or not, whatever order they read in.
TEST(StreamSender, ManyListenersReceiveIdenticalBytes) {
  OnAir a;
  std::string early = chunkBytes(1, 3000);
  ASSERT_EQ(a.post(early).status, 200);
  std::vector<std::unique_ptr<Stream>> chunked;
  std::vector<std::unique_ptr<PlainListener>> plain;
  for (int i = 0; i < 24; ++i) {
    chunked.push_back(std::make_unique<Stream>(a.st.port(), OnAir::target(a.addListener())));
    ASSERT_EQ(chunked.back()->status(), 200);
  }
  for (int i = 0; i < 4; ++i) plain.push_back(std::make_unique<PlainListener>(a.st.port(), OnAir::target(a.addListener())));
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 28; }));

  const std::size_t sizes[] = {1, 2, 15, 16, 17, 255, 4096, 70000, 1, 300000, 5, 4000, 4000, 123457, 9};
  std::string all = early;
  int i = 2;
  for (std::size_t n : sizes) {
    std::string c = chunkBytes(i++, n);
    ASSERT_EQ(a.post(c).status, 200);
    all += c;
  }
  for (std::size_t k = 0; k < chunked.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(chunked[k]->readAtLeast(all.size(), 5s), all);
    EXPECT_FALSE(chunked[k]->ended());
  }
  for (auto& p : plain) EXPECT_EQ(p->readAtLeast(all.size(), 5s), all);
  EXPECT_EQ(a.srv().relay.activeListeners(), 28);
}

// A client that goes away while a chunk still waits for it is no longer
// counted, whether it closes with bytes unread or only ends its own side;
// a listener beside it goes on receiving.
TEST(StreamSender, AClientThatLeavesMidWriteIsCountedAsGone) {
  struct Case {
    const char* what;
    bool halfClose;
  };
  for (const Case& c : {Case{"closed with bytes unread", false}, Case{"its side shut", true}}) {
    SCOPED_TRACE(c.what);
    OnAir a;
    Cred leaving = a.addListener(), staying = a.addListener();
    int fd = openSilentClient(a.st.port(), OnAir::target(leaving), 2048);
    Stream reader(a.st.port(), OnAir::target(staying));
    ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 2; }));

    // Far more than the kernel holds for a client that reads nothing, far
    // fewer chunks than a cut: the sender waits on this socket.
    std::string expect;
    for (int i = 1; i <= 48; ++i) {
      std::string chunk = chunkBytes(i, 128 * 1024);
      ASSERT_EQ(a.post(chunk).status, 200);
      expect += chunk;
      ASSERT_EQ(reader.readAtLeast(expect.size(), 3s).size(), expect.size());
    }
    ASSERT_EQ(a.streamsOf(leaving), 1);

    if (c.halfClose) ::shutdown(fd, SHUT_WR);
    else ::close(fd);
    EXPECT_TRUE(eventually([&] { return a.streamsOf(leaving) == 0; }));
    EXPECT_EQ(a.srv().relay.activeListeners(), 1);
    std::string more = chunkBytes(99, 777);
    ASSERT_EQ(a.post(more).status, 200);
    EXPECT_EQ(reader.readAtLeast(expect.size() + more.size(), 3s), expect + more);
    if (c.halfClose) ::close(fd);
  }
}
