// AutoDJ on its own: a relay, a broadcast that says whether it is live and
// a fake parent are all it needs; no station record is made.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "autodj/adj_support.h"
#include "autodj/autodj.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "support/fake_exchange.h"
#include "support/own_context.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;

struct FakeParent final : tvl::AutoDjParent {
  std::atomic<int> statusChanges{0};
  std::atomic<int> restarts{0};
  std::atomic<bool> acceptSessions{false};
  std::string lastToken;
  void statusChanged() override { ++statusChanges; }
  void restartPages() override { ++restarts; }
  bool signedIn(const std::string& token) override {
    lastToken = token;
    return acceptSessions && token == "good";
  }
};

struct FakeBroadcast final : tvl::BroadcastView {
  std::atomic<bool> live{false};
  bool isLive() const override { return live; }
  void sourceSeen() override {}
  std::string title() const override { return ""; }
};

nlohmann::json uploadAs(tvl::AutoDj& adj, const std::string& token, const std::string& bytes, int& status) {
  FakeRequest req;
  req.method = "POST";
  req.headers.emplace("X-TVL-Token", token);
  req.headers.emplace("X-TVL-Name", "Alone");
  req.body = bytes;
  FakeResponse res;
  runSync(tvl::http::handleAdjAdd(adj, req, res));
  status = res.status();
  return nlohmann::json::parse(res.body);
}

TEST(AutoDjAlone, AsksItsParentForTheSessionAndTellsItWhatGoesOnAir) {
  OwnContext ctx;
  boost::asio::io_context& io = ctx.io;
  const tvl::SystemClock clock;
  tvl::Timing timing;
  timing.adjIdle = 200ms;
  timing.adjFillAfter = 3600s;  // a live console here is never silent long enough
  tvl::Supervisor tasks;
  tvl::FaultPoints faults;
  tvl::AudioState audio;
  tvl::Relay relay(audio, clock);
  FakeBroadcast broadcast;
  FakeParent parent;
  const std::string dir = makeTempDir();
  tvl::AutoDj adj({io.get_executor(), clock, timing, dir, tasks, faults, relay, broadcast, parent});

  // The upload's session is the parent's to judge.
  const std::string track = lameTrack(1.5, 44100, 2, 128);
  int status = 0;
  nlohmann::json refused = uploadAs(adj, "good", track, status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(refused["code"], "session");
  EXPECT_EQ(parent.lastToken, "good");
  parent.acceptSessions = true;
  nlohmann::json stored = uploadAs(adj, "good", track, status);
  ASSERT_EQ(status, 200) << stored.dump();
  ASSERT_EQ(stored["tracks"].size(), 1u);
  const std::string id = stored["tracks"][0]["id"];
  EXPECT_EQ(adj.library()["tracks"], stored["tracks"]);

  // Switched on, it plays into the relay and says so to its parent.
  tvl::AudioSubscription sub = relay.subscribeAudio("L1");
  adj.start();
  {
    std::lock_guard lk(adj.state().mu);
    adj.state().On = true;
  }
  adj.poke();
  ASSERT_TRUE(waitFor([&] { return adj.now() == nlohmann::json({{"id", id}, {"n", "Alone"}}); }, 3000ms));
  EXPECT_TRUE(adj.takesOver());
  EXPECT_GE(parent.statusChanges.load(), 1);
  ASSERT_TRUE(waitFor([&] { return sub.queue->tryTake().has_value(); }, 2000ms));

  // A broadcast with a console that sounds takes the air from it.
  relay.noteConsoleStart();
  broadcast.live = true;
  const int before = parent.statusChanges.load();
  ASSERT_TRUE(waitFor([&] { return adj.now() == nullptr; }, 3000ms));
  EXPECT_EQ(adj.fillNow(), nullptr);
  EXPECT_TRUE(waitFor([&] { return parent.statusChanges.load() > before; }, 1000ms));
  EXPECT_EQ(parent.restarts.load(), 0);  // one format throughout

  relay.unsubscribeAudio(sub.queue.get());
  EXPECT_TRUE(tasks.stop(3000ms));
  adj.shutdown();
}

}  // namespace
}  // namespace tvltest
