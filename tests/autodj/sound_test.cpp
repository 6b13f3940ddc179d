// Where a track's sound begins and ends, measured by decoding real lame
// files, and the frames playout keeps from it.
#include <gtest/gtest.h>

#include "autodj/adj_sound.h"
#include "autodj/adj_support.h"
#include "support/pcm.h"

namespace tvltest {
namespace {

TEST(AdjSound, FindsTheSilenceAtBothEndsOfRealTracks) {
  struct Case {
    double lead, tone, trail;
    int rate;
  };
  for (Case c : {Case{3, 2, 8, 44100}, Case{0, 2, 0, 48000}, Case{0.5, 1.5, 4, 32000}, Case{2, 1, 0, 22050}}) {
    SCOPED_TRACE(testing::Message() << c.lead << "+" << c.tone << "+" << c.trail << " at " << c.rate);
    auto got = tvl::adjMeasureSound(paddedTrack(c.lead, c.tone, c.trail, 440, c.rate));
    ASSERT_TRUE(got);
    // One reading window either way, plus the encoder's own delay.
    EXPECT_NEAR(got->start, c.lead, 0.08);
    EXPECT_NEAR(got->end, c.lead + c.tone, 0.08);
  }
}

TEST(AdjSound, SilenceOnlyAndNonsense) {
  auto silent = tvl::adjMeasureSound(paddedTrack(1, 2, 1, 0));  // a sine of 0 Hz: digital silence
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->start, 0);
  EXPECT_EQ(silent->end, 0);
  EXPECT_FALSE(tvl::adjMeasureSound(std::string(50000, 'x')));
  EXPECT_FALSE(tvl::adjMeasureSound(""));
}

TEST(AdjSound, KeepsTwoFramesOfMarginAroundTheSound) {
  std::vector<tvl::mp3Frame> fs(100);
  for (auto& f : fs) f.dur = 0.1;  // frame i holds [i/10, (i+1)/10)
  struct Case {
    std::optional<tvl::AdjSound> sound;
    std::size_t first, end;
  };
  for (Case c : {Case{tvl::AdjSound{3.05, 6.95}, 28, 72}, Case{tvl::AdjSound{0.0, 10.0}, 0, 100},
                 Case{tvl::AdjSound{0.1, 9.95}, 0, 100}, Case{std::nullopt, 0, 100},
                 Case{tvl::AdjSound{0, 0}, 0, 100}, Case{tvl::AdjSound{5, 4}, 0, 100}}) {
    auto r = tvl::adjSoundFrames(fs, c.sound);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.end, c.end);
  }
}

}  // namespace
}  // namespace tvltest
