/*
 * Turns the song's MIDI messages into sampler notes and animation notifications. The sequencer
 * sends its tracks to two callback instruments: the chord handler plays notes and posts positions,
 * the bar handler only posts. Fields shared with other threads are read and changed under the
 * mutex, which is released before anything is posted or played.
 */
#include "app/sequencer/sequencer_state.h"

#include <cmath>

#include "app/playback/chord_feel.h"

namespace quorel {
namespace {
constexpr int kSongChannel = 0;
}  // namespace

double quantizeAnimationPosition(double position) {
  // 1.12 becomes 4.48 quarters, so 4, and gives 1.0; 1.13 becomes 4.52, so 5, and gives 1.25.
  const double hundredths = std::round(position * 100.0) / 100.0;
  return std::round(hundredths * 4.0) * 0.25;
}

SequencerState::SequencerState(Application& app, SongPlayback playback)
    : songSequencer(app.platform().midiDelivery, playback.streamClock()),
      chordCallbackInstrument("Quorel chords",
                              [this](std::uint8_t status, std::uint8_t note, std::uint8_t,
                                     audio::DueTime at) { chordHandler(status, note, at); }),
      barCallbackInstrument("Quorel bars", [this](std::uint8_t status, std::uint8_t, std::uint8_t,
                                                  audio::DueTime at) { barHandler(status, at); }),
      app_(app),
      playback_(playback) {
  // Done last, when the sequencer that `isSongPlaying` asks is already built.
  playback_.setSongActivity(this);
}

SequencerState::~SequencerState() {
  // Playback is told first, so it no longer asks an object that is going away. The song must stop
  // here because the callback instruments, declared after the sequencer, are destroyed before it.
  playback_.setSongActivity(nullptr);
  songSequencer.stop();
}

void SequencerState::silenceSongSampler(audio::DueTime at) {
  for (int note = 0; note <= 127; ++note) playback_.stopSongNote(note, kSongChannel, at);
}

void SequencerState::postAnimation(const char* name, double position) {
  app_.notifications().post(name, nullptr, {{"position", position}});
}

// Runs on the MIDI delivery thread at the message's due time; what it starts
// on the song sampler carries that time, so the song sounds on its beat
// whatever the thread's wake-up delay.
void SequencerState::chordHandler(std::uint8_t status, std::uint8_t note, audio::DueTime at) {
  // The upper four bits hold the message kind and the lower four the channel: 0x90 gives 9, a
  // note-on, and 0x80 gives 8, a note-off.
  const int type = status >> 4;
  if (type < 8 || type > 14) return;
  const double position = quantizeAnimationPosition(songSequencer.positionAt(at));

  if (type == 8) {
    bool post = false;
    bool keep = false;
    {
      std::lock_guard lock(mutex);
      // A note-off ends the chord, so the next note-on counts as the first of a new one.
      currentChordNotes.clear();
      if (position != lastAnimationPosition && songSequencer.isPlaying()) {
        lastAnimationPosition = position;
        post = true;
      }
      keep = keepCurrentSounds;
    }
    if (post) postAnimation(kChordAnimationNotification, position);
    if (keep || playback_.soundsLoading()) return;
    playback_.stopSongNote(note, kSongChannel, at);
    return;
  }
  if (type != 9) return;

  bool silence = false;
  {
    // The old sounds ring on until the new song's first note and are cut at its due time. Reading
    // and clearing the flag under one lock makes this happen once per `prepare`.
    std::lock_guard lock(mutex);
    silence = silenceOnFirstNote;
    silenceOnFirstNote = false;
  }
  if (silence) silenceSongSampler(at);
  const int offset = randomVelocityOffset(app_.platform().random);
  bool post = false;
  std::size_t chordSize = 0;
  {
    std::lock_guard lock(mutex);
    // Notes of one chord share a rounded position, so only the first posts.
    if (position != lastAnimationPosition) {
      lastAnimationPosition = position;
      post = true;
    }
    currentChordNotes.push_back(note);
    chordSize = currentChordNotes.size();
  }
  if (post) postAnimation(kChordAnimationNotification, position);
  if (playback_.soundsLoading()) return;

  const int velocity = kChordBaseVelocity + offset;
  // The first note of a chord has no delay, the third has twice `kStaggerStep`.
  if (playback_.staggersChordNotes()) {
    // The strum goes through the main queue; each note keeps its place in time.
    const double delay = chordSize > 1 ? static_cast<double>(chordSize - 1) * kStaggerStep : 0.0;
    app_.mainQueue().after(delay,
                           [playback = playback_, note, velocity, due = at + delay]() mutable {
                             playback.startSongNote(note, velocity, kSongChannel, due);
                           });
  } else {
    playback_.startSongNote(note, velocity, kSongChannel, at);
  }
}

void SequencerState::barHandler(std::uint8_t status, audio::DueTime at) {
  const int type = status >> 4;
  if (type < 8 || type > 14) return;
  const double position = songSequencer.positionAt(at);
  // Note-offs are left out, or each bar would be posted twice.
  if (type == 9) postAnimation(kBarAnimationNotification, quantizeAnimationPosition(position));
}

}  // namespace quorel
