#include "platform/audio/graph/live_margin.h"

#include <algorithm>

namespace quorel::audio {

namespace {
constexpr double kHalf = kLivenessWindowSeconds / 2.0;
}  // namespace

void LiveMargin::Peak::add(double now, double value) noexcept {
  if (now - since >= kHalf) {
    // A gap longer than the whole window forgets the half before, too.
    previous = now - since >= 2.0 * kHalf ? 0.0 : current;
    current = 0.0;
    since = now;
  }
  current = std::max(current, value);
}

void LiveMargin::callbackLate(double now, double latenessSeconds) noexcept {
  lateness_.add(now, std::max(0.0, latenessSeconds));
  lateness_published_.store(lateness_.value(), std::memory_order_relaxed);
  // A quiet stretch brings an old need down even when no note comes late.
  needed_.add(now, 0.0);
  margin_.store(std::clamp(needed_.value(), kLiveMarginFloorSeconds, kLiveMarginCeilingSeconds),
                std::memory_order_relaxed);
}

void LiveMargin::noteLate(double now, double seconds) noexcept {
  if (!(seconds > 0.0)) return;
  needed_.add(now, margin_.load(std::memory_order_relaxed) + seconds);
  margin_.store(std::clamp(needed_.value(), kLiveMarginFloorSeconds, kLiveMarginCeilingSeconds),
                std::memory_order_relaxed);
}

}  // namespace quorel::audio
