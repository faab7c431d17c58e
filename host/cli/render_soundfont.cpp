#include "host/cli/render_soundfont.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "host/cli/progress_line.h"
#include "host/cli/wav_limit_note.h"
#include "platform/audio/graph/audio_engine.h"
#include "platform/audio/instruments/soundfont/general_midi_player.h"
#include "platform/audio/instruments/soundfont/preset_set.h"
#include "platform/audio/instruments/soundfont/song_presets.h"
#include "platform/audio/output/offline_driver.h"
#include "platform/core/clock.h"
#include "platform/core/main_queue.h"
#include "platform/midi/midi_file.h"
#include "platform/sequencer/file_timing.h"
#include "platform/sequencer/song_sequencer.h"

namespace quorel::host {
namespace {

namespace sf = audio::soundfont;

// How finely the render advances between progress lines and silence checks.
constexpr double kAdvanceStep = 0.05;

// The song's channel messages in the order they play: by tick, then by track
// and place in the track, as the sequencer plays them.
std::vector<const midi::Event*> channelMessages(const midi::MidiFile& file) {
  struct Item {
    std::uint64_t tick;
    std::size_t track, index;
    const midi::Event* event;
  };
  std::vector<Item> items;
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    const auto& events = file.tracks[t].events;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == midi::Event::Kind::Channel)
        items.push_back({events[i].tick, t, i, &events[i]});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.tick < b.tick; });
  std::vector<const midi::Event*> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.event);
  return out;
}

std::string channelList(std::uint16_t channels) {
  std::string text;
  for (int c = 0; c < 16; ++c) {
    if (!(channels & 1u << c)) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(c + 1);
  }
  return text;
}

std::string describe(sf::PresetKey key) {
  return "bank " + std::to_string(key.bank) + " program " + std::to_string(key.program);
}

// The bank's presets for what the song plays. What the bank lacks plays its
// nearest preset, said once: the first few by name, the rest counted.
std::vector<sf::PresetRequest> presetsFor(const sf::SongPresets& heard, const sf::Bank& bank,
                                          std::ostream& errors) {
  constexpr std::size_t kNamed = 4;
  const std::vector<sf::PresetKey> keys = sf::presetKeys(bank);
  const sf::PresetChooser chooser(keys);
  std::vector<sf::PresetRequest> requests;
  std::vector<std::string> substitutes;
  for (const auto& [wanted, use] : heard.played()) {
    const int found = chooser.nearest(wanted);
    const bool several = (use.channels & (use.channels - 1)) != 0;
    const std::string channels =
        std::string(several ? "channels " : "channel ") + channelList(use.channels);
    if (found < 0) {
      errors << "quorel: the bank has no "
             << (wanted.bank == sf::kDrumBank ? "drum kit" : "melodic preset") << " for "
             << describe(wanted) << "; " << channels << " stay silent\n";
      continue;
    }
    const auto index = static_cast<std::size_t>(found);
    if (keys[index] != wanted) {
      substitutes.push_back(describe(wanted) + " (" + channels + ") plays \"" +
                            bank.presets[index].name + "\" (" + describe(keys[index]) + ")");
    }
    requests.push_back({static_cast<std::uint32_t>(found), use.keys});
  }
  if (!substitutes.empty()) {
    errors << "quorel: the bank lacks " << substitutes.size()
           << (substitutes.size() == 1 ? " preset" : " presets")
           << " the song asks for; each plays the nearest it has: ";
    for (std::size_t i = 0; i < std::min(kNamed, substitutes.size()); ++i) {
      errors << (i ? "; " : "") << substitutes[i];
    }
    if (substitutes.size() > kNamed) errors << "; and " << substitutes.size() - kNamed << " more";
    errors << '\n';
  }
  return requests;
}

}  // namespace

int renderSoundFontSong(const SoundFontRenderRequest& request, std::ostream& errors) {
  const midi::ReadResult song = midi::readMidiFile(request.song);
  if (!song) {
    errors << "quorel: " << song.error << '\n';
    return 1;
  }
  std::string error;
  const std::unique_ptr<sf::BankSource> source = sf::openBankFile(request.bank, error);
  if (!source) {
    errors << "quorel: cannot open the bank " << error << '\n';
    return 1;
  }
  const sf::ReadResult bank = sf::readBank(*source, request.bank.string());
  if (!bank) {
    errors << "quorel: cannot read the bank " << bank.error << '\n';
    return 1;
  }
  for (const std::string& warning : bank.bank->warnings) errors << "quorel: " << warning << '\n';

  sf::SongPresets heard;
  for (const midi::Event* e : channelMessages(*song.file))
    heard.hear(e->status, e->data1, e->data2);
  const std::vector<sf::PresetRequest> requests = presetsFor(heard, *bank.bank, errors);
  sf::PresetSetResult presets =
      sf::buildPresetSet(*source, *bank.bank, requests, {.modulationWheel = heard.moves(1)});
  for (const std::string& warning : presets.warnings) errors << "quorel: " << warning << '\n';
  if (requests.empty()) errors << "quorel: the song plays no notes\n";

  VirtualClock clock;
  ManualMainQueue queue(clock);
  audio::OfflineDriver driver;
  driver.setCapture(false);
  audio::GeneralMidiPlayer player;
  audio::AudioEngine engine(driver, clock);
  engine.setOutputNode(&player);
  if (auto failed = engine.start(); !failed.ok()) {
    errors << "quorel: the renderer does not start: " << failed.error() << '\n';
    return 2;
  }
  player.setLevel(kSoundFontLevel, audio::kNextBlock);
  player.play(std::move(presets.set));

  // The file's tempo map, and its channel and system-exclusive messages as
  // they are, note-ons and note-offs in the file's order, as a General MIDI
  // device hears them: a note struck again before its end is let go by that
  // end, as the file says.
  sequencer::SongSequencer sequencer(queue, engine.streamClock());
  sequencer.loadMidiFile(*song.file);
  const std::size_t paired = sequencer.trackCount();
  const sequencer::FileTiming timing(*song.file);
  double songBeats = 0;
  for (const midi::Track& fileTrack : song.file->tracks) {
    sequencer::Track& track = sequencer.newTrack(fileTrack.name.value_or(""));
    for (const midi::Event& e : fileTrack.events) {
      if (e.kind == midi::Event::Kind::Channel) {
        track.addMessage(timing.beatOf(e.tick), e.status, e.data1, e.data2);
      } else if (e.kind == midi::Event::Kind::SysEx && !e.data.empty() && e.data.back() == 0xF7) {
        // Whole messages only: one the file splits into packets starts a dump
        // longer than the player reads, and one too long is dropped there.
        track.addSysEx(timing.beatOf(e.tick), std::span(e.data).first(e.data.size() - 1));
      }
    }
    track.setDestination(&player);
    songBeats = std::max(songBeats, timing.beatOf(fileTrack.endTick));
  }
  for (std::size_t i = paired; i-- > 0;) sequencer.deleteTrack(i);
  sequencer.disableLooping();
  const double songSeconds = timing.tempoMap().secondsForBeats(songBeats);
  const double limit = request.seconds.value_or(songSeconds + kSoundFontTail);
  if (limit > driver.maxWavSeconds()) {
    errors << "quorel: the render would be longer than a WAV file can hold ("
           << driver.maxWavSeconds() << " s at " << driver.sampleRate() << " Hz)\n";
    return 2;
  }
  if (auto failed = driver.openWavFile(request.out); !failed.ok()) {
    errors << "quorel: cannot write " << failed.error() << '\n';
    return 2;
  }

  // The clock and the frames move together: each task runs once the audio
  // before its time is rendered, so that nothing it sends lands in the past.
  auto advanceTo = [&](double t) {
    queue.runPending();
    while (auto next = queue.nextDeadline()) {
      if (*next > t) break;
      driver.renderUntil(*next);
      clock.set(std::max(*next, clock.now()));
      queue.runPending();
    }
    driver.renderUntil(t);
    clock.set(std::max(t, clock.now()));
    queue.runPending();
  };
  sequencer.play();
  double now = 0.0;
  bool ended = false;
  while (now < limit) {
    if (request.progress) showRenderProgress(errors, now, songSeconds);
    now = std::min(now + kAdvanceStep, limit);
    if (!ended && now >= songSeconds) {
      // At the end every note is let go, a note the file never ends too, and
      // the render stops once the last voice has rung out.
      advanceTo(songSeconds);
      for (std::uint8_t channel = 0; channel < 16; ++channel) {
        player.receiveMidi(static_cast<std::uint8_t>(0xB0 | channel), 123, 0, songSeconds);
      }
      ended = true;
    }
    advanceTo(now);
    if (!request.seconds && ended && player.activeVoiceCount() == 0) break;
  }
  sequencer.stop();
  engine.stop();
  if (request.progress) {
    showRenderProgress(errors, songSeconds, songSeconds);
    errors << '\n';
  }
  if (auto failed = driver.closeWavFile(); !failed.ok()) {
    errors << "quorel: cannot write " << failed.error() << '\n';
    return 2;
  }
  sayWhereTheFileWasLimited(errors, driver);
  return 0;
}

}  // namespace quorel::host
