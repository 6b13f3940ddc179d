// The tunnel's background loop: make sure the client is there, then run it
// again and again with a growing pause while the tunnel is wanted.
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "core/clock_wait.h"
#include "core/server.h"
#include "core/worker_pool.h"
#include "reach/cfd_file.h"
#include "reach/child_proc.h"
#include "reach/tunnel.h"
#include "reach/tunnel_addr.h"
#include "reach/tunnel_state.h"

namespace tvl {
namespace {

namespace asio = boost::asio;
using Ms = std::chrono::milliseconds;
constexpr std::size_t kMaxLine = 1 << 20;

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

// What the run's coroutines share; all of them run on the station's
// context, which one thread runs.
struct RunShare {
  explicit RunShare(asio::any_io_executor ex) : log(ex) {}
  asio::posix::stream_descriptor log;  // the client's standard error
  bool exited = false;                 // the client has exited and is reaped
  Signal ended;                        // fired with exited
  Signal quiet;                        // the watchdog may stand down
};

// Ends once the client has exited: the process group is then killed and
// the client reaped, and a read of the log still pending is stopped (the
// reader then takes what is left in the pipe). A pidfd shows the exit on
// the station's context; where there is none, the wait blocks a
// worker-pool thread (tunnelStop kills the client, so that wait ends too).
Task<void> watchExit(std::shared_ptr<ChildProc> proc, std::shared_ptr<RunShare> run) {
  auto ex = co_await asio::this_coro::executor;
  int fd = int(::syscall(SYS_pidfd_open, proc->pid, 0));
  if (fd >= 0) {
    asio::posix::stream_descriptor exit(ex, fd);
    co_await exit.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    proc->wait();  // it has exited: no waiting here
  } else {
    std::function<void()> reap = [proc] { proc->wait(); };
    co_await runOnWorkerPool(std::move(reap));
  }
  run->exited = true;
  boost::system::error_code ignored;
  run->log.cancel(ignored);
  run->ended.fire();
}

// Gives the client until deadline to announce its address; a client still
// silent then is killed and the run counts as timed out.
Task<void> watchdog(Server* s, std::uint64_t gen, std::shared_ptr<ChildProc> proc, std::shared_ptr<RunShare> run,
                    SteadyTime deadline) {
  bool quiet = co_await waitUntil(s->clock, deadline, &run->quiet, nullptr);
  if (quiet) co_return;
  if (tunAlive(*s, gen)) {
    tunFail(*s, gen, "timeout");
    proc->kill();
  }
}

// Reads the client's standard error line by line until it ends, or until
// the client has exited while something it started still holds the pipe
// open (what is in the pipe by then is still read).
Task<void> readLog(Server& s, std::uint64_t gen, std::shared_ptr<RunShare> run) {
  bool found = false;
  std::string pending;
  std::vector<char> buf(1 << 16);
  auto take = [&](std::size_t n) {
    if (found) return;  // later lines are read and ignored
    pending.append(buf.data(), n);
    size_t start = 0, nl;
    while (!found && (nl = pending.find('\n', start)) != std::string::npos) {
      found = takeLine(s, gen, pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) pending.clear();  // an endless line is no address line
    if (found) {
      pending.clear();
      run->quiet.fire();
    }
  };
  while (!run->exited) {
    auto [ec, n] = co_await run->log.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted && run->exited) break;
    if (ec || n == 0) co_return;
    take(n);
  }
  // Exited: take what is left without waiting for more.
  boost::system::error_code ec;
  run->log.non_blocking(true, ec);
  for (std::size_t n; !ec && (n = run->log.read_some(asio::buffer(buf), ec)) > 0;) take(n);
}

}  // namespace

Task<void> tunnelRun(Server& s, std::uint64_t gen) {
  TunnelState& t = s.tunnel;
  ErrPipe pipe;
  if (!pipe.open()) {
    tunFail(s, gen, "exited");
    co_return;
  }
  std::string program = cfdPath(s);
  std::vector<std::string> args = clientArgs(s);
  std::shared_ptr<ChildProc> proc;
  {
    std::lock_guard lk(t.mu);
    if (t.gen != gen || !t.wanted) co_return;
    t.state = "start";
    t.url.clear();
    t.err.clear();
    proc = spawnChild(program, args, pipe.write);
    if (proc) t.proc = proc;
  }
  pipe.closeWrite();
  if (!proc) {
    tunFail(s, gen, "exited");
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto run = std::make_shared<RunShare>(ex);
  run->log.assign(pipe.read);
  pipe.read = -1;  // the descriptor owns it now
  SteadyTime deadline = s.clock.steadyNow() + s.timing.tunnelWatchdog;
  // Named first: g++ 12 mishandles temporaries in a coroutine's arguments.
  Task<void> exitWait = watchExit(proc, run);
  Task<void> dog = watchdog(&s, gen, proc, run, deadline);
  s.tasks.once(ex, "tunnel exit watch", std::move(exitWait));
  s.tasks.once(ex, "tunnel watchdog", std::move(dog));
  co_await readLog(s, gen, run);
  run->quiet.fire();
  boost::system::error_code ignored;
  run->log.close(ignored);
  co_await awaitSignal(&run->ended);
  std::lock_guard lk(t.mu);
  if (t.proc == proc) t.proc.reset();
  if (t.gen == gen && t.wanted && t.state != "err") {
    t.state = "err";
    t.err = "exited";
    t.url.clear();
  }
}

Task<void> tunnelLoop(Server* sp, std::uint64_t gen, std::shared_ptr<Signal> genEnd) {
  Server& s = *sp;
  TunnelState& t = s.tunnel;
  auto failure = std::make_shared<std::string>();
  std::function<void()> ensure = [sp, gen, failure] { *failure = cfdEnsure(*sp, gen); };
  co_await runOnWorkerPool(std::move(ensure));
  if (!failure->empty()) {
    tunFail(s, gen, *failure == "unsupported" ? "unsupported" : "dl");
    std::lock_guard lk(t.mu);
    if (t.gen == gen) t.wanted = false;  // no retry: the console offers it
    co_return;
  }
  Ms pause = s.timing.tunnelPause;
  while (tunAlive(s, gen)) {
    s.faults.hit("tunnel");
    SteadyTime started = s.clock.steadyNow();
    co_await tunnelRun(s, gen);
    if (!tunAlive(s, gen)) co_return;
    if (s.clock.steadyNow() - started > s.timing.tunnelLongRun) pause = s.timing.tunnelPause;
    SteadyTime restartAt = s.clock.steadyNow() + pause;
    bool ended = co_await waitUntil(s.clock, restartAt, genEnd.get(), nullptr);
    if (ended) co_return;
    if (pause < s.timing.tunnelPauseCap) pause *= 2;
  }
}

}  // namespace tvl
