#include "platform/audio/graph/clock_frame_map.h"

#include "platform/audio/audio_config.h"

namespace quorel::audio {

void ClockFrameMap::reset(double rate, double latencyFrames) {
  rate_ = rate;
  latency_ = latencyFrames;
  started_ = false;
}

double ClockFrameMap::update(std::uint64_t frame, double now) noexcept {
  // Had this callback come exactly on time, clock time 0 would fall here.
  const double onTime = static_cast<double>(frame) - now * rate_;
  if (!started_) {
    estimate_ = onTime;
    started_ = true;
  } else {
    const double elapsed = now > last_now_ ? now - last_now_ : 0.0;
    estimate_ -= kClockDriftAllowance * elapsed * rate_;
    if (onTime > estimate_ || estimate_ - onTime > kClockResyncSeconds * rate_) {
      estimate_ = onTime;
    }
  }
  last_now_ = now;
  return estimate_ + latency_;
}

}  // namespace quorel::audio
