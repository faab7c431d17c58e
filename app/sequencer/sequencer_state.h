#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/application.h"
#include "app/playback/song_activity.h"
#include "app/playback/song_playback.h"
#include "platform/sequencer/callback_instrument.h"
#include "platform/sequencer/song_sequencer.h"

namespace quorel {

// The state of the sequencer: the song, its two callback instruments and what
// their handlers share with the bridge's thread. It plays through `playback`;
// playback asks it whether a song plays.
class SequencerState final : public SongActivity {
 public:
  SequencerState(Application& app, SongPlayback playback);
  ~SequencerState() override;
  SequencerState(const SequencerState&) = delete;
  SequencerState& operator=(const SequencerState&) = delete;

  bool isSongPlaying() const override { return songSequencer.isPlaying(); }

  // Cuts every note of the song sampler: a stop for each note number on
  // channel 0, taking effect at `at`.
  void silenceSongSampler(audio::DueTime at);

  SongPlayback& playback() { return playback_; }

  sequencer::SongSequencer songSequencer;
  sequencer::CallbackInstrument chordCallbackInstrument;
  sequencer::CallbackInstrument barCallbackInstrument;

  // What the chord handler on the MIDI delivery thread shares with the
  // bridge's thread and the main queue: read-test-write steps take `mutex`.
  std::mutex mutex;
  bool keepCurrentSounds = false;
  bool silenceOnFirstNote = false;
  std::vector<std::uint8_t> currentChordNotes;
  double lastAnimationPosition = -1.0;

  std::atomic<bool> animationObserversAdded{false};

 private:
  void chordHandler(std::uint8_t status, std::uint8_t note, audio::DueTime at);
  void barHandler(std::uint8_t status, audio::DueTime at);
  void postAnimation(const char* name, double position);

  Application& app_;
  SongPlayback playback_;
};

// A position in beats on the quarter-beat grid the page animates on: first to
// hundredths, then to the nearest quarter, halves away from zero.
double quantizeAnimationPosition(double position);

inline constexpr const char* kChordAnimationNotification = "quorel-request-chord-animation";
inline constexpr const char* kBarAnimationNotification = "quorel-request-bar-animation";

}  // namespace quorel
