#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/graph/lock_free_queue.h"
#include "platform/midi/midi_manager.h"

namespace quorel::midi {

// Carries the messages of a virtual destination from the thread that hears
// them (a real-time process callback, or a library's reader thread) to the
// input handler, on a thread of its own: the hearing side never waits, and
// the handler may lock, allocate and log.
//
// Bounded: at most kCapacity messages wait; more are dropped and counted
// until the handler has caught up. Only channel messages get in (sysex and
// system messages are dropped where they are heard).
class InputPump {
 public:
  static constexpr std::size_t kCapacity = 1024;

  InputPump();
  ~InputPump();
  InputPump(const InputPump&) = delete;
  InputPump& operator=(const InputPump&) = delete;

  // The hearing side, real-time safe: takes a raw message as it arrived and
  // keeps it when it is a whole channel message. Call wake() after a run of
  // hear() calls.
  void hear(const std::uint8_t* bytes, std::size_t size) noexcept;
  void wake() noexcept;

  // Null drops what arrives. Once it returns, the old handler is not running.
  void setHandler(MidiManager::InputHandler handler);

  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run();

  audio::LockFreeQueue<ShortMessage, kCapacity> queue_;
  std::atomic<std::uint64_t> dropped_{0};
  sem_t wake_{};
  std::atomic<bool> stopping_{false};
  std::mutex handler_mutex_;
  MidiManager::InputHandler handler_;
  std::vector<ShortMessage> batch_;  // the pump thread's only
  std::thread thread_;
};

}  // namespace quorel::midi
