#include "platform/midi/input_pump.h"

#include <cerrno>

namespace quorel::midi {

InputPump::InputPump() {
  sem_init(&wake_, 0, 0);
  batch_.reserve(kCapacity);
  thread_ = std::thread([this] { run(); });
}

InputPump::~InputPump() {
  stopping_.store(true, std::memory_order_release);
  sem_post(&wake_);
  thread_.join();
  sem_destroy(&wake_);
}

void InputPump::hear(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (size == 0 || static_cast<int>(size) != channelMessageSize(bytes[0])) return;
  ShortMessage message;
  message.size = static_cast<std::uint8_t>(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0 && bytes[i] > 0x7F) return;  // a status byte where data belongs
    message.bytes[i] = bytes[i];
  }
  if (!queue_.push(message)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void InputPump::wake() noexcept {
  // One pending wake-up is enough: the pump drains everything each time.
  int value = 0;
  if (sem_getvalue(&wake_, &value) == 0 && value > 0) return;
  sem_post(&wake_);
}

void InputPump::setHandler(MidiManager::InputHandler handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(handler);
}

void InputPump::run() {
  for (;;) {
    while (sem_wait(&wake_) != 0 && errno == EINTR) {
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    batch_.clear();
    while (batch_.size() < kCapacity) {
      auto message = queue_.pop();
      if (!message) break;
      batch_.push_back(*message);
    }
    if (queue_.sizeApprox() > 0) wake();
    if (batch_.empty()) continue;
    std::lock_guard lock(handler_mutex_);
    if (!handler_) continue;
    try {
      handler_(batch_);
    } catch (...) {
      // What a keyboard plays must not end the process; the handler reports
      // its own failures.
    }
  }
}

}  // namespace quorel::midi
