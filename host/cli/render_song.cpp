#include "host/cli/render_song.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/sequencer/sequencer_state.h"
#include "host/cli/progress_line.h"
#include "host/cli/virtual_time.h"
#include "host/cli/wav_limit_note.h"
#include "host/common/app_host.h"
#include "platform/audio/output/audio_backend.h"
#include "platform/audio/output/offline_driver.h"
#include "platform/midi/midi_file.h"
#include "platform/sequencer/file_timing.h"

namespace quorel::host {
namespace {

using bridge::Json;

// The sampler's release, and the fade of `stop`, ring out after the last beat.
constexpr double kTail = 1.0;
// How finely the render advances between progress lines and position checks.
constexpr double kStep = 0.05;
constexpr const char* kSongFile = "song.mid";

// A directory of the render's own for the caches, the stores and the settings,
// removed with everything in it when the render ends.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorel-render-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What the plugin logs of its own steps while a sound loads; the rest of the
// load's lines come from the loader and are worth the user's eyes.
constexpr std::string_view kLoadStepLines[] = {"loadSounds", "loadSoundsNative", "stopNative"};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The song's length in whole beats, at least one.
double songLengthInBeats(const midi::MidiFile& file) {
  const sequencer::FileTiming timing(file);
  double beats = 0.0;
  for (const midi::Track& track : file.tracks)
    beats = std::max(beats, timing.beatOf(track.endTick));
  return std::max(1.0, std::ceil(beats - 1e-9));
}

class SongRenderer {
 public:
  SongRenderer(const HostOptions& options, const std::filesystem::path& scratch)
      : host_(settings(options, scratch)) {
    host_.console().addSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~SongRenderer() { host_.console().clearSinks(); }

  AppHost& host() { return host_; }
  audio::OfflineDriver* renderer() { return host_.application().platform().audio.offline(); }
  const std::vector<std::string>& lines() const { return lines_; }

  // The answer, or the runtime's error answer.
  Json call(const std::string& plugin, const std::string& method, Json options = Json::object()) {
    Json answer;
    host_.runtime().dispatch({{"id", ++next_id_},
                              {"plugin", plugin},
                              {"method", method},
                              {"options", std::move(options)}},
                             [&answer](const Json& a) { answer = a; });
    host_.manualQueue()->runPending();
    return answer;
  }

  // Moves the virtual clock to `t`, rendering the audio up to each task's time
  // before the task runs, so that no note is stamped into audio already written.
  void advanceTo(double t) {
    advanceVirtualTime(host_, t, [this](double, double to) { renderer()->renderUntil(to); });
  }

 private:
  static AppHost::Settings settings(const HostOptions& options,
                                    const std::filesystem::path& scratch) {
    AppHost::Settings settings;
    settings.options = options;
    settings.mode = TimeMode::Virtual;
    Paths paths = resolvePaths(options.paths, processEnvironment(), executableDirectory());
    paths.caches = scratch / "caches";
    paths.data = scratch / "data";
    paths.config = scratch / "config";
    settings.paths = std::move(paths);
    return settings;
  }

  AppHost host_;
  std::vector<std::string> lines_;
  int next_id_ = 0;
};

}  // namespace

std::vector<std::string> soundsInBundle(const std::filesystem::path& instruments) {
  std::vector<std::string> sounds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(instruments, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() == ".sfz" && it->is_regular_file(ec)) {
      sounds.push_back(file.stem().string());
    }
  }
  std::sort(sounds.begin(), sounds.end());
  return sounds;
}

int renderSong(const HostOptions& options, const SongRenderRequest& request, std::ostream& errors) {
  const midi::ReadResult song = midi::readMidiFile(request.song);
  if (!song) {
    errors << "quorel: " << song.error << '\n';
    return 1;
  }
  if (song.file->tracks.empty()) {
    errors << "quorel: " << request.song.string() << " holds no track\n";
    return 1;
  }

  const std::filesystem::path instruments =
      resolvePaths(options.paths, processEnvironment(), executableDirectory()).instruments();
  const std::vector<std::string> sounds = soundsInBundle(instruments);
  if (std::find(sounds.begin(), sounds.end(), request.sound) == sounds.end()) {
    errors << "quorel: no sound named \"" << request.sound << "\" in " << instruments.string()
           << (sounds.empty() ? "; it holds none" : "; it has: " + joined(sounds)) << '\n';
    return 1;
  }

  ScratchDirectory scratch;
  if (scratch.path().empty()) {
    errors << "quorel: cannot make a scratch directory for the render\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(scratch.path() / "caches", ec);
  std::filesystem::copy_file(request.song, scratch.path() / "caches" / kSongFile, ec);
  if (ec) {
    errors << "quorel: cannot copy " << request.song.string() << ": " << ec.message() << '\n';
    return 2;
  }

  SongRenderer app(options, scratch.path());
  audio::OfflineDriver* renderer = app.renderer();
  if (!renderer) {
    errors << "quorel: rendering needs the offline renderer\n";
    return 2;
  }
  renderer->setCapture(false);

  app.call("QuorelPlayback", "initPlayer");
  const std::size_t linesBefore = app.lines().size();
  app.call("QuorelPlayback", "loadSounds", {{"sound", request.sound}});
  // What a song plays through: its sampler, its click and the loading flag.
  SongPlayback& playback = app.host().application().state().sequencer().playback();
  for (std::size_t i = linesBefore; i < app.lines().size(); ++i) {
    const std::string& line = app.lines()[i];
    if (std::find(std::begin(kLoadStepLines), std::end(kLoadStepLines), line) ==
        std::end(kLoadStepLines)) {
      errors << "quorel: " << line << '\n';
    }
  }
  if (playback.songRegionCount() == 0) {
    errors << "quorel: the sound \"" << request.sound << "\" has nothing to play\n";
    return 1;
  }
  // Loading is over when its window closes; that time is not part of the song.
  while (playback.soundsLoading()) app.advanceTo(app.host().clock().now() + kStep);

  const double length = request.lengthInBeats.value_or(songLengthInBeats(*song.file));
  const Json prepared = app.call("QuorelSequencer", "prepare",
                                 {{"midiFileName", kSongFile},
                                  {"tempo", request.tempo},
                                  {"timeSignature", {request.numerator, request.denominator}},
                                  {"songLengthInBeats", length},
                                  {"position", request.position},
                                  {"createClickTrack", request.click}});
  const Json& result = prepared.contains("result") ? prepared["result"] : prepared;
  if (prepared.contains("error") || result.value("error", false)) {
    errors << "quorel: the song could not be prepared";
    for (const auto& line : app.lines()) {
      if (line.rfind("prepare", 0) == 0 || line.find("SONG-MIDI") != std::string::npos) {
        errors << ": " << line;
      }
    }
    if (prepared.contains("error")) errors << ": " << prepared["error"].dump();
    errors << '\n';
    return 1;
  }

  auto& sequencer = app.host().application().state().sequencer().songSequencer;
  // The song's tracks come first; the click and callback tracks follow them.
  const std::size_t songTracks = sequencer.trackCount() - (request.click ? 2 : 0);
  if (request.allTracks) {
    for (std::size_t i = 0; i < songTracks; ++i) {
      sequencer.track(i).setDestination(&playback.songInput());
    }
  } else if (songTracks > 0 &&
             std::none_of(sequencer.track(0).events().begin(), sequencer.track(0).events().end(),
                          [](const auto& event) { return event.isNote; })) {
    errors << "quorel: the song's first track holds no notes, and the app plays only the "
              "first; --all-tracks plays them all\n";
  }

  const double songBeats = request.loops * sequencer.length();
  const double longest = renderer->maxWavSeconds() - kTail;
  if (request.seconds ? *request.seconds > longest
                      : request.position + songBeats > sequencer.beatsForSeconds(longest)) {
    errors << "quorel: the render would be longer than a WAV file can hold (" << longest << " s at "
           << renderer->sampleRate() << " Hz)\n";
    return 2;
  }
  if (auto error = renderer->openWavFile(request.out); !error.ok()) {
    errors << "quorel: cannot write " << error.error() << '\n';
    return 2;
  }
  const double start = app.host().clock().now();
  app.call("QuorelSequencer", "play");

  // The position is unfolded: it keeps counting across the loop seam, so the
  // end is the clock time at which it reaches the loops' beats.
  const double from = sequencer.currentPosition();
  const bool bySeconds = request.seconds.has_value();
  const double total = bySeconds ? *request.seconds : songBeats;
  auto doneAt = [&](double t) { return bySeconds ? t - start : sequencer.positionAt(t) - from; };
  double now = app.host().clock().now();
  double end = now;
  while (doneAt(now) < total && (bySeconds || sequencer.isPlaying())) {
    if (request.progress) showRenderProgress(errors, doneAt(now), total);
    double next = now + kStep;
    if (doneAt(next) >= total) {
      // The end falls inside this step: find its time to well under a sample.
      // What is due at the end itself belongs to the pass after the last.
      double low = now;
      for (int i = 0; i < 60; ++i) {
        const double mid = (low + next) / 2;
        (doneAt(mid) >= total ? next : low) = mid;
      }
      app.advanceTo(low);
      end = next;
      break;
    }
    app.advanceTo(next);
    now = end = next;
  }
  app.call("QuorelSequencer", "stop");
  app.advanceTo(end + kTail);
  if (request.progress) {
    showRenderProgress(errors, total, total);
    errors << '\n';
  }
  if (auto error = renderer->closeWavFile(); !error.ok()) {
    errors << "quorel: cannot write " << error.error() << '\n';
    return 2;
  }
  sayWhereTheFileWasLimited(errors, *renderer);
  return 0;
}

}  // namespace quorel::host
