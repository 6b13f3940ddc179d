// The camera on its own, with a fake station around it: what it asks of its
// parent and when.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "cam_support.h"

namespace {

struct FakeStation final : tvl::CameraParent, tvl::SessionCheck, tvl::BroadcastView {
  std::mutex mu;
  bool live = false;
  int seen = 0;
  std::set<std::string> tokens;
  std::vector<nlohmann::json> told;
  int pushes = 0;
  tvl::ViewerPass admitViewer(const std::string& id, const std::string& key) override {
    tvl::ViewerPass p;
    if (key != "k-" + id) p.refusal = tvl::kSessionEnded;
    p.cap = 2;
    return p;
  }
  void tellListeners(const nlohmann::json& ev) override {
    told.push_back(ev);
  }
  void statusChanged() override {
    ++pushes;
  }
  bool authedLocked(const std::string& token) const override { return tokens.count(token) > 0; }
  bool isLive() const override { return live; }
  void sourceSeen() override { ++seen; }
  std::string title() const override { return ""; }
};

}  // namespace

TEST(CameraComponent, AsksItsParentOnlyForWhatItNeeds) {
  tvl::FakeClock clock;
  FakeStation st;
  tvl::Camera cam(clock, st.mu, st, st, st);
  auto consoleSwitch = [&](bool want) {
    tvl::CamSwitch sw;
    {
      std::lock_guard lk(st.mu);
      sw = cam.consoleSwitchLocked(want);
    }
    cam.announce(sw);
    return sw;
  };

  // Off air the switch stays off; nothing changed, yet the status is pushed.
  EXPECT_FALSE(consoleSwitch(true).changed);
  EXPECT_FALSE(cam.isOn());
  EXPECT_TRUE(st.told.empty());
  EXPECT_EQ(st.pushes, 1);

  st.live = true;
  EXPECT_TRUE(consoleSwitch(true).on);
  EXPECT_FALSE(consoleSwitch(true).changed);  // told once only
  EXPECT_EQ(st.told, (std::vector<nlohmann::json>{{{"t", "cam"}, {"on", true}}}));
  EXPECT_EQ(st.pushes, 3);

  // Uploads: only a signed-in one counts as the console's sign of life.
  st.tokens.insert("tok");
  EXPECT_FALSE(cam.consoleUpload("nope"));
  EXPECT_TRUE(cam.consoleUpload("tok"));
  EXPECT_EQ(st.seen, 1);

  // A viewer is let in by the parent, then gets the cache and what follows.
  EXPECT_TRUE(cam.admitViewer("a", "wrong").refusal);
  EXPECT_EQ(cam.admitViewer("a", "k-a").cap, 2);
  cam.push(tvl::makeBytes(tvltest::keyRec(4, 'k')));
  tvl::CamViewer v = cam.join("a");
  ASSERT_TRUE(v.sub);
  EXPECT_EQ(v.replay.size(), 1u);
  EXPECT_FALSE(cam.waitsForKey("a"));
  EXPECT_EQ(cam.viewers(), 1);

  // Going off air: the viewers' stop fires and the pages are told, once.
  cam.off();
  cam.off();
  EXPECT_TRUE(v.stop->fired());
  EXPECT_FALSE(cam.isOn());
  EXPECT_EQ(st.told.back(), (nlohmann::json{{"t", "cam"}, {"on", false}}));
  EXPECT_EQ(st.told.size(), 2u);
  cam.leave(v.sub);
  EXPECT_EQ(cam.viewers(), 0);
}
