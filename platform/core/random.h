#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace quorel {

// Where the app's randomness comes from (humanised velocities). Tests fix it so
// that a rendered chord is the same on every run. Callable from any thread.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniformly distributed byte.
  virtual std::uint8_t nextByte() = 0;
};

// The kernel's random source (getrandom), as unpredictable as the system gives.
class SystemRandom final : public RandomSource {
 public:
  std::uint8_t nextByte() override;
};

// The same sequence for the same seed: tests and the offline renderer.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint32_t seed = 1) : engine_(seed) {}
  std::uint8_t nextByte() override {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint8_t>(engine_() & 0xFF);
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
};

}  // namespace quorel
