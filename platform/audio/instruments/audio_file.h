#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel::audio {

// An audio file opened for reading (WAV, AIFF, FLAC, Ogg... whatever libsndfile
// reads), decoded to float. Cheap to copy: the samples are shared.
class AudioFile {
 public:
  struct Samples {
    std::vector<float> left, right;  // a mono file gives the same data twice
  };

  // The file, or why it could not be opened.
  static std::variant<AudioFile, std::string> openForReading(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  double sampleRate() const { return sample_rate_; }
  std::size_t frames() const { return samples_->left.size(); }
  int channels() const { return channels_; }
  // The MIDI note the file sounds unshifted, from its sampler chunk (`smpl`)
  // when it has one.
  std::optional<int> rootKey() const { return root_key_; }
  const Samples& samples() const { return *samples_; }

 private:
  AudioFile() = default;

  std::filesystem::path path_;
  double sample_rate_ = 0.0;
  int channels_ = 0;
  std::optional<int> root_key_;
  std::shared_ptr<const Samples> samples_;
};

}  // namespace quorel::audio
