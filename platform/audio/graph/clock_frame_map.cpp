#include "platform/audio/graph/clock_frame_map.h"

namespace quorel::audio {

void ClockFrameMap::reset(double rate, double latencyFrames) {
  rate_ = rate;
  latency_ = latencyFrames;
  count_ = 0;
}

double ClockFrameMap::update(std::uint64_t frame, double now) noexcept {
  const double onTime = static_cast<double>(frame) - now * rate_;
  if (count_ > 0 && at(0).onTime - onTime > kClockResyncSeconds * rate_) count_ = 0;
  while (count_ > 0 && at(0).now < now - kClockWindowSeconds) dropFirst();
  while (count_ > 0 && at(count_ - 1).onTime <= onTime) --count_;
  if (count_ == readings_.size()) dropFirst();
  at(count_++) = {now, onTime};
  return at(0).onTime + latency_;
}

}  // namespace quorel::audio
