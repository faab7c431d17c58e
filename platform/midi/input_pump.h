#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/lock_free_queue.h"
#include "platform/midi/midi_manager.h"

namespace quorel::midi {

// Carries the messages of a virtual destination from the thread that hears
// them (a real-time process callback, or a library's reader thread) to the
// input handler, on a thread of its own: the hearing side never waits, and
// the handler may lock, allocate and log.
//
// Bounded: at most kCapacity messages wait. Once the queue is full, what
// arrives is dropped and counted until the handler has taken all that waits,
// except note-offs: each is marked in a fixed set of notes and handed over,
// as a note-off of release velocity 64, after what waited before it, so that
// no note heard to start is left without its end. Only channel messages get
// in (sysex and system messages are dropped where they are heard).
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
  static constexpr std::size_t kNoteWords = 16 * 128 / 64;

  void run();
  void keepNoteOff(std::uint8_t status, std::uint8_t note) noexcept;
  // The pump thread: appends the note-offs kept since the last call.
  void takeKeptNoteOffs();

  LockFreeQueue<ShortMessage, kCapacity> queue_;
  std::atomic<std::uint64_t> dropped_{0};
  // Set when a message found the queue full; cleared by the pump once it has
  // emptied the queue. While set, nothing joins the queue, so nothing heard
  // later overtakes a kept note-off.
  std::atomic<bool> overflowing_{false};
  // One bit a note: channel * 128 + note.
  std::array<std::atomic<std::uint64_t>, kNoteWords> kept_note_offs_{};
  sem_t wake_{};
  std::atomic<bool> stopping_{false};
  std::mutex handler_mutex_;
  MidiManager::InputHandler handler_;
  std::vector<ShortMessage> batch_;  // the pump thread's only
  std::thread thread_;
};

}  // namespace quorel::midi
