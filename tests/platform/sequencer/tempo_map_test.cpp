// Beats and seconds of a song, both ways, through its tempo changes.

#include "platform/sequencer/tempo_map.h"

#include <gtest/gtest.h>

namespace quorel::sequencer {
namespace {

// Checks the conversion between beats and seconds against values worked out by hand, then by
// sending beats through both directions and back. Tempi are given as microseconds per quarter
// note, so BPM is 60,000,000 divided by the value: 1,000,000 here is 60 BPM, one second a beat.
constexpr double kMicros60 = 1000000.0;

TEST(TempoMap, WithoutChangesIsAHundredAndTwentyBeatsAMinute) {
  TempoMap map;
  EXPECT_DOUBLE_EQ(map.secondsForBeats(8.0), 4.0);
  EXPECT_DOUBLE_EQ(map.beatsForSeconds(4.0), 8.0);
  EXPECT_DOUBLE_EQ(map.bpmAt(100.0), 120.0);
}

struct Point {
  double beat;
  double seconds;
};

// 120 BPM for 4 beats (2 s), 60 BPM for 2 beats (2 s), then 240 BPM.
TEST(TempoMap, ChangesAddUpBothWays) {
  // Given out of order on purpose: the map has to sort by beat. Beat 10.7 is then 2 + 2 + 4.7 *
  // 0.25 = 5.175 s.
  TempoMap map({{6.0, 250000.0}, {4.0, kMicros60}});
  for (const Point& p : {Point{0, 0}, Point{2, 1}, Point{4, 2}, Point{5, 3}, Point{6, 4},
                         Point{10, 5}, Point{10.7, 5.175}}) {
    EXPECT_NEAR(map.secondsForBeats(p.beat), p.seconds, 1e-12) << p.beat;
    EXPECT_NEAR(map.beatsForSeconds(p.seconds), p.beat, 1e-12) << p.seconds;
  }
  EXPECT_DOUBLE_EQ(map.bpmAt(4.5), 60.0);
  // A change already holds on its own beat.
  EXPECT_DOUBLE_EQ(map.bpmAt(6.0), 240.0);
}

TEST(TempoMap, ManyChangesStayExactAndInvertible) {
  std::vector<TempoMap::Change> changes;
  for (int i = 0; i < 305; ++i) changes.push_back({i * 0.5, 400000.0 + 1000.0 * (i % 17)});
  TempoMap map(changes);
  // The last change is at beat 152, so the walk also covers the stretch after it.
  for (double beat = 0.0; beat < 200.0; beat += 0.37) {
    EXPECT_NEAR(map.beatsForSeconds(map.secondsForBeats(beat)), beat, 1e-9);
  }
}

TEST(TempoMap, NegativeCountsKeepTheirSignAndBadTempiAreIgnored) {
  TempoMap map({{0.0, kMicros60}, {2.0, 0.0}, {3.0, -5.0}});
  EXPECT_DOUBLE_EQ(map.secondsForBeats(-3.0), -3.0);
  EXPECT_DOUBLE_EQ(map.beatsForSeconds(-2.0), -2.0);
  // The tempi of 0 and -5 are dropped, not clamped.
  EXPECT_EQ(map.changes().size(), 1u);
  EXPECT_DOUBLE_EQ(map.changes().front().microsPerQuarter, kMicros60);
}

}  // namespace
}  // namespace quorel::sequencer
