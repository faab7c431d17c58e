#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/output/output_driver.h"
#include "platform/audio/output/peak_limiter.h"
#include "platform/core/outcome.h"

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

  Outcome start(RenderSource& source, const RenderFormat& wanted) override;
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

  // The longest 24-bit stereo WAV file there can be at this rate: its sizes
  // are 32-bit counts of bytes.
  double maxWavSeconds() const;
  // Writes everything rendered from now on to a 24-bit stereo WAV file,
  // through a clean limiter (PeakLimiter): a dense chord that sums past full
  // scale is turned down to -1 dBFS instead of clipped, and everything below
  // that is written as the engine rendered it, on the same frames.
  Outcome openWavFile(const std::filesystem::path& path);
  // Since the file was opened: the loudest sample the engine rendered (1.0 is
  // full scale), and the least gain the limiter applied (1.0: it never acted).
  float wavInputPeak() const { return limiter_.inputPeak(); }
  float wavLeastGain() const { return limiter_.leastGain(); }
  // Finishes the file; returns why it could not be completed, if so.
  Outcome closeWavFile();

 private:
  struct WavWriter;

  RenderFormat format_;
  RenderSource* source_ = nullptr;
  std::uint64_t frames_rendered_ = 0;
  bool capture_ = true;
  std::vector<float> left_, right_;
  std::vector<float> block_left_, block_right_;
  // Interleaved 24-bit little-endian samples waiting to be written: gathered
  // into writes of a quarter megabyte, where a block each was a system call
  // of a few kilobytes.
  std::vector<unsigned char> pcm_;
  std::size_t pcmPending_ = 0;
  void flushPcm();
  // Writes one block through the limiter; the limiter's first latency()
  // frames are the silence it starts with, and are left out.
  void writeLimited(const float* left, const float* right, std::uint32_t frames);

  std::unique_ptr<WavWriter> wav_;
  PeakLimiter limiter_;
  std::vector<float> limited_left_, limited_right_;
  std::size_t limiter_frames_to_skip_ = 0;
};

}  // namespace quorel::audio
