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
#include "core/worker_pool.h"
#include "reach/cfd_file.h"
#include "reach/child_proc.h"
#include "reach/tunnel.h"
#include "reach/tunnel_addr.h"
#include "reach/tunnel_state.h"

namespace tvl {

namespace asio = boost::asio;

// What the run's coroutines share; all of them run on the station's
// context, which one thread runs.
struct QuickTunnel::RunShare {
  explicit RunShare(asio::any_io_executor ex) : log(ex) {}
  asio::posix::stream_descriptor log;  // the client's standard error
  bool exited = false;                 // the client has exited and is reaped
  Signal ended;                        // fired with exited
  Signal quiet;                        // the watchdog may stand down
};

namespace {

using Ms = std::chrono::milliseconds;
constexpr std::size_t kMaxLine = 1 << 20;

}  // namespace

// Ends once the client has exited: the process group is then killed and
// the client reaped, and a read of the log still pending is stopped (the
// reader then takes what is left in the pipe). A pidfd shows the exit on
// the station's context; where there is none, the wait blocks a
// worker-pool thread (stopping the tunnel kills the client, so that wait
// ends too).
Task<void> QuickTunnel::watchExit(std::shared_ptr<ChildProc> proc, std::shared_ptr<RunShare> run) {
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

std::vector<std::string> QuickTunnel::clientArgs() const {
  StationAddress a = parent_.address();
  std::vector<std::string> args = {"tunnel", "--no-autoupdate"};
  if (a.tls) args.push_back("--no-tls-verify");
  args.push_back("--url");
  args.push_back(a.scheme() + "://127.0.0.1:" + std::to_string(a.port));
  return args;
}

void QuickTunnel::printLine(const std::string& line) {
  std::function<void(const std::string&)> print;
  {
    std::lock_guard lk(state_.mu);
    print = state_.print;
  }
  if (print) print(line);
  else std::cout << line << "\n" << std::flush;
}

// Looks for the public address in one line of the client's log; true once
// it has been found.
bool QuickTunnel::takeLine(std::uint64_t gen, const std::string& line) {
  std::string addr = tunnelAddress(line);
  if (addr.empty()) return false;
  bool current = false;
  {
    std::lock_guard lk(state_.mu);
    if (state_.gen == gen) {
      current = true;
      state_.state = "on";
      state_.url = addr;
      state_.err.clear();
    }
  }
  // A generation that was switched off meanwhile announces nothing.
  if (current) printLine("  Internet (Cloudflare): " + addr + "/");
  return true;
}

// Gives the client until deadline to announce its address; a client still
// silent then is killed and the run counts as timed out.
Task<void> QuickTunnel::watchdog(QuickTunnel* t, std::uint64_t gen, std::shared_ptr<ChildProc> proc,
                                 std::shared_ptr<RunShare> run, SteadyTime deadline) {
  bool quiet = co_await waitUntil(t->clock_, deadline, &run->quiet, nullptr);
  if (quiet) co_return;
  if (t->alive(gen)) {
    t->fail(gen, "timeout");
    proc->kill();
  }
}

// Reads the client's standard error line by line until it ends, or until
// the client has exited while something it started still holds the pipe
// open (what is in the pipe by then is still read).
Task<void> QuickTunnel::readLog(std::uint64_t gen, std::shared_ptr<RunShare> run) {
  bool found = false;
  std::string pending;
  std::vector<char> buf(1 << 16);
  auto take = [&](std::size_t n) {
    if (found) return;  // later lines are read and ignored
    pending.append(buf.data(), n);
    size_t start = 0, nl;
    while (!found && (nl = pending.find('\n', start)) != std::string::npos) {
      found = takeLine(gen, pending.substr(start, nl - start));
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

std::string QuickTunnel::ensureClient(std::uint64_t gen) {
  CfdJob job;
  job.dataDir = dataDir_;
  job.timeout = timing_.cfdDownloadTimeout;
  job.abort = &state_.abort;
  job.oneAtATime = &state_.dlMu;
  // Only mu is taken inside the download lock.
  job.progress = [this, gen](const char* state, int pct) {
    std::lock_guard lk(state_.mu);
    if (state_.gen != gen) return;
    if (state) state_.state = state;
    state_.pct = pct;
  };
  return cfdEnsure(job);
}

Task<void> QuickTunnel::run(std::uint64_t gen) {
  TunnelState& t = state_;
  ErrPipe pipe;
  if (!pipe.open()) {
    fail(gen, "exited");
    co_return;
  }
  std::string program = cfdPath(dataDir_);
  std::vector<std::string> args = clientArgs();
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
    fail(gen, "exited");
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto share = std::make_shared<RunShare>(ex);
  share->log.assign(pipe.read);
  pipe.read = -1;  // the descriptor owns it now
  SteadyTime deadline = clock_.steadyNow() + timing_.tunnelWatchdog;
  // Named first: g++ 12 mishandles temporaries in a coroutine's arguments.
  Task<void> exitWait = watchExit(proc, share);
  Task<void> dog = watchdog(this, gen, proc, share, deadline);
  tasks_.once(ex, "tunnel exit watch", std::move(exitWait));
  tasks_.once(ex, "tunnel watchdog", std::move(dog));
  co_await readLog(gen, share);
  share->quiet.fire();
  boost::system::error_code ignored;
  share->log.close(ignored);
  co_await awaitSignal(&share->ended);
  std::lock_guard lk(t.mu);
  if (t.proc == proc) t.proc.reset();
  if (t.gen == gen && t.wanted && t.state != "err") {
    t.state = "err";
    t.err = "exited";
    t.url.clear();
  }
}

Task<void> QuickTunnel::loop(QuickTunnel* self, std::uint64_t gen, std::shared_ptr<Signal> genEnd) {
  QuickTunnel& q = *self;
  auto failure = std::make_shared<std::string>();
  std::function<void()> ensure = [self, gen, failure] { *failure = self->ensureClient(gen); };
  co_await runOnWorkerPool(std::move(ensure));
  if (!failure->empty()) {
    q.fail(gen, *failure == "unsupported" ? "unsupported" : "dl");
    std::lock_guard lk(q.state_.mu);
    if (q.state_.gen == gen) q.state_.wanted = false;  // no retry: the console offers it
    co_return;
  }
  const Timing& tm = q.timing_;
  Ms pause = tm.tunnelPause;
  while (q.alive(gen)) {
    q.faults_.hit("tunnel");
    SteadyTime started = q.clock_.steadyNow();
    co_await q.run(gen);
    if (!q.alive(gen)) co_return;
    if (q.clock_.steadyNow() - started > tm.tunnelLongRun) pause = tm.tunnelPause;
    SteadyTime restartAt = q.clock_.steadyNow() + pause;
    bool ended = co_await waitUntil(q.clock_, restartAt, genEnd.get(), nullptr);
    if (ended) co_return;
    if (pause < tm.tunnelPauseCap) pause *= 2;
  }
}

}  // namespace tvl
