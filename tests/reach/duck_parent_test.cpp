// The DuckDNS updater on its own, with a fake parent in place of the
// station: all it knows of the station is the name, token and address it
// asks for.
#include <gtest/gtest.h>

#include <thread>

#include "reach/duckdns.h"
#include "support/own_context.h"
#include "reach/fakes.h"

using namespace tvl;
using namespace tvltest;

namespace {

const std::string kDuckToken = "0123abcd-4567-89ef-aaaa-bbbbccccdddd";

struct FakeDuckParent : DuckParent {
  DuckKeys duckKeys() override {
    std::lock_guard lk(mu);
    ++asked;
    return keys;
  }
  StationAddress address() const override {
    std::lock_guard lk(mu);
    return addr;
  }
  mutable std::mutex mu;
  DuckKeys keys;
  StationAddress addr;
  int asked = 0;
};

}  // namespace

TEST(DuckDnsParent, UpdatesWithWhatItAsksAndReportsTheAddressItIsTold) {
  FakeHttp fake([](const SeenRequest&) { return FakeAnswer{200, "OK"}; });
  ScopedEnv env("TVL_DUCKDNS_URL", fake.url("/update"));
  OwnContext ctx;
  FakeClock clock;
  Timing timing;
  timing.duckTimeout = 1000ms;
  Supervisor tasks;
  FaultPoints faults;
  FakeDuckParent parent;
  parent.keys = {"my-radio", kDuckToken};
  DuckDns duck(ctx.io.get_executor(), clock, timing, tasks, faults, parent);

  Config settings;
  settings.DuckDomain = "my-radio";
  settings.DuckToken = kDuckToken;
  auto info = [&] {
    nlohmann::json st;
    duck.info(&settings, st);
    return st;
  };
  duck.start();
  ASSERT_TRUE(eventually([&] { return info()["duckStatus"] == "ok"; }));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/update?domains=my-radio&token=" + kDuckToken + "&ip=");

  // The address is asked each time it is shown: the port is bound later.
  struct {
    StationAddress addr;
    std::string url;
  } cases[] = {
      {{false, 80}, "http://my-radio.duckdns.org/"},
      {{true, 443}, "https://my-radio.duckdns.org/"},
      {{false, 8000}, "http://my-radio.duckdns.org:8000/"},
      {{true, 8443}, "https://my-radio.duckdns.org:8443/"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(parent.mu);
      parent.addr = c.addr;
    }
    EXPECT_EQ(info()["duckUrl"], c.url);
  }
  EXPECT_EQ(info()["duckSet"], true);
  EXPECT_EQ(info().count("duckToken"), 0u);

  // Without a name and token (the settings removed them) the next pass asks
  // nobody, and the state goes back to nothing.
  {
    std::lock_guard lk(parent.mu);
    parent.keys = {};
  }
  duck.now();
  EXPECT_TRUE(eventually([&] { return info()["duckStatus"] == ""; }));
  EXPECT_EQ(fake.requests().size(), 1u);
  {
    std::lock_guard lk(parent.mu);
    EXPECT_EQ(parent.asked, 2);
  }

  // Its own rhythm runs on the clock it was given.
  {
    std::lock_guard lk(parent.mu);
    parent.keys = {"my-radio", kDuckToken};
  }
  ASSERT_TRUE(eventually([&] { return clock.waits() >= 1; }));
  clock.advance(timing.duckEvery);
  EXPECT_TRUE(eventually([&] { return fake.requests().size() == 2u && info()["duckStatus"] == "ok"; }));

  duck.stop();
  EXPECT_TRUE(tasks.stop(2000ms));
}
