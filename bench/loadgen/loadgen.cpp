// Load generator for the relay benchmark. One run = one server, one
// listener count: a real-time MP3 source, N listeners opened within a few
// seconds, a measurement window, a few late-comer probes, one result line.
// The floor relay (bench/floor/) speaks the Icecast protocol: `floor` is
// Icecast's mode under its own name in the results.
//
//   loadgen --server station|icecast|floor --port P --pid PID --mp3 FILE --n N --out FILE
//           [--seconds 15] [--rate 2000] [--mount /live.mp3] [--password PW]
//           [--keep-cap 1]      the station's cap is set in its settings file
//           [--prepare-only 1]  set the station up and stop (before raising its cap)
//   loadgen --table FILE      prints the side-by-side table of the result lines
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "figures.hpp"
#include "listener.hpp"
#include "proc_stats.hpp"
#include "source.hpp"
#include "station_api.hpp"

namespace bench {

// Filled from the command line in main. Numbers go through atoi or atof, so text that is no number
// becomes 0, which main's check rejects for port, pid and n.
struct Options {
  std::string server, mp3, out, mount = "/live.mp3", password = "bench-password";
  int port = 0, pid = 0, n = 100;
  double seconds = 15, rate = 2000;
  bool keepCap = false, prepareOnly = false;
};

// Everything one run shares. The detached source and listener coroutines keep references into it,
// so it must stay in place and alive for as long as the io_context runs.
struct Run {
  Options o;
  std::vector<Mp3Piece> pieces;
  RunState rs;
  // Held by pointer: runListener keeps a Listener& across its suspensions, and push_back may move
  // the vector's elements but not the listeners themselves.
  std::vector<std::unique_ptr<Listener>> listeners, probes;
  std::vector<std::string> probeTargets;
  Row row;
  int exitCode = 0;
};

constexpr int kProbes = 5;

// Polls every 50 ms and returns in the same way on success and on timeout. A caller that needs to
// know which it was must test its condition again.
Task<void> waitFor(std::function<bool()> ready, Clock::duration limit) {
  Clock::time_point end = Clock::now() + limit;
  while (!ready() && Clock::now() < end) co_await sleepFor(std::chrono::milliseconds(50));
}

// Only records the failure. The caller still has to return, and main still writes the result line
// with this note.
void fail(Run& run, const std::string& why) {
  run.row["note"] = why;
  run.exitCode = 1;
}

// Listeners open at a steady rate; the station's were joined beforehand.
Task<bool> openListeners(Run& run, tcp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::string> targets(std::size_t(run.o.n), run.o.mount);
  run.probeTargets.assign(kProbes, run.o.mount);
  if (run.o.server == "station") {
    Joins j;
    Clock::time_point joinStart = Clock::now();
    // One slot per listener and then one per probe: with n = 100, slots 0 to 99 go to the
    // listeners and 100 to 104 to the probes.
    j.targets.assign(std::size_t(run.o.n + kProbes), "");
    // Eight workers share j, which lives in this coroutine's frame. Each is counted here as it is
    // started, and the wait below ends when the count is back at 0.
    for (int w = 0; w < 8; ++w, ++j.running) asio::co_spawn(ex, joinWorker(ep, j), asio::detached);
    co_await waitFor([&] { return j.running == 0; }, std::chrono::seconds(60));
    // waitFor does not report a timeout; workers still running after 60 s are how it shows.
    if (j.failed > 0 || j.running > 0) {
      fail(run, "joins failed: " + std::to_string(j.failed) + " " + j.note);
      co_return false;
    }
    targets.assign(j.targets.begin(), j.targets.begin() + run.o.n);
    run.probeTargets.assign(j.targets.begin() + run.o.n, j.targets.end());
    run.row["join_s"] = fmt(msBetween(joinStart, Clock::now()) / 1000, 2);
  }
  Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Each due time is reckoned from the common start, not from the previous listener, so delays
    // do not add up. At rate 2000, listener 1000 is due 0.5 s after the start; one already overdue
    // opens without a sleep.
    auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(i) / run.o.rate));
    if (due > Clock::now()) co_await sleepUntil(due);
    run.listeners.push_back(std::make_unique<Listener>(ex, targets[i]));
    asio::co_spawn(ex, runListener(run.rs, *run.listeners.back(), ep), asio::detached);
  }
  // The time taken to start the connections. Some may not be established yet; runBench waits for
  // their first audio separately.
  run.row["ramp_s"] = fmt(msBetween(start, Clock::now()) / 1000, 2);
  co_return true;
}

// New listeners while N others listen: time from connecting to the first
// audio byte. On the station each probe is a listener of its own, joined
// with the others (a second stream of a listener would end its first).
Task<std::vector<float>> probe(Run& run, tcp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<float> ms;
  // One probe at a time, each left open while the next connects. A probe without audio after 5 s
  // adds no value, so the result can hold fewer than kProbes entries.
  for (int k = 0; k < kProbes; ++k) {
    run.probes.push_back(std::make_unique<Listener>(ex, run.probeTargets[std::size_t(k)]));
    Listener& p = *run.probes.back();
    asio::co_spawn(ex, runListener(run.rs, p, ep), asio::detached);
    co_await waitFor([&] { return p.done(); }, std::chrono::seconds(5));
    // done() is also true for a failed or ended probe, and firstByte is only set once gotFirst is.
    if (p.gotFirst) ms.push_back(float(msBetween(p.connectStart, p.firstByte)));
    co_await sleepFor(std::chrono::milliseconds(200));
  }
  co_return ms;
}

void summarise(Run& run, const ProcSample& base, const ProcSample& s0, const ProcSample& s1,
               const ProcSample& g0, const ProcSample& g1, std::vector<float> firstMs, double windowSec) {
  RunState& rs = run.rs;
  Row& r = run.row;
  // Bytes posted before the window closed. Listener positions are read at least 2 s later, after
  // the settling sleep and the probes, so a listener short of this offset is behind by more than
  // bytes in flight.
  std::uint64_t expectedEnd = rs.hist.endBefore(rs.w1);
  int listening = 0, cut = 0, lagging = 0, bad = 0, failed = 0;
  std::uint64_t lost = 0;
  std::vector<float> rampFirst;
  std::map<int, int> refusals;  // HTTP status (0: no answer) -> listeners
  int silent = 0;               // no audio byte yet
  int unconnected = 0;          // of which still connecting
  for (const auto& l : run.listeners) {
    if (l->failed) failed++, refusals[l->status]++;
    // done() covers failed listeners too, so none is counted both here and as a refusal.
    if (!l->done()) silent++, unconnected += !l->connected;
    if (l->corrupt) bad++;
    if (l->gotFirst) rampFirst.push_back(float(msBetween(l->connectStart, l->firstByte)));
    if (l->ended) {
      cut++;
      // Cut at offset 380000 with 400000 expected, a listener adds 20000 lost bytes. One never
      // located still has pos 0 and is left out, or the whole history would count as lost.
      if (l->located && l->pos < expectedEnd) lost += expectedEnd - l->pos;
    } else if (l->gotFirst && !l->corrupt) {
      listening++;
      // Not located here means that fewer than kLocateBytes of audio have arrived, so there is no
      // position to compare.
      if (!l->located || l->pos < expectedEnd) lagging++;
    }
  }
  // 128 kbit/s is 16000 bytes a second, so 57.6 MB make one listener hour. 100 listeners over 15 s
  // receive about 24 MB, or 0.42 hours.
  double listenerHours = double(rs.windowBytes) / 16000.0 / 3600.0;  // 128 kbit/s
  double cpu = s1.cpuSec - s0.cpuSec;
  r["server"] = run.o.server;
  r["n"] = std::to_string(run.o.n);
  r["listening"] = std::to_string(listening);
  r["failed"] = std::to_string(failed);
  r["cpu_s_per_lh"] = listenerHours > 0 ? fmt(cpu / listenerHours, 3) : "-";
  // Percent of one core: 3 s of CPU in a 15 s window gives 20, and a server with several busy
  // threads can pass 100.
  r["cpu_pct"] = fmt(100 * cpu / windowSec);
  r["rss_base_kb"] = std::to_string(base.rssKb);
  // Growth since the sample taken before the first listener. main refuses n below kProbes, so the
  // divisor is never 0.
  r["rss_kb_per_listener"] = fmt(double(s1.rssKb - base.rssKb) / run.o.n, 2);
  r["lat_p50"] = fmt(percentile(rs.latMs, 0.50));
  r["lat_p99"] = fmt(percentile(rs.latMs, 0.99));
  // back() is the maximum only if the samples are in ascending order at this point. NAN stands for
  // no samples.
  r["lat_max"] = fmt(rs.latMs.empty() ? NAN : rs.latMs.back());
  r["lat_samples"] = std::to_string(rs.latMs.size());
  r["first_p50"] = fmt(percentile(firstMs, 0.5));
  r["first_max"] = fmt(firstMs.empty() ? NAN : firstMs.back());
  r["ramp_first_p99"] = fmt(percentile(rampFirst, 0.99));
  r["cut"] = std::to_string(cut);
  r["lagging"] = std::to_string(lagging);
  r["lost"] = std::to_string(lost);
  r["bad"] = std::to_string(bad);
  r["delivered_mb"] = fmt(double(rs.windowBytes) / 1e6);
  r["source_late_max"] = fmt(rs.sourceLateMaxMs);
  r["source_errors"] = std::to_string(rs.sourceErrors);
  r["loadgen_cpu_pct"] = fmt(100 * (g1.cpuSec - g0.cpuSec) / windowSec);
  if (rs.sourceErrors > 0) r["note"] = rs.sourceNote;
  std::string why;
  for (const auto& [status, count] : refusals)
    why += " " + std::to_string(count) + (status ? " answered " + std::to_string(status) : " got no answer") + ";";
  if (silent > 0)
    why += " " + std::to_string(silent) + " still waiting for audio (" + std::to_string(unconnected) + " of them for the connection);";
  if (cut > 0) why += " " + std::to_string(cut) + " cut off;";
  if (bad > 0) why += " " + std::to_string(bad) + " received bytes out of order;";
  // Reads like "of 100 listeners 3 answered 503; 2 cut off;". A source error keeps its own note
  // instead, since it may well explain the listeners' trouble.
  if (!why.empty() && rs.sourceErrors == 0) r["note"] = "of " + std::to_string(run.o.n) + " listeners" + why;
}

// The phases run strictly in order: source, baseline, ramp, settling, window, probes, summary.
// Source and listeners run detached beside them on the same thread and report through rs.
Task<void> runBench(Run& run) {
  auto ex = co_await asio::this_coro::executor;
  const Options& o = run.o;
  RunState& rs = run.rs;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), std::uint16_t(o.port));
  if (o.server == "station") {
    StationSession s = co_await prepareStation(ep, o.password, o.keepCap, o.n);
    if (!s.error.empty()) co_return fail(run, s.error);
    if (o.prepareOnly) co_return;
    asio::co_spawn(ex, stationSource(rs, ep, run.pieces, s.token, s.gen), asio::detached);
  } else {
    asio::co_spawn(ex, icecastSource(rs, ep, run.pieces, o.mount, o.password), asio::detached);
  }
  co_await sleepFor(std::chrono::milliseconds(3300));  // the ring (or burst) fills: 12 pieces
  if (rs.sourceErrors > 0) co_return fail(run, rs.sourceNote);

  // Taken with the source already streaming but no listener connected, so the memory for the
  // stream itself is not charged to the listeners.
  ProcSample base = sampleProc(o.pid);
  if (!co_await openListeners(run, ep)) co_return;
  // The outcome is not checked: listeners still without audio after 15 s stay in the run, and
  // summarise reports them as waiting.
  co_await waitFor([&] {
    for (const auto& l : run.listeners) if (!l->done()) return false;
    return true;
  }, std::chrono::seconds(15));
  co_await sleepFor(std::chrono::seconds(2));  // settle

  ProcSample s0 = sampleProc(o.pid), g0 = sampleProc(getpid());
  // Nothing suspends between these two lines, so on this single thread no listener can receive
  // bytes between the window's start and the flag.
  rs.w0 = Clock::now();
  rs.measuring = true;
  co_await sleepFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)));
  rs.w1 = Clock::now();
  rs.measuring = false;
  ProcSample s1 = sampleProc(o.pid), g1 = sampleProc(getpid());
  double windowSec = msBetween(rs.w0, rs.w1) / 1000;
  // consume picks latency samples by post time, so a piece posted just before w1 still counts when
  // it arrives during this sleep. Its bytes no longer add to windowBytes.
  co_await sleepFor(std::chrono::seconds(2));  // pieces of the window still on their way

  // Probes come after the window, so their traffic enters neither the CPU figure nor windowBytes,
  // and they time only pieces posted after they connected.
  std::vector<float> firstMs = co_await probe(run, ep);
  summarise(run, base, s0, s1, g0, g1, firstMs, windowSec);
  rs.stopping = true;
  // close() sets closedByUs before it closes the socket, so the aborted wait in runListener is not
  // taken for a stream cut by the server.
  for (auto& l : run.listeners) l->close();
  for (auto& l : run.probes) l->close();
}

int usage() {
  std::cerr << "usage: loadgen --server station|icecast|floor --port P --pid PID --mp3 FILE --n N --out FILE\n"
               "               [--seconds S] [--rate R] [--mount M] [--password PW] [--keep-cap 1]\n"
               "               [--prepare-only 1]\n"
               "       loadgen --table FILE\n";
  return 2;
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Options o;
  std::string table;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--server") o.server = v;
    else if (k == "--port") o.port = std::atoi(v.c_str());
    else if (k == "--pid") o.pid = std::atoi(v.c_str());
    else if (k == "--mp3") o.mp3 = v;
    else if (k == "--n") o.n = std::atoi(v.c_str());
    else if (k == "--out") o.out = v;
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--rate") o.rate = std::atof(v.c_str());
    else if (k == "--mount") o.mount = v;
    else if (k == "--password") o.password = v;
    else if (k == "--table") table = v;
    else if (k == "--keep-cap") o.keepCap = v == "1";
    else if (k == "--prepare-only") o.prepareOnly = v == "1";
    else return usage();
  }
  // Table mode needs none of the run options, so it is handled before they are checked.
  if (!table.empty()) {
    printTable(readRows(table));
    return 0;
  }
  if ((o.server != "station" && o.server != "icecast" && o.server != "floor") || o.port <= 0 || o.pid <= 0 || o.mp3.empty() ||
      o.out.empty() || o.n < kProbes)
    return usage();

  // Each listener holds one descriptor, so the soft limit is raised to the hard one.
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  auto run = std::make_unique<Run>();
  run->o = o;
  std::ifstream f(o.mp3, std::ios::binary);
  std::string mp3((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  int kbps = 0;
  try {
    run->pieces = splitMp3(mp3, 0.25, kbps);
  } catch (const std::exception& e) {
    std::cerr << "loadgen: " << e.what() << "\n";
    return 1;
  }
  // A warning only: the listener hours and the locate window both assume 16000 bytes a second, so
  // other bit rates skew the figures.
  if (kbps != 128) std::cerr << "loadgen: warning: the MP3 is " << kbps << " kbit/s, figures assume 128\n";

  asio::io_context io(1);
  // A run is bounded whatever happens: the servers are the ones under test.
  asio::steady_timer watchdog(io, std::chrono::seconds(int(o.seconds) + 90));
  // The fixed waits in runBench take up to about 48 s beyond the window (3.3 + 15 + 2 + 2 + 5
  // probes of 5.2), which leaves some 40 s of the 90 for joins and ramp.
  watchdog.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    run->row["note"] = "the run did not finish in time";
    run->exitCode = 1;
    io.stop();
  });
  asio::co_spawn(io, runBench(*run), [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        run->row["note"] = std::string("loadgen error: ") + x.what();
        run->exitCode = 1;
      }
    }
    // Without this, run() would go on: the watchdog and the detached coroutines still have work
    // pending.
    io.stop();
  });
  io.run();

  if (o.prepareOnly) {
    if (run->exitCode) std::cerr << "loadgen: " << run->row["note"] << "\n";
    _exit(run->exitCode);
  }
  // Set again because a run that failed early or timed out never reached summarise, and its line
  // must still say which run it was.
  run->row["server"] = o.server;
  run->row["n"] = std::to_string(o.n);
  // The temporary stream is flushed and closed at the end of this statement. That matters because
  // _exit below runs no destructors. Appending lets many runs share one file for --table.
  std::ofstream(o.out, std::ios::app) << rowLine(run->row) << "\n";
  std::cerr << "  " << o.server << " N=" << o.n << ": " << run->row["listening"] << " listening, CPU "
            << run->row["cpu_pct"] << "% of a core, p99 " << run->row["lat_p99"] << " ms"
            << (run->row["note"].empty() ? "" : "  (" + run->row["note"] + ")") << "\n";
  // _exit does not flush stdio buffers, so it is done here.
  std::fflush(nullptr);
  // Thousands of suspended listener frames need no orderly teardown.
  _exit(run->exitCode);
}
