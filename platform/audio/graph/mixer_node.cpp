/*
 * Renders each input in turn into one shared scratch pair, adds it to the output and scales the
 * sum by the level. Input changes reach render() through count_. prepare() must run first, since
 * it sizes the scratch buffers.
 */
#include "platform/audio/graph/mixer_node.h"

#include <algorithm>

#include "platform/audio/graph/gain_ramp.h"

namespace quorel::audio {

void MixerNode::removeAllInputs() {
  // The count drops first: a render that loads zero visits no slot, and one holding the old count
  // skips the slots already cleared.
  count_.store(0, std::memory_order_release);
  for (auto& slot : inputs_) slot.store(nullptr, std::memory_order_relaxed);
}

bool MixerNode::addInput(AudioNode& node) {
  if (&node == this) return false;
  const std::size_t n = count_.load(std::memory_order_acquire);
  if (n >= kMaxInputs) return false;
  // Filled before the count admits it, so a render that sees the new count also sees the node.
  inputs_[n].store(&node, std::memory_order_relaxed);
  count_.store(n + 1, std::memory_order_release);
  return true;
}

AudioNode* MixerNode::input(std::size_t index) const {
  if (index >= inputCount()) return nullptr;
  return inputs_[index].load(std::memory_order_relaxed);
}

void MixerNode::prepare(const RenderFormat& format) {
  scratch_left_.assign(format.maxFrames, 0.0f);
  scratch_right_.assign(format.maxFrames, 0.0f);
  // The next block then starts from this level instead of ramping from an old one.
  applied_level_ = level();
  for (std::size_t i = 0; i < inputCount(); ++i) {
    if (AudioNode* node = input(i)) node->prepare(format);
  }
}

void MixerNode::render(float* left, float* right, std::uint32_t frames,
                       const BlockTime& time) noexcept {
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  if (frames > scratch_left_.size()) return;  // not prepared for this block size
  const std::size_t n = count_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    AudioNode* node = inputs_[i].load(std::memory_order_relaxed);
    if (!node) continue;
    node->render(scratch_left_.data(), scratch_right_.data(), frames, time);
    for (std::uint32_t f = 0; f < frames; ++f) {
      left[f] += scratch_left_[f];
      right[f] += scratch_right_[f];
    }
  }
  // A level change ramps over one block so that it does not click.
  applied_level_ =
      applyGainRamp(left, right, frames, applied_level_, level_.load(std::memory_order_relaxed));
}

}  // namespace quorel::audio
