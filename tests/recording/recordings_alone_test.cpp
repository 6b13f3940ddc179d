// The recordings on their own: a relay to tap, a broadcast with a title and
// a fake parent with the settings and the show report's counts; no station
// record is made.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "autodj/adj_support.h"
#include "autodj/autodj.h"
#include "recording/rec_entry.h"
#include "recording/recording.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "support/fake_exchange.h"
#include "support/own_context.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;

struct FakeParent final : tvl::RecordingsParent {
  std::mutex mu;
  tvl::RecStationFacts now;
  tvl::RecStationFacts facts() override {
    std::lock_guard lk(mu);
    return now;
  }
  bool signedIn(const std::string&) override { return false; }
  std::string localAddress() override { return "http://localhost:1/"; }
  void counts(std::int64_t chat, std::int64_t invites) {
    std::lock_guard lk(mu);
    now.chatSeq = chat;
    now.invitesUsed = invites;
  }
};

struct NoAutoDjParent final : tvl::AutoDjParent {
  void statusChanged() override {}
  void restartPages() override {}
  bool signedIn(const std::string&) override { return false; }
};

struct TitledBroadcast final : tvl::BroadcastView {
  bool isLive() const override { return true; }
  void sourceSeen() override {}
  std::string title() const override { return "Night Show"; }
};

TEST(RecordingsAlone, RecordWhatGoesOnAirWithTheParentsSettingsAndCounts) {
  OwnContext ctx;
  boost::asio::io_context& io = ctx.io;
  const tvl::SystemClock clock;
  tvl::Timing timing;
  tvl::Supervisor tasks;
  tvl::FaultPoints faults;
  tvl::AudioState audio;
  tvl::Relay relay(audio, clock);
  TitledBroadcast broadcast;
  NoAutoDjParent adjParent;
  FakeParent parent;
  parent.now.configured = true;
  parent.now.station = "Alone FM";
  const std::string dir = makeTempDir();
  tvl::AutoDj adj({io.get_executor(), clock, timing, dir, tasks, faults, relay, broadcast, adjParent});
  tvl::Recordings recs({io.get_executor(), clock, dir, tasks, relay, broadcast, adj, parent});
  recs.setFreeSpace([](const std::string&) { return std::int64_t(1) << 40; });
  recs.load();

  // Switched off in the settings: nothing is recorded.
  parent.now.recordOff = true;
  recs.start();
  EXPECT_EQ(recs.pollInfo()["on"], false);
  EXPECT_EQ(runSync(recs.end()), nullptr);

  parent.now.recordOff = false;
  parent.counts(5, 2);
  recs.start();
  EXPECT_EQ(recs.pollInfo()["on"], true);
  const std::string track = lameTrack(1.5, 44100, 2, 128);
  for (std::size_t at = 0; at < track.size(); at += 4096) relay.ingest(tvl::makeBytes(track.substr(at, 4096)));
  ASSERT_TRUE(waitFor([&] { return recs.pollInfo()["bytes"].get<std::int64_t>() >= std::int64_t(track.size()); },
                      3000ms));
  parent.counts(8, 3);
  nlohmann::json show = runSync(recs.end());
  ASSERT_TRUE(show.is_object());
  EXPECT_EQ(show["title"], "Night Show");  // the broadcast's, at the show's end
  EXPECT_EQ(show["report"]["chat"], 3);     // the parent's counts during the show
  EXPECT_EQ(show["report"]["inv"], 1);

  // The file is closed in the background; the index then holds it, closed.
  std::vector<tvl::RecEntry> onDisk;
  ASSERT_TRUE(waitFor(
      [&] {
        onDisk.clear();
        return tvl::recDecode(readFile(dir + "/recordings.json"), onDisk) && onDisk.size() == 1 && !onDisk[0].Open;
      },
      3000ms));
  EXPECT_EQ(onDisk[0].Id, show["id"]);
  EXPECT_GE(onDisk[0].Size, std::int64_t(track.size()));

  EXPECT_TRUE(tasks.stop(3000ms));
  adj.shutdown();
}

}  // namespace
}  // namespace tvltest
