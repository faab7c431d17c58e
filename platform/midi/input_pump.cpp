/*
 * Passes MIDI messages to a handler through a lock-free queue and a semaphore. hear() queues a
 * message or, once the queue has overflowed, sets a bit for a note-off, and wake() posts the
 * semaphore. run(), on the thread the constructor starts, gathers queued messages, and the kept
 * bits once the queue is empty, into batch_ for the handler.
 */
#include "platform/midi/input_pump.h"

#include <bit>
#include <cerrno>

namespace quorel::midi {

InputPump::InputPump() {
  sem_init(&wake_, 0, 0);
  // Room for a full batch plus one note-off for each of the 2048 channel and note pairs, so batch_
  // does not reallocate.
  batch_.reserve(kCapacity + 16 * 128);
  thread_ = std::thread([this] { run(); });
}

InputPump::~InputPump() {
  // Set before the post, so the woken thread sees it and returns; messages still queued are not
  // delivered.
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
  const std::uint8_t type = message.bytes[0] & 0xF0;
  const bool noteOff = type == 0x80 || (type == 0x90 && message.bytes[2] == 0);
  if (!overflowing_.load(std::memory_order_acquire)) {
    if (queue_.push(message)) return;
    overflowing_.store(true, std::memory_order_release);
  }
  if (noteOff) {
    keepNoteOff(message.bytes[0], message.bytes[1]);
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

void InputPump::keepNoteOff(std::uint8_t status, std::uint8_t note) noexcept {
  // Status 0x81 with note 60 gives 1 * 128 + 60 = 188, which is word 2, bit 60. Repeats of one
  // note share the bit and come out as a single note-off.
  const std::size_t key = static_cast<std::size_t>(status & 0x0F) * 128 + note;
  kept_note_offs_[key / 64].fetch_or(std::uint64_t{1} << (key % 64), std::memory_order_acq_rel);
}

void InputPump::takeKeptNoteOffs() {
  for (std::size_t word = 0; word < kNoteWords; ++word) {
    std::uint64_t bits = kept_note_offs_[word].exchange(0, std::memory_order_acq_rel);
    while (bits != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      const std::size_t key = word * 64 + bit;
      ShortMessage off;
      off.bytes = {static_cast<std::uint8_t>(0x80 | (key / 128)),
                   static_cast<std::uint8_t>(key % 128), 64};
      off.size = 3;
      batch_.push_back(off);
    }
  }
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
    bool emptied = false;
    while (batch_.size() < kCapacity) {
      auto message = queue_.pop();
      if (!message) {
        emptied = true;
        break;
      }
      batch_.push_back(*message);
    }
    if (emptied) {
      // Everything heard before the kept note-offs has been taken: they come
      // next, and the queue takes messages again.
      overflowing_.store(false, std::memory_order_release);
      takeKeptNoteOffs();
    } else {
      // The batch filled up before a pop found the queue empty, so another round is posted for the
      // rest.
      wake();
    }
    if (batch_.empty()) continue;
    // Held while the handler runs, which makes setHandler() wait for it; a handler must therefore
    // not call setHandler() itself.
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
