#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "platform/audio/audio_config.h"

namespace quorel::audio {

// How an instrument's loaded content (a program: samples and their mapping)
// reaches the render thread, and how the program it replaces gets back to be
// freed: the render thread never allocates or frees one.
//
// A loader publishes the new program; the render thread takes it at the start
// of a block, keeps the old one for as long as its voices fade, then retires it
// into one of a few slots; any non-render thread frees what waits there with
// collect(). A program published and never taken is freed at once by the next
// publish.
//
// publish() and collect(): any non-render thread, several at once. has*(),
// take() and retire(): the render thread only.
template <class Program>
class ProgramHandover {
 public:
  ProgramHandover() = default;
  ~ProgramHandover() {
    delete incoming_.load(std::memory_order_acquire);
    collect();
  }
  ProgramHandover(const ProgramHandover&) = delete;
  ProgramHandover& operator=(const ProgramHandover&) = delete;

  void publish(std::unique_ptr<Program> program) {
    collect();
    delete incoming_.exchange(program.release(), std::memory_order_acq_rel);
  }

  // Frees the programs the render thread has retired.
  void collect() {
    for (auto& slot : retired_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
  }

  bool hasIncoming() const noexcept { return incoming_.load(std::memory_order_acquire); }
  // The newest program published since the last take, or null. The render
  // thread owns it from here until it retires it.
  Program* take() noexcept { return incoming_.exchange(nullptr, std::memory_order_acq_rel); }

  bool canRetire() const noexcept {
    for (const auto& slot : retired_) {
      if (!slot.load(std::memory_order_acquire)) return true;
    }
    return false;
  }
  // Hands a program back to be freed; false (and nothing done) while every slot
  // still waits for a collect(). Null is always accepted.
  bool retire(Program* program) noexcept {
    if (!program) return true;
    for (auto& slot : retired_) {
      // Only this thread fills slots; others only empty them.
      if (!slot.load(std::memory_order_acquire)) {
        slot.store(program, std::memory_order_release);
        return true;
      }
    }
    return false;
  }

 private:
  std::atomic<Program*> incoming_{nullptr};
  std::array<std::atomic<Program*>, kRetiredProgramSlots> retired_{};
};

}  // namespace quorel::audio
