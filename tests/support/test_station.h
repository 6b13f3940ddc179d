// The real station in-process on an ephemeral loopback port, with a fresh
// temporary data folder and a fake clock that tests move by hand.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/station.h"
#include "core/async.h"
#include "core/clock.h"
#include "support/http_client.h"

namespace tvltest {

struct TestStationOptions {
  std::string dataDir;  // empty: a fresh temporary folder
  tvl::Timing timing = fastTiming();
  bool tls = false;  // HTTPS (with HTTP/2) on a self-signed certificate
  // Changes the HTTP layer's byte limits (the reply budgets, say).
  std::function<void(tvl::http::HttpLimits&)> tuneHttp;
  static tvl::Timing fastTiming();
};

class TestStation {
 public:
  explicit TestStation(TestStationOptions o = {});
  ~TestStation();
  int port() const { return station_->port(); }
  tvl::Server& server() { return station_->server(); }
  const tvl::Site& site() const { return station_->site(); }
  tvl::FakeClock& clock() { return clock_; }
  const std::string& dataDir() const { return dataDir_; }

  Reply get(const std::string& target, const HeaderMap& h = {}) { return request(port(), "GET", target, "", h); }
  Reply post(const std::string& target, const nlohmann::json& body, const HeaderMap& h = {},
             const std::string& from = "") {
    return request(port(), "POST", target, body.dump(), h, from);
  }
  // An action through the envelope, with a session token when given, from
  // 127.0.0.1 or the loopback address `from`.
  Reply api(const std::string& action, const nlohmann::json& body = nlohmann::json::object(),
            const std::string& token = "", const std::string& from = "");
  // An action run in-process as a request from this computer (works in
  // HTTPS mode too); throws tvl::ApiErr on failure.
  nlohmann::json call(const std::string& action, const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& token = "");
  // Sets the station up from this computer and returns the session token.
  std::string setUp(const std::string& password = "correct horse", const std::string& station = "Test FM");
  std::string login(const std::string& password = "correct horse");

  // The test seam: state that no request sets, set the way the station
  // itself would, so that fixtures need not write into the Server record.
  // Edits the stored settings under the station's lock, as a settings file
  // edited by hand (or an icon upload) would leave them; needs a station
  // that is set up.
  void editSettings(const std::function<void(tvl::Config&)>& edit);
  // Replaces the measure of the data folder's free space (bytes, or -1 when
  // unknown), as a full or small disk would answer.
  void setFreeSpace(std::function<std::int64_t()> bytes);
  // Stores what the router search found, as the start-up task does.
  void setRouterFindings(const std::string& ext, const std::string& note);
  // Puts a listener into the register as "join" would (named by its id),
  // without a request, for fixtures that need hundreds or thousands of them;
  // `events` stands in for an open event connection. Joined at `since`
  // (default: now).
  void registerListener(const std::string& id, const std::string& key, const std::string& status,
                        std::shared_ptr<tvl::ByteQueue> events = nullptr,
                        std::optional<tvl::SysTime> since = std::nullopt);

 private:
  tvl::FakeClock clock_;
  std::string dataDir_;
  bool ownDir_ = false;
  std::unique_ptr<tvl::Station> station_;
};

// A fresh temporary folder (removed by the caller or left for inspection).
std::string makeTempDir();

}  // namespace tvltest
