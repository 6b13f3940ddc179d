// Tavrilo Pro: start-up in the order the station needs, then serve until an
// interrupt or termination signal; the station then stops its connections,
// background tasks, worker threads and tunnel client, and the process ends
// with status 0.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/banner.h"
#include "app/options.h"
#include "app/station.h"
#include "i18n/console_texts.h"
#include "platform/browser.h"
#include "platform/lan.h"
#include "reach/portmap.h"
#include "reach/tunnel.h"

using namespace tvl;

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::cout.flush();
  std::cerr << fatalLine(message) << std::flush;
  std::_Exit(1);
}

std::string defaultDataDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "tavrilo-data";
  return (exe.parent_path() / "tavrilo-data").string();
}

bool makeDirs(const std::string& path, std::string& err) {
  std::filesystem::path p(path), acc;
  for (const auto& part : p) {
    acc /= part;
    if (acc.empty() || acc == "/") continue;
    if (::mkdir(acc.c_str(), 0750) != 0 && errno != EEXIST) {
      err = "mkdir " + acc.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "mkdir " + path + ": not a directory";
    return false;
  }
  return true;
}

// Each listener needs a descriptor: take all that the hard limit allows.
void raiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}
}  // namespace

int main(int argc, char** argv) {
  // One allocator arena for every thread. With one per I/O thread, a burst
  // of listeners leaves each arena with its own scattered pages of freed
  // request memory that malloc_trim cannot give back; once streams run the
  // threads allocate little, so sharing one costs no measurable CPU.
  ::mallopt(M_ARENA_MAX, 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  Options opt;
  ParseOutcome po = parseOptions(args, opt);
  if (po.kind == ParseOutcome::Help) {
    std::cerr << usageText(argv[0]);
    return 0;
  }
  if (po.kind == ParseOutcome::Bad) {
    std::cerr << po.message << "\n" << usageText(argv[0]);
    return 2;
  }
  const ConsoleTexts& texts = consoleLang(opt.lang);
  if (opt.data.empty()) opt.data = defaultDataDir();
  std::string err;
  if (!makeDirs(opt.data, err)) fatal(formatText(texts.at("dataErr"), {err}));

  // The main thread waits for the stop signals on a context of its own; one
  // that arrives during start-up is kept until then.
  boost::asio::io_context mainIo(1);
  boost::asio::signal_set stopSignals(mainIo, SIGINT, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  StationConfig sc;
  sc.dataDir = opt.data;
  sc.port = opt.port;
  sc.cert = opt.cert;
  sc.key = opt.key;
  sc.lanAddrs = lanIPs();
  Station station(sc);
  station.init();
  Server& srv = station.server();
  if (std::string e = station.bind(); !e.empty())
    fatal(formatText(texts.at("portErr"), {std::to_string(opt.port), e}));

  std::string code;
  {
    std::lock_guard lk(srv.mu);
    code = srv.setupCode;
  }
  std::cout << bannerText(texts, {station.tls(), station.port(), srv.lanAddrs, code}) << std::flush;

  if (!opt.noUpnp && !station.tls())
    srv.portMap.start(texts, [](const std::string& line) { std::cout << line << "\n" << std::flush; });
  boost::asio::steady_timer browserTimer(mainIo, srv.timing.browserDelay);
  if (!opt.noBrowser && !station.tls()) {
    int port = station.port();
    browserTimer.async_wait([port, ex = mainIo.get_executor()](boost::system::error_code ec) {
      if (!ec) openBrowser("http://localhost:" + std::to_string(port) + "/console.html", ex);
    });
  }
  bool wantTunnel = false;
  {
    std::lock_guard lk(srv.mu);
    wantTunnel = srv.cfg && srv.cfg->Tunnel;
  }
  if (wantTunnel) srv.tunnel.on();

  if (std::string e = station.prepareTls(); !e.empty()) fatal(e);
  station.serve();

  stopSignals.async_wait([&](boost::system::error_code, int) {
    browserTimer.cancel();
    mainIo.stop();
  });
  mainIo.run();
  QuickTunnel::stopAll();
  station.stop();
  std::cout.flush();
  return 0;
}
