/*
 * Carries out the page's calls to load, start, stop and follow a song. `prepare` reads a MIDI
 * file, replaces the loaded song and leaves it stopped at the wanted position; `play` then starts
 * it. The song's first track goes to a callback instrument rather than straight to the sampler,
 * and its handler in `SequencerState` plays the notes and posts animation notifications. Those
 * come back here through the observers and go on to the page as events. The song and the flags
 * live in `SequencerState`, where the flags shared with other threads are touched under its mutex.
 */
#include "app/sequencer/quorel_sequencer.h"

#include <cmath>
#include <optional>

#include "app/playback/playback_state.h"
#include "app/sequencer/sequencer_state.h"
#include "platform/bridge/errors.h"
#include "platform/core/paths.h"
#include "platform/midi/midi_file.h"

namespace quorel {

namespace {
constexpr double kDefaultTempo = 120.0;
constexpr double kDefaultLengthInBeats = 16.0;
// A song longer than this is no song the page writes; it would only make the
// click track grow without bound.
constexpr double kMaxLengthInBeats = 100000.0;
// How long after `play` the keep-sounds flag from `prepare` still holds. After that, a stop cuts
// the sampler again.
constexpr double kKeepSoundsWindow = 0.1;
constexpr int kClickChannel = 0;

struct TimeSignatureOption {
  int numerator;
  int denominator;
};

// "timeSignature": two whole numbers 0...255, as the raw options hold them.
std::optional<TimeSignatureOption> timeSignatureOf(const bridge::Json& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find("timeSignature");
  if (it == options.end() || !it->is_array() || it->size() != 2) return std::nullopt;
  int values[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const bridge::Json& v = (*it)[i];
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // 4.0 passes as 4, while 4.5 fails because cutting its fraction changes it. The range is
    // checked before the cast, since casting a double that does not fit an int is undefined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 255) return std::nullopt;
    values[i] = static_cast<int>(d);
  }
  return TimeSignatureOption{values[0], values[1]};
}

// A number option that is finite; anything else counts as absent.
std::optional<double> finiteNumber(const bridge::PluginCall& call, const char* key) {
  auto value = call.getDouble(key);
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Seconds of a duration as the audio framework counts it: a whole number of
// samples at the engine's rate.
double durationSeconds(double beats, double tempo, double sampleRate) {
  // One beat at tempo 130 and 44100 samples a second is 20353.8 samples; it counts as 20353. Tempo
  // and rate must not be zero, and `prepare` replaces a tempo of 0 or less before it gets here.
  return std::trunc(beats / tempo * 60.0 * sampleRate) / sampleRate;
}
}  // namespace

std::span<const bridge::BridgeMethod<QuorelSequencer>> QuorelSequencer::bridgeMethods() {
  // The returned span only points at this table, so the table has to be static to outlive the
  // call.
  static constexpr bridge::BridgeMethod<QuorelSequencer> kMethods[] = {
      {"prepare", &QuorelSequencer::prepare},
      {"play", &QuorelSequencer::play},
      {"stop", &QuorelSequencer::stop},
      {"setLooping", &QuorelSequencer::setLooping},
      {"setTimeSignature", &QuorelSequencer::setTimeSignature},
      {"setTempo", &QuorelSequencer::setTempo},
      {"getCurrentPosition", &QuorelSequencer::getCurrentPosition},
      {"observeAnimationRequests", &QuorelSequencer::observeAnimationRequests},
      {"playClickSound", &QuorelSequencer::playClickSound},
  };
  return kMethods;
}

SequencerState& QuorelSequencer::state() const {
  return app().state<SequencerState>();
}

// ---- Preparing a song ----

void QuorelSequencer::prepare(const CallPtr& call) {
  log("QuorelSequencer.prepare()");
  const auto fileName = call->getString("midiFileName");
  double tempo = finiteNumber(*call, "tempo").value_or(kDefaultTempo);
  const auto signature = timeSignatureOf(call->options());
  double length = finiteNumber(*call, "songLengthInBeats").value_or(kDefaultLengthInBeats);
  double position = finiteNumber(*call, "position").value_or(0.0);
  const bool keepSounds = call->getBool("preventSamplerFromStoppingCurrentSounds").value_or(false);
  const bool clickTrack = call->getBool("createClickTrack").value_or(false);
  // A missing name or time signature fails the call before any state is touched. A bad tempo,
  // length or position is replaced instead, and trouble with the file further down resolves with
  // "error" true rather than failing.
  if (!fileName) {
    call->fail(bridge::error_code::kBadOptions, "prepare needs \"midiFileName\", a file name");
    return;
  }
  if (!signature) {
    call->fail(bridge::error_code::kBadOptions,
               "prepare needs \"timeSignature\", two whole numbers 0-255 such as [4, 4]");
    return;
  }
  if (tempo <= 0) {
    log("prepare: \"tempo\" must be above 0; 120 taken");
    tempo = kDefaultTempo;
  }
  if (length < 0 || length > kMaxLengthInBeats) {
    log("prepare: \"songLengthInBeats\" must be 0-100000; 16 taken");
    length = kDefaultLengthInBeats;
  }
  if (position < 0) position = 0;

  SequencerState& s = state();
  {
    // Both flags come from one option but end separately: `keepCurrentSounds` is cleared shortly
    // after `play`, `silenceOnFirstNote` by the first note-on that the chord handler sees.
    std::lock_guard lock(s.mutex);
    s.keepCurrentSounds = keepSounds;
    s.silenceOnFirstNote = keepSounds;
  }

  // The name comes from the page: one plain name inside the caches directory.
  if (!isPlainFileName(*fileName)) {
    log("prepare: \"midiFileName\" must be a plain file name; nothing loaded");
    call->resolve({{"error", true}});
    return;
  }
  // A link that leads out of the caches directory is no file of the page's.
  const std::optional<std::filesystem::path> file =
      fileInDirectory(app().paths().caches, *fileName);
  if (!file) {
    log("SONG-MIDI FILE IS NOT AVAILABLE");
    call->resolve({{"error", true}});
    return;
  }
  // Read before anything changes: a file that cannot be read leaves the
  // previous song loaded.
  const midi::ReadResult song = midi::readMidiFile(*file);
  if (!song) {
    log("prepare: " + song.error + "; the previous song stays");
    call->resolve({{"error", true}});
    return;
  }
  for (const auto& warning : song.file->warnings) log("prepare: " + warning);
  // The song needs at least one track, because track 0 is given its destination below. The check
  // stands ahead of the deletion so that the old song survives a refusal.
  if (song.file->tracks.empty()) {
    log("prepare: " + *fileName + " holds no track; the previous song stays");
    call->resolve({{"error", true}});
    return;
  }

  sequencer::SongSequencer& sequencer = s.songSequencer;
  // The old song is stopped before its tracks go. Deleting index 0 until none is left also removes
  // the click and callback tracks that an earlier `prepare` added.
  sequencer.stop();
  sequencer.rewind();
  while (sequencer.trackCount() > 0) sequencer.deleteTrack(0);
  sequencer.loadMidiFile(*song.file);
  // `chordHandler` receives these notes, starts them on the sampler itself and posts the chord
  // animation. This has to follow the load, which brings in the track.
  sequencer.track(0).setDestination(&s.chordCallbackInstrument);
  setTimeSignatureInSequencer(signature->numerator, signature->denominator);
  // The length must be set before the click track is made, since the number of clicks is taken
  // from it. A fraction is cut there: 7.5 beats give 7.
  sequencer.setLength(length);
  if (clickTrack) {
    createSequencerClickTrack(static_cast<int>(std::trunc(sequencer.length())),
                              signature->numerator, signature->denominator);
  }
  const double rate = app().state<PlaybackState>().audioEngine.format().sampleRate;
  // The position comes in beats at the page's tempo, while the sequencer counts by the song's own.
  // Position 4 at tempo 120 is 2 seconds; if the song also runs at 120, that is 4 beats again.
  // Tempo 60 then makes one beat one second, so `setTime` gets 4.0, a number of beats.
  const double seconds = durationSeconds(position, tempo, rate);
  const double beats = sequencer.beatsForSeconds(seconds);
  sequencer.setTime(durationSeconds(beats, 60.0, rate));
  // Every successful `prepare` turns looping on, so a page that wants the song to play once must
  // call `setLooping` after it.
  sequencer.enableLooping();
  call->resolve({{"success", true}});
}

void QuorelSequencer::setTimeSignatureInSequencer(int numerator, int denominator) {
  // Only 2, 8 and 16 are kept as the lower number; everything else becomes 4, so 3/1 is entered as
  // 3/4.
  const int bottom = denominator == 2 || denominator == 8 || denominator == 16 ? denominator : 4;
  state().songSequencer.addTimeSignatureEvent(numerator & 0xFF, bottom, 24, 8, true);
}

void QuorelSequencer::createSequencerClickTrack(int beats, int numerator, int denominator) {
  log("createSequencerClickTrack");
  SequencerState& s = state();
  sequencer::Track& click = s.songSequencer.newTrack("click-track");
  sequencer::Track& callback = s.songSequencer.newTrack("callback-track");
  // A numerator of 0 passes the option check, but the remainder in the loop below would divide by
  // it.
  if (numerator <= 0 || beats < 0) {
    log("createSequencerClickTrack: a time signature of " + std::to_string(numerator) + "/" +
        std::to_string(denominator) + " has no beats to click; the tracks stay empty");
    return;
  }
  // `beats` counts quarter notes, so smaller note values need more clicks, closer together. In
  // 6/8, 16 beats give 32 clicks half a beat apart, with bars starting at beats 0, 3, 6 and so on.
  int clicks = beats;
  double step = 1.0;
  if (denominator == 16) {
    clicks = beats * 4;
    step = 0.25;
  } else if (denominator == 8) {
    clicks = beats * 2;
    step = 0.5;
  }
  for (int i = 0; i < clicks; ++i) {
    const double at = i * step;
    // The first click of a bar is higher and louder than the rest. It alone is copied to the
    // callback track, so the bar handler gets one note-on per bar.
    const bool first = i % numerator == 0;
    click.addNote(first ? 60 : 48, first ? 127 : 100, at, step, kClickChannel);
    if (first) callback.addNote(48, 100, at, step, kClickChannel);
  }
  // Clicks go directly to the click instrument. The callback track makes no sound: `barHandler`
  // only turns its notes into bar animation requests.
  click.setDestination(&app().state<PlaybackState>().clickTrackInstrument.midiInput());
  callback.setDestination(&s.barCallbackInstrument);
}

// ---- Transport ----

void QuorelSequencer::play(const CallPtr& call) {
  SequencerState& s = state();
  const double now = app().platform().clock.now();
  bool keep = false;
  {
    std::lock_guard lock(s.mutex);
    keep = s.keepCurrentSounds;
  }
  // The flag is copied under the lock and the lock released first, because silencing sends a stop
  // for each of the 128 notes.
  if (!keep) s.silenceSongSampler(now);
  // A song that is already playing starts over from its beginning. A stopped one starts where it
  // stands, for example at the position `prepare` set.
  if (s.songSequencer.isPlaying()) {
    s.songSequencer.stop();
    s.songSequencer.rewind();
  }
  s.songSequencer.preroll();
  s.songSequencer.play();
  // The delayed job holds the state by reference, so the state must still exist when the main
  // queue runs it.
  app().mainQueue().after(kKeepSoundsWindow, [&s] {
    std::lock_guard lock(s.mutex);
    s.keepCurrentSounds = false;
  });
  call->resolve();
}

void QuorelSequencer::stop(const CallPtr& call) {
  SequencerState& s = state();
  // The sequencer stops first, so that the song does not start new notes after the sampler is cut.
  // It also keeps late note-offs from writing an animation position over the reset one, as the
  // chord handler checks that the song is playing.
  s.songSequencer.stop();
  resetAnimationRequested();
  stopSampler();
  call->resolve();
}

void QuorelSequencer::stopSampler() {
  SequencerState& s = state();
  bool keep = false;
  {
    std::lock_guard lock(s.mutex);
    // Between a `prepare` that keeps sounds and the end of the short window after `play`, the flag
    // is still set and stopping leaves the sampler's notes ringing.
    keep = s.keepCurrentSounds;
  }
  if (!keep) s.silenceSongSampler(app().platform().clock.now());
}

void QuorelSequencer::setLooping(const CallPtr& call) {
  const auto loop = call->getBool("loopSong");
  if (!loop) {
    call->fail(bridge::error_code::kBadOptions, "setLooping needs \"loopSong\", true or false");
    return;
  }
  if (*loop) {
    state().songSequencer.enableLooping();
  } else {
    state().songSequencer.disableLooping();
  }
  call->resolve();
}

void QuorelSequencer::setTimeSignature(const CallPtr& call) {
  const auto signature = timeSignatureOf(call->options());
  if (!signature) {
    call->fail(bridge::error_code::kBadOptions,
               "setTimeSignature needs \"timeSignature\", two whole numbers 0-255 such as [3, 4]");
    return;
  }
  setTimeSignatureInSequencer(signature->numerator, signature->denominator);
  call->resolve();
}

// The song's tempo is its file's.
void QuorelSequencer::setTempo(const CallPtr& call) {
  call->resolve();
}

void QuorelSequencer::getCurrentPosition(const CallPtr& call) {
  call->resolve({{"position", state().songSequencer.currentPosition()}});
}

// ---- Animation requests and clicks ----

void QuorelSequencer::observeAnimationRequests(const CallPtr& call) {
  SequencerState& s = state();
  // `exchange` sets the flag and returns its old value in one step, so two calls at once cannot
  // both register. Repeated calls are just answered, and the page does not get its events twice.
  if (!s.animationObserversAdded.exchange(true)) {
    for (const char* name : {kChordAnimationNotification, kBarAnimationNotification}) {
      app().notifications().addObserver(this, std::string(name), nullptr,
                                        [this](const Notification& notification) {
                                          requestAnimationWithNotification(notification);
                                        });
    }
  }
  call->resolve();
}

void QuorelSequencer::requestAnimationWithNotification(const Notification& notification) {
  const auto& info = notification.userInfo;
  // A notification without a numeric position is dropped. The others reach the page under the
  // notification's own name, so renaming one of those constants changes the event the page has to
  // listen for.
  if (!info.is_object() || !info.contains("position") || !info["position"].is_number()) return;
  notifyListeners(notification.name, {{"position", info["position"]}});
}

void QuorelSequencer::resetAnimationRequested() {
  SequencerState& s = state();
  std::lock_guard lock(s.mutex);
  // No position from 0 upwards equals -1, so the next note posts its animation even if it falls
  // where the last one did.
  s.lastAnimationPosition = -1.0;
}

void QuorelSequencer::playClickSound(const CallPtr& call) {
  const auto first = call->getBool("isFirstBeat");
  if (!first) {
    call->fail(bridge::error_code::kBadOptions,
               "playClickSound needs \"isFirstBeat\", true or false");
    return;
  }
  PlaybackState& playback = app().state<PlaybackState>();
  // These are the same notes and velocities as in the click track, played at once and without the
  // sequencer.
  playback.clickTrackInstrument.startNote(*first ? 60 : 48, *first ? 127 : 100, kClickChannel,
                                          playback.liveNow());
  call->resolve();
}

}  // namespace quorel
