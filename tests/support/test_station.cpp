/*
 * Runs a whole station inside the test process, on a data directory and a clock that the test
 * controls. Tests reach it over HTTP through api, setUp and login, through call, which hands an
 * action a made-up request without a connection, or by changing the server's state directly. Those
 * direct changes to settings, listeners and router findings hold the server's mutex, because the
 * station's own threads are running meanwhile.
 */
#include "audience/audience.h"
#include "support/test_station.h"
#include "recording/recording.h"

#include <stdexcept>

#include "audience/listener.h"
#include "core/actions.h"
#include "station/front_door.h"
#include "support/fake_exchange.h"
#include "support/h2_client.h"
#include <filesystem>

namespace tvltest {

std::string makeTempDir() {
  // mkdtemp replaces the six X's in place, so tmpl itself becomes the name of the new directory.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvl-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

tvl::Timing TestStationOptions::fastTiming() {
  tvl::Timing t;
  // Waits that are not under test stay short; the janitor runs only when a
  // test calls it, so its rules are driven by the fake clock.
  t.loginDelay = std::chrono::milliseconds(350);
  t.wrongCodeDelay = std::chrono::milliseconds(500);
  t.janitorEvery = std::chrono::hours(24);
  t.headerTimeout = std::chrono::milliseconds(15000);
  return t;
}

TestStation::TestStation(TestStationOptions o) {
  dataDir_ = o.dataDir;
  if (dataDir_.empty()) {
    dataDir_ = makeTempDir();
    // A directory made here is removed with the station. One the test passed in stays, so a second
    // station can start on the same data.
    ownDir_ = true;
  }
  tvl::StationConfig c;
  c.dataDir = dataDir_;
  c.port = 0;
  c.clock = &clock_;
  c.timing = o.timing;
  c.threads = 2;
  c.tuneHttp = o.tuneHttp;
  if (o.tls) {
    c.cert = testCert().cert;
    c.key = testCert().key;
  }
  station_ = std::make_unique<tvl::Station>(c);
  station_->init();
  // Both steps report failure as text, and empty means success. prepareTls is skipped after a
  // failed bind, and serve is reached when neither complained.
  std::string err = station_->bind();
  if (err.empty()) err = station_->prepareTls();
  if (!err.empty()) throw std::runtime_error(err);
  station_->serve();
}

TestStation::~TestStation() {
  // The station goes first: it was given a pointer to clock_ and works in the directory removed
  // below.
  station_.reset();
  if (ownDir_) {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

Reply TestStation::api(const std::string& action, const nlohmann::json& body, const std::string& token,
                       const std::string& from) {
  HeaderMap h;
  if (!token.empty()) h["X-TVL-Token"] = token;
  return post("/api/" + action, body, h, from);
}

std::string TestStation::setUp(const std::string& password, const std::string& station) {
  Reply r = api("setup", {{"password", password}, {"station", station}});
  if (r.status != 200) throw std::runtime_error("setup failed: " + r.body);
  return r.json()["token"];
}

std::string TestStation::login(const std::string& password) {
  Reply r = api("login", {{"password", password}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  return r.json()["token"];
}

void TestStation::editSettings(const std::function<void(tvl::Config&)>& edit) {
  tvl::Server& s = server();
  // edit runs with the mutex held and needs an existing configuration, so a test calls setUp
  // first.
  std::lock_guard lk(s.mu);
  if (!s.cfg) throw std::runtime_error("editSettings: the station is not set up");
  edit(*s.cfg);
}

void TestStation::setFreeSpace(std::function<std::int64_t()> bytes) {
  tvl::Server& s = server();
  // The path is ignored, so one figure answers for whatever directory is asked about. The function
  // is kept for later calls: what it refers to must live as long as the station.
  s.recordings.setFreeSpace([bytes](const std::string&) { return bytes(); });
}

void TestStation::registerListener(const std::string& id, const std::string& key, const std::string& status,
                                   std::shared_ptr<tvl::ByteQueue> events, std::optional<tvl::SysTime> since) {
  tvl::Server& s = server();
  std::lock_guard lk(s.mu);
  // A known id is updated in place, so a test can call this again to change a listener's key or
  // status.
  tvl::Listener* known0 = s.audience.listeners.byId(id);
  tvl::Listener& l = known0 ? *known0 : s.audience.listeners.add(tvl::Listener{.ID = id});
  l.ID = id;
  l.Key = key;
  l.Name = id;
  auto known = tvl::listenerStatusFrom(status);
  if (!known) throw std::invalid_argument("no listener status \"" + status + "\"");
  l.Status = *known;
  // Without a time given, both stamps take the station's clock, which is the test's own, and not
  // the real time.
  l.Since = l.Seen = since.value_or(s.clock.now());
  l.events = std::move(events);
}

void TestStation::setRouterFindings(const std::string& ext, const std::string& note) {
  tvl::Server& s = server();
  std::lock_guard lk(s.mu);
  s.extAddr = ext;
  s.upnpNote = note;
}

}  // namespace tvltest

namespace tvltest {
nlohmann::json TestStation::call(const std::string& action, const nlohmann::json& params, const std::string& token) {
  FakeRequest req;
  req.remote = "127.0.0.1:1";
  // The Host names the station's actual port, as a client's request to it would.
  req.headers.emplace("Host", "127.0.0.1:" + std::to_string(port()));
  req.method = "POST";
  if (!token.empty()) req.headers.emplace("X-TVL-Token", token);
  tvl::Params p{params};
  return runSync(tvl::runAction(station_->site(), action, p, req));
}
}  // namespace tvltest
