#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/playback/midi_state.h"
#include "app/playback/playback_state.h"
#include "app/sequencer/sequencer_state.h"
#include "test_app.h"

namespace quorel {
namespace {

// Each application has its own state, so nothing of one test reaches the next.
TEST(ApplicationState, IsEachApplicationsOwn) {
  testing::TestApp first;
  testing::TestApp second;
  first.app->state().playback().humanizeVelocity = false;
  EXPECT_TRUE(second.app->state().playback().humanizeVelocity);
  EXPECT_NE(&first.app->state().sequencer(), &second.app->state().sequencer());
}

// The sequencer plays through its own application's graph: its song sampler
// is the one a song's tracks are sent to.
TEST(ApplicationState, TheSequencerPlaysThroughItsOwnApplicationsGraph) {
  testing::TestApp t;
  SongPlayback& song = t.app->state().sequencer().playback();
  EXPECT_EQ(&song.songInput(), &t.app->state().playback().songSampler.midiInput());
  EXPECT_EQ(&song.clickInput(), &t.app->state().playback().clickTrackInstrument.midiInput());
  EXPECT_EQ(&song.streamClock(), &t.app->state().playback().audioEngine.streamClock());
}

}  // namespace
}  // namespace quorel
