#pragma once

#include <cstdint>
#include <vector>

namespace quorel::audio::sfz {

// Which voice slots are free, sounding, let go or being stolen, kept so that
// every question the sampler asks while starting and stopping notes is
// answered without looking at every slot: a free slot, the voices of one key,
// the oldest voice, the oldest released voice, the longest-fading stolen one.
// A burst of thousands of note-ons then costs thousands of small steps, not
// thousands of scans.
//
// Slots are numbered 0..size-1; the caller keeps the voices themselves in an
// array of its own. Render thread only.
class VoicePool {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit VoicePool(std::uint32_t slots);

  // Every slot free.
  void clear();

  bool hasFreeSlot() const { return !free_.empty(); }
  // Takes a free slot for a voice on (channel, note); kNone when none is free.
  // `age` grows with every start. A voice that cannot be let go (one-shot)
  // starts released.
  std::uint32_t start(int channel, int note, std::uint64_t age, bool released);
  // A sounding voice is let go; it still counts until stolen or ended.
  void release(std::uint32_t slot);
  // A voice is fading out to make room: it no longer counts.
  void steal(std::uint32_t slot);
  // The voice has ended (or is cut): the slot is free again.
  void end(std::uint32_t slot);

  // Slots in use (sounding, released or being stolen), in no particular order.
  // Ending a voice moves the last entry into its place.
  const std::vector<std::uint32_t>& used() const { return used_; }
  // Voices that count against the limit: sounding or released, not stolen.
  std::uint32_t countedVoices() const { return counted_; }
  std::uint32_t oldestCounted() const { return counted_head_; }
  std::uint32_t oldestReleased() const { return heap_.empty() ? kNone : heap_.front(); }
  std::uint32_t longestStolen() const { return stolen_head_; }
  bool isStolen(std::uint32_t slot) const { return slots_[slot].state == State::Stolen; }
  bool isReleased(std::uint32_t slot) const { return slots_[slot].state == State::Released; }

  // The voices of one channel and key (any state), newest first: next() walks on.
  std::uint32_t firstOnKey(int channel, int note) const { return keys_[key(channel, note)]; }
  std::uint32_t nextOnKey(std::uint32_t slot) const { return slots_[slot].keyNext; }

 private:
  enum class State : std::uint8_t { Free, Sounding, Released, Stolen };
  struct Slot {
    State state = State::Free;
    std::uint16_t key = 0;
    std::uint64_t age = 0;
    std::uint32_t usedAt = kNone;
    std::uint32_t keyPrev = kNone, keyNext = kNone;
    std::uint32_t prev = kNone, next = kNone;  // in the counted or the stolen list
    std::uint32_t heapAt = kNone;
  };
  static std::uint16_t key(int channel, int note) {
    return static_cast<std::uint16_t>((channel & 15) * 128 + (note & 127));
  }

  void unlinkKey(std::uint32_t slot);
  void append(std::uint32_t& head, std::uint32_t& tail, std::uint32_t slot);
  void unlink(std::uint32_t& head, std::uint32_t& tail, std::uint32_t slot);
  void heapPush(std::uint32_t slot);
  void heapRemove(std::uint32_t slot);
  void heapSwap(std::uint32_t a, std::uint32_t b);
  void heapUp(std::uint32_t at);
  void heapDown(std::uint32_t at);
  bool older(std::uint32_t a, std::uint32_t b) const { return slots_[a].age < slots_[b].age; }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> used_;
  std::vector<std::uint32_t> keys_;  // 16 channels x 128 keys: the newest voice on each
  std::vector<std::uint32_t> heap_;  // released voices, the oldest on top
  // Counted voices in start order; stolen voices in the order they were stolen.
  std::uint32_t counted_head_ = kNone, counted_tail_ = kNone;
  std::uint32_t stolen_head_ = kNone, stolen_tail_ = kNone;
  std::uint32_t counted_ = 0;
};

}  // namespace quorel::audio::sfz
