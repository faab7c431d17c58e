#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// Renders only when told to, as fast as the CPU allows, on the caller's thread:
// for tests, which measure the samples, and for rendering a script to a WAV file
// in step with a virtual clock. Frame n of the output is time n / sampleRate.
// While the engine is stopped or paused, time still passes and the output is
// silent.
class OfflineDriver final : public OutputDriver {
 public:
  explicit OfflineDriver(RenderFormat format = {});
  ~OfflineDriver() override;

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override { return source_ != nullptr; }
  std::string describe() const override { return "offline renderer"; }

  double sampleRate() const { return format_.sampleRate; }
  std::uint64_t framesRendered() const { return frames_rendered_; }
  // The frame that time `seconds` falls on.
  std::uint64_t frameAt(double seconds) const;

  void renderFrames(std::uint64_t frames);
  // Renders up to (not including) the frame of `seconds`; nothing if already there.
  void renderUntil(double seconds);

  // Keeps everything rendered in memory (on by default).
  void setCapture(bool keep) { capture_ = keep; }
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }

  // The longest stereo WAV file of 32-bit floats there can be at this rate:
  // its sizes are 32-bit counts of bytes.
  double maxWavSeconds() const;
  // Writes everything rendered from now on to a stereo WAV file of 32-bit
  // floats, the engine's own samples: a dense chord that sums past full scale
  // is kept whole instead of clipped, and nothing is lost below it.
  std::optional<std::string> openWavFile(const std::filesystem::path& path);
  // The largest magnitude written to the file since it was opened (1.0 is
  // full scale).
  float wavPeak() const { return wav_peak_; }
  // Finishes the file; returns why it could not be completed, if so.
  std::optional<std::string> closeWavFile();

 private:
  struct WavWriter;

  RenderFormat format_;
  RenderSource* source_ = nullptr;
  std::uint64_t frames_rendered_ = 0;
  bool capture_ = true;
  std::vector<float> left_, right_;
  std::vector<float> block_left_, block_right_, interleaved_;
  std::unique_ptr<WavWriter> wav_;
  float wav_peak_ = 0.0f;
};

}  // namespace quorel::audio
