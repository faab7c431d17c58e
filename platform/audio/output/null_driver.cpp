/*
 * Renders a source block by block at the pace of the steady clock, on a thread that start()
 * launches once the source is prepared and stop() joins, so the source must live until then.
 */
#include "platform/audio/output/null_driver.h"

#include <chrono>

namespace quorel::audio {

Outcome NullDriver::start(RenderSource& source, const RenderFormat& wanted) {
  // While running, a second start keeps the first source and format.
  if (thread_.joinable()) return Outcome::done();
  RenderFormat format = wanted;
  format.maxFrames = kNullOutputBlockFrames;
  left_.assign(kNullOutputBlockFrames, 0.0f);
  right_.assign(kNullOutputBlockFrames, 0.0f);
  source.prepareRender(format, {.periodFrames = kNullOutputBlockFrames});
  stopping_.store(false, std::memory_order_release);
  thread_ = std::thread([this, &source, format] { run(source, format); });
  return Outcome::done();
}

void NullDriver::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  thread_.join();
}

void NullDriver::run(RenderSource& source, RenderFormat format) {
  using Clock = std::chrono::steady_clock;
  const auto block = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kNullOutputBlockFrames / format.sampleRate));
  auto due = Clock::now();
  while (!stopping_.load(std::memory_order_acquire)) {
    source.render(left_.data(), right_.data(), kNullOutputBlockFrames);
    // Counts from the last due time, not from now, so render time does not add up to drift.
    due += block;
    std::this_thread::sleep_until(due);
  }
}

}  // namespace quorel::audio
