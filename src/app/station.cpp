#include "app/station.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <unistd.h>

#include "app/site_tables.h"
#include "autodj/autodj.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/worker_pool.h"
#include "http/http_server.h"
#include "reach/duckdns.h"
#include "recording/recording.h"
#include "cast/cast.h"
#include "reach/tunnel.h"
#include "station/front_door.h"
#include "station/janitor.h"

namespace tvl {

namespace {
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Shutting a context down destroys the coroutines parked in it, whose
// clean-up may wake waiters on another context; so every context is shut
// down before any of them is freed.
struct Context : boost::asio::io_context {
  using boost::asio::io_context::io_context;
  using boost::asio::execution_context::shutdown;
};

// A context run by exactly one thread: what runs on it needs no strand.
struct ConnectionContext {
  Context io{1};
  WorkGuard work{io.get_executor()};
};

// The HTTP layer's share of the station's intervals; the rest of its
// limits keep their defaults.
http::HttpLimits httpLimits(const Timing& t) {
  http::HttpLimits l;
  l.headerTimeout = t.headerTimeout;
  l.streamWriteStall = t.streamWriteStall;
  l.bodyReadStall = t.bodyReadStall;
  l.bodyDrainWait = t.bodyDrainWait;
  l.bodyGrace = t.bodyGrace;
  l.bodyMinRate = t.bodyMinRate;
  l.writeGrace = t.writeGrace;
  l.writeMinRate = t.writeMinRate;
  l.tlsHandshakeTimeout = t.tlsHandshakeTimeout;
  l.connectionsPerAddress = t.connectionsPerAddress;
  l.handshakesPerAddress = t.handshakesPerAddress;
  return l;
}
}  // namespace

struct Station::Impl {
  Context io;
  WorkGuard work{io.get_executor()};
  // Connections are spread over one single-threaded context per I/O
  // thread; the main context keeps the acceptor, timers and background tasks.
  std::vector<std::unique_ptr<ConnectionContext>> connections;
  http::HttpServer http{io};
  std::vector<std::thread> threads;
  std::unique_ptr<Site> site;
  int port = 0;
};

Station::Station(StationConfig c) : cfg_(std::move(c)), impl_(std::make_unique<Impl>()) {}

Station::~Station() {
  stop();
  // Work still on the pool posts its outcome to a context that is stopped
  // but alive; the shut-down below then ends those coroutines.
  stopWorkerPool();
  if (server_) server_->autodj.shutdown();
  if (impl_) {
    for (auto& c : impl_->connections) c->io.shutdown();
    impl_->io.shutdown();
  }
  impl_.reset();
}

void Station::init() {
  ServerOptions o;
  o.dataDir = cfg_.dataDir;
  o.port = cfg_.port;
  o.tls = tls();
  o.lanAddrs = cfg_.lanAddrs;
  o.clock = cfg_.clock;
  o.timing = cfg_.timing;
  server_ = std::make_unique<Server>(impl_->io.get_executor(), std::move(o));
  Server& s = *server_;
  impl_->site.reset(new Site{s, stationRoutes(s), stationActions(s)});
  s.loadConfig();
  s.autodj.start();
  s.recordings.load();
  s.duck.start();
  if (!s.cfg) {
    s.setupCode = makeSetupCode();
    writeFileMode(s.dataDir + "/setup-code.txt", s.setupCode + "\n", 0600);
    ::chmod((s.dataDir + "/setup-code.txt").c_str(), 0600);
  }
  startJanitor(s);
  s.cast.start();
}

std::string Station::bind() {
  std::string err = impl_->http.bind(cfg_.port);
  if (err.empty()) {
    impl_->port = impl_->http.boundPort();
    server_->port = impl_->port;
  }
  return err;
}

std::string Station::prepareTls() {
  if (!tls()) return "";
  return impl_->http.useTls(cfg_.cert, cfg_.key);
}

void Station::serve() {
  int n = cfg_.threads > 0 ? cfg_.threads : std::max(2, int(std::thread::hardware_concurrency()));
  std::vector<boost::asio::io_context*> contexts;
  for (int i = 0; i < n; ++i) {
    impl_->connections.push_back(std::make_unique<ConnectionContext>());
    contexts.push_back(&impl_->connections.back()->io);
  }
  const Site* site = impl_->site.get();
  http::Handler front = [site](http::Request& req, http::Response& res) { return serveRequest(*site, req, res); };
  http::HttpLimits limits = httpLimits(server_->timing);
  if (cfg_.tuneHttp) cfg_.tuneHttp(limits);
  impl_->http.start(std::move(front), limits, std::move(contexts));
  impl_->threads.emplace_back([this] { impl_->io.run(); });
  for (auto& c : impl_->connections) impl_->threads.emplace_back([&io = c->io] { io.run(); });
}

void Station::stop() {
  if (!impl_) return;
  // Background work that blocks the worker pool (a download, an exchange)
  // gives up first, and the tunnel client is killed.
  if (server_) {
    server_->tunnel.stop();
    server_->duck.stop();
    server_->cast.stop();
    // Every background task is cancelled and waited for while the contexts
    // still run (they cannot end otherwise).
    server_->tasks.stop(impl_->threads.empty() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(3000));
  }
  impl_->http.stop();
  impl_->work.reset();
  impl_->io.stop();
  for (auto& c : impl_->connections) {
    c->work.reset();
    c->io.stop();
  }
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
}

int Station::port() const { return impl_->port; }

const Site& Station::site() const { return *impl_->site; }

}  // namespace tvl
