/*
 * Turns the page's calls into sampler notes, graph rebuilds and mixer levels. Chords go to the
 * song sampler and keyboard notes to the on-screen piano sampler; initAudioEngine wires both into
 * the master mixer. Loading a sound raises a flag that holds chords back until a main-queue timer
 * lowers it. A route change runs the same rebuild as initPlayer and then applies the stored levels
 * again. The handlers here resolve their call even when they refuse its options, and most refusals
 * are explained through tellPage.
 */
#include "app/playback/quorel_playback.h"

#include <cmath>
#include <vector>

#include "app/playback/playback_state.h"
#include "platform/audio/instruments/audio_file.h"
#include "platform/audio/output/audio_session.h"
#include "platform/core/paths.h"
#include "platform/store/local_defaults.h"

namespace quorel {

namespace {
constexpr int kChordBaseVelocity = 77;
constexpr int kKeyboardVelocity = 110;
constexpr int kChannel = 0;
// Seconds between neighbouring notes of a strum: in a list of four, the last is due 0.075 s after
// the first.
constexpr double kStaggerStep = 0.025;
// Seconds for which chords stay blocked once a load has returned.
constexpr double kLoadingWindow = 1.0;
constexpr float kFadeRelease = 0.7f;
constexpr float kSongRelease = 0.03f;
constexpr float kSongAttack = 0.03f;
constexpr float kSongSustain = 1.0f;
constexpr float kOnscreenPianoRelease = 2.0f;

// A note number from the page: a finite number, cut towards zero, 0...127.
std::optional<int> chordNote(const bridge::Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Cut before the range test, so 127.9 passes as 127, and -0.5 becomes negative zero, which is
  // not below 0 and passes as note 0.
  const double number = std::trunc(value.get<double>());
  if (!std::isfinite(number) || number < 0 || number > 127) return std::nullopt;
  return static_cast<int>(number);
}

// A keyboard note: a whole number 0...127.
std::optional<int> keyboardNote(const bridge::Json& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find("note");
  if (it == options.end() || !it->is_number()) return std::nullopt;
  const double number = it->get<double>();
  // Unlike chordNote, this refuses fractions: 60.0 passes and 60.5 does not. The range test also
  // keeps the cast below defined.
  if (!std::isfinite(number) || number != std::trunc(number) || number < 0 || number > 127) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

std::string describe(const bridge::Json& value) {
  return value.is_discarded() ? std::string("nothing") : value.dump();
}
}  // namespace

std::span<const bridge::BridgeMethod<QuorelPlayback>> QuorelPlayback::bridgeMethods() {
  // Static, because the returned span only points at the table and must stay valid after the
  // return.
  static constexpr bridge::BridgeMethod<QuorelPlayback> kMethods[] = {
      {"play", &QuorelPlayback::play},
      {"initPlayer", &QuorelPlayback::initPlayer},
      {"killPlayer", &QuorelPlayback::killPlayer},
      {"loadSounds", &QuorelPlayback::loadSounds},
      {"loadOnscreenKeyboardSamples", &QuorelPlayback::loadOnscreenKeyboardSamples},
      {"stop", &QuorelPlayback::stop},
      {"stopFade", &QuorelPlayback::stopFade},
      {"volume", &QuorelPlayback::volume},
      {"startNote", &QuorelPlayback::startNote},
      {"endNote", &QuorelPlayback::endNote},
      {"setMidiOutput", &QuorelPlayback::setMidiOutput},
      {"setMidiChannel", &QuorelPlayback::setMidiChannel},
      {"setHumanizeVelocity", &QuorelPlayback::setHumanizeVelocity},
      {"setMidiVelocity", &QuorelPlayback::setMidiVelocity},
      {"setAppPlaysInBackground", &QuorelPlayback::setAppPlaysInBackground},
      {"endAllMIDINotes", &QuorelPlayback::endAllMIDINotes},
      {"observeMidiInput", &QuorelPlayback::observeMidiInput},
  };
  return kMethods;
}

PlaybackState& QuorelPlayback::state() const {
  return app().state<PlaybackState>();
}

// ---- Engine and instruments ----

void QuorelPlayback::initPlayer(const CallPtr& call) {
  PlaybackState& s = state();
  {
    std::lock_guard lock(s.engineMutex);
    NotificationCenter& center = app().notifications();
    // A repeated initPlayer replaces the registration instead of adding one, so a route change
    // still causes a single rebuild.
    if (s.routeChangeObserver) center.removeObserver(*s.routeChangeObserver);
    s.routeChangeObserver = center.addObserver(
        this, std::string(audio::kRouteChangeNotification), nullptr,
        [this](const Notification& notification) { handleRouteChange(notification); });
  }
  // Called after the scope above has released engineMutex: initAudioEngine takes the same mutex,
  // which is not recursive.
  initAudioEngine();
  call->resolve();
}

void QuorelPlayback::handleRouteChange(const Notification&) {
  // Every change is handled alike: what changed (a server gone, a server back,
  // another default device) does not alter what a rebuild must do. It runs
  // on the thread that posts (the output's watch posts on the main queue);
  // initAudioEngine serialises itself with the bridge thread's rebuilds.
  log("Audio Output change");
  stopNative(false, state().liveNow());
  initAudioEngine();
  // Also after a failed start: the levels are then right for the next one.
  setAllMixerVolumes();
}

// Rebuilds in a fixed order: stop the engine, set up the session, wire the graph, start again. A
// session error is only logged and the rebuild goes on. engineMutex is held until the return, so
// nothing called from here may lock it.
void QuorelPlayback::initAudioEngine() {
  PlaybackState& s = state();
  std::lock_guard lock(s.engineMutex);
  s.audioEngine.stop();

  audio::AudioSession& session = s.backend.session();
  auto sessionError = session.setCategory(audio::SessionCategory::Playback,
                                          audio::SessionMode::Default, {.mixWithOthers = true});
  // Tried only when the category was accepted; either error ends up in the one message below.
  if (!sessionError) sessionError = session.setActive(true);
  if (sessionError) {
    log("Setting the audio session failed: " + *sessionError);
  } else {
    log("Setting the audio session succeeded");
  }

  s.songSampler.setAttackDuration(kSongAttack);
  s.songSampler.setSustainLevel(kSongSustain);
  s.songSampler.setReleaseDuration(kSongRelease);

  loadClickTrackSamples();

  // The nodes outlive a rebuild and still hold their earlier inputs, so both mixers are emptied
  // before they are wired again.
  s.instrumentMixer.removeAllInputs();
  s.masterMixer.removeAllInputs();
  s.instrumentMixer.addInput(s.songSampler);
  s.masterMixer.addInput(s.instrumentMixer);
  // The click and the on-screen piano join the master mixer directly, so the instrument level does
  // not scale them and the master level does.
  s.masterMixer.addInput(s.clickTrackInstrument);
  s.masterMixer.addInput(s.onscreenPianoSampler);

  // Done before the start, so the stored MIDI setting is honoured even if the engine then fails to
  // start.
  if (app().platform().localDefaults.boolForKey("midiOutputIsOpen")) openMidiOutputNative();

  s.audioEngine.setOutputNode(&s.masterMixer);
  if (auto error = s.audioEngine.start()) {
    log("[ERROR] Audio engine could not be initialized: " + *error);
    return;
  }
  // The mixer is made at 1.0 but masterVolume begins at 0.9, so the first successful start brings
  // the two into line.
  s.masterMixer.setLevel(static_cast<float>(s.masterVolume.load()));
  log("[SUCCESS] Audio engine initialized (" + s.audioEngine.driver().describe() + ")");
  // A server that is back for the sound is likely back for the MIDI ports too.
  if (!s.audioEngine.driver().onStandIn()) app().platform().midi.serverMayBeBack();
}

// All or nothing: if either file cannot be opened, the method returns before it touches the
// instrument. It runs on every rebuild, so the files are read again each time.
void QuorelPlayback::loadClickTrackSamples() {
  log("loadClickTrackSamples");
  const std::filesystem::path folder = app().paths().instruments() / "click-track";
  std::vector<audio::AudioFile> files;
  for (const char* name : {"C4.wav", "C3.wav"}) {
    auto opened = audio::AudioFile::openForReading(folder / name);
    if (auto* error = std::get_if<std::string>(&opened)) {
      log("Click-track file could not be opened: " + *error);
      log("Click-Track Files Didn't Load");
      return;
    }
    files.push_back(std::get<audio::AudioFile>(std::move(opened)));
  }
  if (auto error = state().clickTrackInstrument.loadAudioFiles(files)) {
    log("Click-track files could not be loaded: " + *error);
    log("Click-Track Files Didn't Load");
    return;
  }
  log("Click-Track Files Loaded");
}

void QuorelPlayback::loadSounds(const CallPtr& call) {
  log("loadSounds");
  const auto sound = call->getString("sound");
  if (!sound) {
    tellPage("loadSounds: the option \"sound\" must be a text; nothing loaded");
  } else if (!isPlainFileName(*sound)) {
    // loadSoundsNative makes a path from the name without a test of its own, so the name has to be
    // checked before that call.
    tellPage("loadSounds: \"" + *sound + "\" is not a sound name; nothing loaded");
  } else {
    // Stored before the load, so that playChordNotes can name the sound it is waiting for.
    state().setCurrentSoundName(*sound);
    loadSoundsNative(*sound);
  }
  call->resolve();
}

void QuorelPlayback::loadSoundsNative(const std::string& sound) {
  log("loadSoundsNative");
  PlaybackState& s = state();
  // Raised before the stop and the load, so a chord that arrives meanwhile is turned away.
  s.soundsLoading = true;
  // Forced, so even a playing song's notes are stopped: the instrument they sound on is about to
  // be replaced.
  stopNative(true, s.liveNow());
  const std::filesystem::path file = app().paths().instruments() / (sound + ".sfz");
  const auto result = s.songSampler.loadInstrument(file);
  if (!result.ok) tellPage("Sound \"" + sound + "\" did not load: " + result.error);
  // Only these two sounds are strummed; with any other, the notes of a chord share one due time.
  s.staggerChordNotes = sound == "guitar-acoustic" || sound == "e-bass";
  app().notifications().post(kSoundsLoadedNotification, nullptr,
                             {{"sound", sound}, {"loaded", result.ok}});
  // The window starts when the load returns and also runs after a failed one; otherwise the flag
  // would stay up and block chords. The task captures the shared objects and a copy of the name,
  // not this plugin.
  app().mainQueue().after(kLoadingWindow, [&s, &console = app().console(),
                                           &notifications = app().notifications(), sound] {
    s.soundsLoading = false;
    console.log("set sounds loading to false");
    notifications.post(kSoundsReadyNotification, nullptr, {{"sound", sound}});
  });
}

void QuorelPlayback::loadOnscreenKeyboardSamples(const CallPtr& call) {
  PlaybackState& s = state();
  // Once the flag is set, later calls resolve without reading the instrument again.
  if (s.onscreenSamplesLoaded) {
    call->resolve();
    return;
  }
  setReleaseDurationForOnscreenPiano();
  const std::filesystem::path file = app().paths().instruments() / "piano.sfz";
  const auto result = s.onscreenPianoSampler.loadInstrument(file);
  if (!result.ok) tellPage("On-screen piano did not load: " + result.error);
  s.onscreenSamplesLoaded = true;
  call->resolve();
}

void QuorelPlayback::setReleaseDurationForOnscreenPiano() {
  state().onscreenPianoSampler.setReleaseDuration(kOnscreenPianoRelease);
}

void QuorelPlayback::killPlayer(const CallPtr& call) {
  log("KillPlayer HAS NO IMPLEMENTATION!");
  call->resolve();
}

// ---- Notes, chords and stopping ----

std::optional<int> QuorelPlayback::velocityOffsetFromByte(std::uint8_t byte) {
  // Zero is left out because 256 values do not divide evenly by 17, while 255 do. Bytes 1 to 15
  // give 0 (15 * 17 = 255, below 256), 16 gives 1 (272 >> 8), and 241 to 255 give 16.
  if (byte == 0) return std::nullopt;
  return (byte * 17) >> 8;
}

// Draws until a byte is not zero, so the source must yield one sooner or later. With uniform
// bytes, one draw in 256 is repeated.
int QuorelPlayback::randomVelocityOffset(RandomSource& random) {
  for (;;) {
    if (auto offset = velocityOffsetFromByte(random.nextByte())) return *offset;
  }
}

void QuorelPlayback::play(const CallPtr& call) {
  const bridge::Json& options = call->options();
  const bridge::Json notes =
      options.is_object() ? options.value("notes", bridge::Json()) : bridge::Json();
  const bridge::Json stopAll =
      options.is_object() ? options.value("stopAllSounds", bridge::Json()) : bridge::Json();
  // Tested before anything is silenced, so a call without a usable list leaves the current sound
  // alone.
  if (!notes.is_array()) {
    tellPage("play: \"notes\" must be a list of note numbers, not " + describe(notes));
    call->resolve();
    return;
  }
  // A bad flag costs only the silencing; the chord is still played.
  if (!stopAll.is_boolean()) {
    tellPage("play: \"stopAllSounds\" must be true or false, not " + stopAll.dump() +
             "; nothing silenced");
  }
  // Taken once, so the stops and the new chord carry the same due time. The stops are sent first,
  // or they would end the chord's own notes.
  const audio::DueTime now = state().liveNow();
  if (stopAll.is_boolean() && stopAll.get<bool>()) stopNative(false, now);
  playChordNotes(notes, now);
  call->resolve();
}

void QuorelPlayback::playChordNotes(const bridge::Json& notes, audio::DueTime at) {
  PlaybackState& s = state();
  // Said, so that a chord that does not sound is never a mystery. Only to the
  // console: the notes still go on, and the MIDI output plays them without a
  // sound loaded, so the call is not one that does nothing.
  if (s.songSampler.regionCount() == 0) log("play: no sound is loaded; call loadSounds first");
  if (s.soundsLoading) {
    tellPage("play: \"" + s.currentSoundName() +
             "\" is still loading; chords are ignored until it is ready");
    return;
  }
  // Read once, so a sound loaded on another thread cannot leave a chord half strummed.
  const bool stagger = s.staggerChordNotes;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto note = chordNote(notes[i]);
    if (!note) {
      tellPage("play: skipped " + notes[i].dump() + ", not a note number 0-127");
      continue;
    }
    // Each note draws its own offset, so velocities lie between 77 and 93.
    const int velocity = kChordBaseVelocity + randomVelocityOffset(app().platform().random);
    if (stagger) {
      // The timer hands its own due time on, on the clock's timeline with the
      // scheduled margin: the note lands on its sample however late the timer
      // runs, and the strum keeps its spacing to the sample.
      const double offset = static_cast<double>(i) * kStaggerStep;
      app().mainQueue().after(offset, [&sampler = s.songSampler, n = *note, velocity,
                                       due = audio::DueTime(at.seconds + offset)] {
        sampler.startNote(n, velocity, kChannel, due);
      });
    } else {
      s.songSampler.startNote(*note, velocity, kChannel, at);
    }
  }
}

// Stops notes on the song sampler only; the click and the on-screen piano sound on.
void QuorelPlayback::stopNative(bool force, audio::DueTime at) {
  log("stopNative");
  PlaybackState& s = state();
  // Chords and the song share this sampler, so without force the sweep would cut the song's notes
  // as well.
  if (!force && s.isSongPlaying()) return;
  // No record of sounding notes is kept here, so the whole range 0 to 127 is swept.
  for (int note = 0; note <= 127; ++note) s.songSampler.stopNote(note, kChannel, at);
}

void QuorelPlayback::stop(const CallPtr& call) {
  log("stop");
  stopNative(false, state().liveNow());
  call->resolve();
}

void QuorelPlayback::stopFade(const CallPtr& call) {
  log("stopFade");
  PlaybackState& s = state();
  if (s.isSongPlaying()) {
    call->resolve();
    return;
  }
  // Lengthened before the stops are sent, so that the notes fade over 0.7 s instead of the usual
  // 0.03 s.
  s.songSampler.setReleaseDuration(kFadeRelease);
  const audio::DueTime now = s.liveNow();
  for (int note = 0; note <= 127; ++note) s.songSampler.stopNote(note, kChannel, now);
  // Puts the short release back once the fade has had its time; without this, later ordinary stops
  // would fade slowly too.
  app().mainQueue().after(static_cast<double>(kFadeRelease),
                          [&sampler = s.songSampler] { sampler.setReleaseDuration(kSongRelease); });
  call->resolve();
}

void QuorelPlayback::volume(const CallPtr& call) {
  const auto id = call->getString("id");
  const auto payload = call->getDouble("payload");
  if (!id || !payload) {
    tellPage("volume: needs a text \"id\" and a number \"payload\"; nothing changed");
    call->resolve();
    return;
  }
  PlaybackState& s = state();
  const double p = *payload;
  if (*id == "instrument") {
    // A payload of 1.5 is unity, so 1.0 gives about 0.67.
    const double level = p / 1.5;
    s.instrumentMixer.setLevel(static_cast<float>(level));
    s.instrumentVolume = level;
  } else if (*id == "click") {
    // Zero is silence; anything above it starts from 0.8, so 0.5 gives 0.9 and 1.0 gives 1.0.
    const double level = p == 0.0 ? 0.0 : 0.8 + 0.2 * p;
    s.clickTrackInstrument.setLevel(static_cast<float>(level), s.liveNow());
    s.clickVolume = level;
  } else if (*id == "master") {
    // A payload of 1.0 gives 0.9, the level masterVolume begins with.
    const double level = p * 0.9;
    s.masterMixer.setLevel(static_cast<float>(level));
    s.masterVolume = level;
  } else {
    tellPage("volume: no level named \"" + *id + "\" (instrument, click, master); nothing changed");
  }
  call->resolve();
}

// The stored levels are already mapped by volume, so they go to the nodes as they are; mapping
// them again would change what is heard.
void QuorelPlayback::setAllMixerVolumes() {
  PlaybackState& s = state();
  s.instrumentMixer.setLevel(static_cast<float>(s.instrumentVolume.load()));
  s.clickTrackInstrument.setLevel(static_cast<float>(s.clickVolume.load()), s.liveNow());
  s.masterMixer.setLevel(static_cast<float>(s.masterVolume.load()));
}

// Keyboard notes have their own sampler and a fixed velocity, and the loading flag does not hold
// them back.
void QuorelPlayback::startNote(const CallPtr& call) {
  log("startNote");
  if (auto note = keyboardNote(call->options())) {
    PlaybackState& s = state();
    s.onscreenPianoSampler.startNote(*note, kKeyboardVelocity, kChannel, s.liveNow());
  } else {
    tellPage("startNote: \"note\" must be a whole number 0-127; nothing played");
  }
  call->resolve();
}

void QuorelPlayback::endNote(const CallPtr& call) {
  log("endNote");
  if (auto note = keyboardNote(call->options())) {
    // Set before the stop, so that the key released here fades with the piano's 2 s release.
    setReleaseDurationForOnscreenPiano();
    PlaybackState& s = state();
    s.onscreenPianoSampler.stopNote(*note, kChannel, s.liveNow());
  } else {
    tellPage("endNote: \"note\" must be a whole number 0-127; nothing stopped");
  }
  call->resolve();
}

void QuorelPlayback::setHumanizeVelocity(const CallPtr& call) {
  // A missing or non-Boolean option counts as true.
  state().humanizeVelocity = call->getBool("humanizeVelocity").value_or(true);
  call->resolve();
}

void QuorelPlayback::setAppPlaysInBackground(const CallPtr& call) {
  // Without a Boolean the setting stays as it was: guessing could let the
  // engine run on in the background against the user's choice.
  if (auto allowed = call->getBool("appPlaysInBackground")) {
    app().platform().localDefaults.setBool("appPlaysInBackground", *allowed);
  } else {
    tellPage(
        "setAppPlaysInBackground: \"appPlaysInBackground\" must be true or false; setting "
        "unchanged");
  }
  call->resolve();
}

}  // namespace quorel
