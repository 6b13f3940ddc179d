/*
 * Opens plain IPv4 TCP sockets bound to a chosen local address and watches how the server ends
 * them. Callers own the returned descriptor; a failed bind or connect closes it here and gives -1.
 * The two waiting functions poll against a steady-clock deadline.
 */
#include "support/bound_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvltest {
namespace {
using Clock = std::chrono::steady_clock;

// Never below 1, since a negative timeout would make poll wait forever: 0.4 ms left truncates to 0
// and becomes 1.
int msLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 1 ? 1 : int(left);
}
}  // namespace

int socketFrom(const std::string& local, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting, because TCP agrees on window scaling in the handshake.
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, local.c_str(), &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool connectSocket(int fd, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

int connectFrom(const std::string& local, int port, int receiveBuffer) {
  int fd = socketFrom(local, receiveBuffer);
  if (fd >= 0 && !connectSocket(fd, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readsToClose(int fd, std::chrono::milliseconds deadline, std::size_t* got) {
  auto until = Clock::now() + deadline;
  char buf[65536];
  std::size_t total = 0;
  bool closed = false;
  while (!closed && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's deadline check.
    if (::poll(&p, 1, msLeft(until)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) closed = true;
    else total += std::size_t(n);
  }
  if (got) *got = total;
  return closed;
}

bool resetWithin(int fd, std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    // POLLIN is left out so that unread data does not wake the poll; POLLERR and POLLHUP are
    // reported unasked.
    pollfd p{fd, POLLRDHUP, 0};
    int n = ::poll(&p, 1, msLeft(until));
    if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) return true;
  }
  return false;
}

bool sendAllTo(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace tvltest
