#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/playback_state.h"
#include "app/playback/song_activity.h"
#include "platform/audio/output/audio_backend.h"
#include "test_app.h"
#include "tools/audio/wav_writer.h"

namespace quorel::testing {

inline constexpr double kRate = audio::kDefaultSampleRate;

// A mono float WAV; `rootKey` goes into the file's sampler chunk.
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& samples,
                     std::optional<int> rootKey = std::nullopt, int rate = 48000) {
  std::filesystem::create_directories(path.parent_path());
  audio::WavLayout layout;
  layout.sampleRate = rate;
  layout.floatSamples = true;
  layout.rootKey = rootKey;
  const auto error = audio::writeWavFile(path, samples, layout);
  ASSERT_TRUE(error.ok()) << error.error();
}

// A constant signal: a sampler plays it back as a flat plateau whose height is
// the note's gain, so levels read off exactly.
inline std::vector<float> dc(float value, double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * kRate), value);
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A 16-bit stereo WAV file as written by the renderers.
struct Wav {
  std::vector<short> left, right;
};

inline Wav readWav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  Wav wav;
  if (!file) return wav;
  // A float file read as 16-bit values: full scale is 32767, as when written.
  sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  std::vector<short> interleaved(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_short(file, interleaved.data(), info.frames);
  sf_close(file);
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    wav.left.push_back(interleaved[i]);
    wav.right.push_back(interleaved[i + 1]);
  }
  return wav;
}

// A WAV file's samples as floats, as they are in the file (a float file keeps
// values past full scale).
struct FloatWav {
  int format = 0;  // libsndfile's format: container and sample type
  std::vector<float> left, right;
};

inline FloatWav readFloatWav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  FloatWav wav;
  if (!file) return wav;
  wav.format = info.format;
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    wav.left.push_back(interleaved[i]);
    wav.right.push_back(interleaved[i + 1]);
  }
  return wav;
}

// The first frame from `from` on that is not silent.
inline std::optional<std::size_t> firstSound(const std::vector<short>& channel, std::size_t from) {
  for (std::size_t i = from; i < channel.size(); ++i) {
    if (channel[i] != 0) return i;
  }
  return std::nullopt;
}

// An instrument whose level tells the velocity: every velocity has its own
// region, at an amplitude proportional to it and without the velocity curve.
inline std::string velocityScaleSfz(const std::string& sample, int keycenter = 60) {
  std::string text = "<global> amp_veltrack=0 pitch_keycenter=" + std::to_string(keycenter) +
                     " sample=" + sample + "\n";
  for (int v = 1; v <= 127; ++v) {
    text += "<region> lovel=" + std::to_string(v) + " hivel=" + std::to_string(v) +
            " amplitude=" + std::to_string(100.0 * v / 127.0) + "\n";
  }
  return text;
}

// A whole app on the virtual clock with the offline renderer as its output:
// time moves with runUntil(), which renders the audio up to each delayed task
// before running it, as the script renderer does (or only up to the last whole
// block before it).
class PlaybackRig {
 public:
  explicit PlaybackRig(
      std::unique_ptr<audio::AudioBackend> backend = audio::AudioBackend::makeOffline())
      : backend_(std::move(backend)), t(lentAudio(*backend_)) {
    std::filesystem::create_directories(samples());
  }

  std::filesystem::path samples() const { return t.dir / "bundle" / "Samples"; }
  PlaybackState& state() { return t.app->state().playback(); }
  audio::OfflineDriver& out() { return *backend_->offline(); }

  TestApp::Call call(const std::string& method, bridge::Json options = bridge::Json::object()) {
    auto c = t.call("QuorelPlayback", method, std::move(options));
    EXPECT_TRUE(c.answered()) << method;
    EXPECT_FALSE(c.hasError()) << method << ": " << (c.answered() ? c.message().dump() : "");
    return c;
  }

  double now() const { return t.clock.now(); }

  // From now on, render only whole blocks of `frames` ahead of each task, so
  // that tasks run while a block that holds their time is still to come: the
  // engine, not the renderer, puts each note on its sample.
  void renderWholeBlocks(std::uint32_t frames) { whole_blocks_ = frames; }

  void runUntil(double time) {
    auto* offline = backend_->offline();
    t.queue.runPending();
    while (auto next = t.queue.nextDeadline()) {
      if (*next > time) break;
      const double at = std::max(*next, t.clock.now());
      if (offline) renderBefore(*offline, at);
      t.clock.set(at);
      t.queue.runPending();
    }
    if (offline) offline->renderUntil(time);
    t.clock.set(std::max(time, t.clock.now()));
    t.queue.runPending();
  }

  // The left output at time `seconds` (already rendered).
  float at(double seconds) {
    const auto frame = out().frameAt(seconds);
    EXPECT_LT(frame, out().left().size());
    return frame < out().left().size() ? out().left()[frame] : 0.0f;
  }
  float peak(double from, double to) {
    const auto& left = out().left();
    const std::size_t a = std::min(out().frameAt(from), left.size());
    const std::size_t b = std::min(out().frameAt(to), left.size());
    float p = 0.0f;
    for (std::size_t i = a; i < b; ++i) p = std::max(p, std::abs(left[i]));
    return p;
  }
  // The first frame at or after `from` whose level exceeds `threshold`.
  std::optional<std::uint64_t> firstAbove(double from, float threshold) {
    const auto& left = out().left();
    for (std::size_t i = out().frameAt(from); i < left.size(); ++i) {
      if (std::abs(left[i]) > threshold) return i;
    }
    return std::nullopt;
  }

  bool logged(const std::string& line) const { return t.lines.contains(line); }
  bool loggedStartingWith(const std::string& prefix) const {
    for (const auto& line : t.lines.lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  static Services lentAudio(audio::AudioBackend& backend) {
    Services services;
    services.audio = borrowed(backend);
    return services;
  }

  void renderBefore(audio::OfflineDriver& offline, double at) {
    if (whole_blocks_ == 0) return offline.renderUntil(at);
    const std::uint64_t end = offline.frameAt(at) / whole_blocks_ * whole_blocks_;
    if (end > offline.framesRendered()) offline.renderFrames(end - offline.framesRendered());
  }

  std::uint32_t whole_blocks_ = 0;
  std::unique_ptr<audio::AudioBackend> backend_;  // outlives the app below

 public:
  TestApp t;
};

// A song that says it is playing (`playing` may change that).
class PlayingSong final : public SongActivity {
 public:
  bool isSongPlaying() const override { return playing; }
  bool playing = true;
};

}  // namespace quorel::testing
