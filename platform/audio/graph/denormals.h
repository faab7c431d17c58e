#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace quorel::audio {

// Flushes denormal floats to zero for as long as it lives: release tails and
// filter states that decay towards zero would otherwise slow the render thread
// down by orders of magnitude. Restores the thread's previous mode.
class DenormalsFlushedToZero {
 public:
#if defined(__SSE__) || defined(__x86_64__)
  DenormalsFlushedToZero() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | 0x8040u);
  }  // FTZ | DAZ
  ~DenormalsFlushedToZero() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#elif defined(__aarch64__)
  DenormalsFlushedToZero() {
    asm volatile("mrs %0, fpcr" : "=r"(saved_));
    const unsigned long long flushed = saved_ | (1ull << 24);  // FZ
    asm volatile("msr fpcr, %0" : : "r"(flushed));
  }
  ~DenormalsFlushedToZero() {
    asm volatile("msr fpcr, %0" : : "r"(saved_));
  }

 private:
  unsigned long long saved_;
#else
  DenormalsFlushedToZero() = default;
#endif
  DenormalsFlushedToZero(const DenormalsFlushedToZero&) = delete;
  DenormalsFlushedToZero& operator=(const DenormalsFlushedToZero&) = delete;
};

}  // namespace quorel::audio
