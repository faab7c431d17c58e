/*
 * Keeps a sliding maximum in a ring: expired readings leave the front, outdone ones the back, so
 * the front is the answer without a scan.
 */
#include "platform/audio/graph/clock_frame_map.h"

namespace quorel::audio {

void ClockFrameMap::reset(double rate, double windowSeconds) {
  rate_ = rate;
  window_ = windowSeconds;
  count_ = 0;
  lateness_ = 0.0;
}

double ClockFrameMap::update(std::uint64_t frame, double now) noexcept {
  // At 48000 Hz, a callback 10 ms late reads 480 lower.
  const double onTime = static_cast<double>(frame) - now * rate_;
  if (count_ > 0 && at(0).onTime - onTime > kClockResyncSeconds * rate_) count_ = 0;
  while (count_ > 0 && at(0).now < now - window_) dropFirst();
  while (count_ > 0 && at(count_ - 1).onTime <= onTime) --count_;
  if (count_ == readings_.size()) dropFirst();
  at(count_++) = {now, onTime};
  lateness_ = (at(0).onTime - onTime) / rate_;
  return at(0).onTime;
}

}  // namespace quorel::audio
