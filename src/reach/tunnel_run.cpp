// The tunnel's background loop: make sure the client is there, then run it
// again and again with a growing pause while the tunnel is wanted.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "core/server.h"
#include "reach/cfd_file.h"
#include "reach/child_proc.h"
#include "reach/tunnel.h"
#include "reach/tunnel_addr.h"
#include "reach/tunnel_state.h"

namespace tvl {
namespace {

using Ms = std::chrono::milliseconds;
constexpr std::size_t kMaxLine = 1 << 20;
constexpr Ms kExitCheck{500};

std::vector<std::string> clientArgs(const Server& s) {
  std::vector<std::string> args = {"tunnel", "--no-autoupdate"};
  if (s.tls) args.push_back("--no-tls-verify");
  args.push_back("--url");
  args.push_back(std::string(s.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port));
  return args;
}

void printLine(TunnelState& t, const std::string& line) {
  std::function<void(const std::string&)> print;
  {
    std::lock_guard lk(t.mu);
    print = t.print;
  }
  if (print) print(line);
  else std::cout << line << "\n" << std::flush;
}

// Looks for the public address in one line of the client's log; true once
// it has been found.
bool takeLine(Server& s, std::uint64_t gen, const std::string& line) {
  std::string addr = tunnelAddress(line);
  if (addr.empty()) return false;
  bool current = false;
  {
    std::lock_guard lk(s.tunnel.mu);
    if (s.tunnel.gen == gen) {
      current = true;
      s.tunnel.state = "on";
      s.tunnel.url = addr;
      s.tunnel.err.clear();
    }
  }
  // A generation that was switched off meanwhile announces nothing.
  if (current) printLine(s.tunnel, "  Internet (Cloudflare): " + addr + "/");
  return true;
}

// Reads the client's standard error line by line until it ends. Until the
// address is found, a watchdog deadline runs: when it passes, the client
// is killed and the run counts as timed out.
void readLog(Server& s, std::uint64_t gen, int fd, ChildProc& proc) {
  auto deadline = std::chrono::steady_clock::now() + s.timing.tunnelWatchdog;
  bool found = false, watched = false;
  std::string pending;
  std::vector<char> buf(1 << 16);
  for (;;) {
    // Wake up now and then: a client that exited while something it
    // started still holds the pipe open counts as ended.
    auto left = std::chrono::ceil<Ms>(deadline - std::chrono::steady_clock::now());
    Ms wait = kExitCheck;
    if (!found && !watched) wait = std::clamp(left, Ms(0), kExitCheck);
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(wait.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (r == 0) {
      if (!found && !watched && std::chrono::steady_clock::now() >= deadline) {
        watched = true;
        if (tunAlive(s, gen)) {
          tunFail(s, gen, "timeout");
          proc.kill();
        }
      }
      if (proc.exited()) return;
      continue;
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (found) continue;  // later lines are read and ignored
    pending.append(buf.data(), size_t(n));
    size_t start = 0, nl;
    while (!found && (nl = pending.find('\n', start)) != std::string::npos) {
      found = takeLine(s, gen, pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) pending.clear();  // an endless line is no address line
    if (found) pending.clear();
  }
}

// Sleeps for the pause unless the generation ends first.
void pauseFor(TunnelState& t, std::uint64_t gen, Ms pause) {
  std::unique_lock lk(t.mu);
  t.cv.wait_for(lk, pause, [&] { return !t.wanted || t.gen != gen; });
}

}  // namespace

void tunnelRun(Server& s, std::uint64_t gen) {
  TunnelState& t = s.tunnel;
  ErrPipe pipe;
  if (!pipe.open()) {
    tunFail(s, gen, "exited");
    return;
  }
  std::string program = cfdPath(s);
  std::vector<std::string> args = clientArgs(s);
  std::shared_ptr<ChildProc> proc;
  {
    std::lock_guard lk(t.mu);
    if (t.gen != gen || !t.wanted) return;
    t.state = "start";
    t.url.clear();
    t.err.clear();
    proc = spawnChild(program, args, pipe.write);
    if (proc) t.proc = proc;
  }
  pipe.closeWrite();
  if (!proc) {
    tunFail(s, gen, "exited");
    return;
  }
  readLog(s, gen, pipe.read, *proc);
  pipe.closeRead();
  proc->wait();
  std::lock_guard lk(t.mu);
  if (t.proc == proc) t.proc.reset();
  if (t.gen == gen && t.wanted && t.state != "err") {
    t.state = "err";
    t.err = "exited";
    t.url.clear();
  }
}

void tunnelLoop(Server& s, std::uint64_t gen) {
  TunnelState& t = s.tunnel;
  std::string failure = cfdEnsure(s, gen);
  if (!failure.empty()) {
    tunFail(s, gen, failure == "unsupported" ? "unsupported" : "dl");
    std::lock_guard lk(t.mu);
    if (t.gen == gen) t.wanted = false;  // no retry: the console offers it
    return;
  }
  Ms pause = s.timing.tunnelPause;
  while (tunAlive(s, gen)) {
    auto started = std::chrono::steady_clock::now();
    tunnelRun(s, gen);
    if (!tunAlive(s, gen)) return;
    if (std::chrono::steady_clock::now() - started > s.timing.tunnelLongRun) pause = s.timing.tunnelPause;
    pauseFor(t, gen, pause);
    if (pause < s.timing.tunnelPauseCap) pause *= 2;
  }
}

}  // namespace tvl
