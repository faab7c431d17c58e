/*
 * Keeps each slot either on the free stack or in the used list, and threads a slot in use through
 * its key's chain and either the counted or the stolen list, with released voices also in a heap
 * by age. The links and positions live in the slot itself, so an entry is unlinked without a
 * search, and only the heap takes a number of swaps that grows with the logarithm of its size. A
 * voice may go from sounding to released to stolen, or skip steps, and end() takes it back from
 * any of these.
 */
#include "platform/audio/instruments/sfz/sfz_voice_pool.h"

#include <algorithm>
#include <utility>

namespace quorel::audio::sfz {

VoicePool::VoicePool(std::uint32_t slots) : slots_(slots), keys_(16 * 128, kNone) {
  // No slot is ever twice in one of these, so the reserved room suffices and later calls do not
  // allocate.
  free_.reserve(slots);
  used_.reserve(slots);
  heap_.reserve(slots);
  clear();
}

void VoicePool::clear() {
  for (Slot& s : slots_) s = Slot{};
  free_.clear();
  // Handed out from the back: slot 0 first.
  for (std::uint32_t i = static_cast<std::uint32_t>(slots_.size()); i-- > 0;) free_.push_back(i);
  used_.clear();
  heap_.clear();
  std::fill(keys_.begin(), keys_.end(), kNone);
  counted_head_ = counted_tail_ = stolen_head_ = stolen_tail_ = kNone;
  counted_ = 0;
}

std::uint32_t VoicePool::start(int channel, int note, std::uint64_t age, bool released) {
  if (free_.empty()) return kNone;
  const std::uint32_t slot = free_.back();
  free_.pop_back();
  Slot& s = slots_[slot];
  s.state = State::Sounding;
  s.key = key(channel, note);
  s.age = age;
  s.usedAt = static_cast<std::uint32_t>(used_.size());
  used_.push_back(slot);
  s.keyPrev = kNone;
  s.keyNext = keys_[s.key];
  if (s.keyNext != kNone) slots_[s.keyNext].keyPrev = slot;
  keys_[s.key] = slot;
  append(counted_head_, counted_tail_, slot);
  ++counted_;
  // Comes last because release() acts only on a sounding slot and the heap compares ages.
  if (released) release(slot);
  return slot;
}

void VoicePool::release(std::uint32_t slot) {
  Slot& s = slots_[slot];
  // A second release would put the slot in the heap twice, and a stolen one must stay out of it.
  if (s.state != State::Sounding) return;
  s.state = State::Released;
  heapPush(slot);
}

void VoicePool::steal(std::uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.state != State::Sounding && s.state != State::Released) return;
  if (s.state == State::Released) heapRemove(slot);
  unlink(counted_head_, counted_tail_, slot);
  --counted_;
  s.state = State::Stolen;
  append(stolen_head_, stolen_tail_, slot);
}

void VoicePool::end(std::uint32_t slot) {
  Slot& s = slots_[slot];
  switch (s.state) {
    case State::Free:
      return;
    case State::Released:
      heapRemove(slot);
      [[fallthrough]];
    case State::Sounding:
      unlink(counted_head_, counted_tail_, slot);
      --counted_;
      break;
    case State::Stolen:
      unlink(stolen_head_, stolen_tail_, slot);
      break;
  }
  unlinkKey(slot);
  // The last entry fills the gap: with 4, 7, 9 in use, ending 4 leaves 9, 7 and sets slot 9's
  // usedAt to 0.
  const std::uint32_t last = used_.back();
  used_[s.usedAt] = last;
  slots_[last].usedAt = s.usedAt;
  used_.pop_back();
  // Only now, since the steps above still read the slot's key, links and positions.
  s = Slot{};
  free_.push_back(slot);
}

void VoicePool::unlinkKey(std::uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.keyPrev != kNone) {
    slots_[s.keyPrev].keyNext = s.keyNext;
  } else {
    keys_[s.key] = s.keyNext;
  }
  if (s.keyNext != kNone) slots_[s.keyNext].keyPrev = s.keyPrev;
}

void VoicePool::append(std::uint32_t& head, std::uint32_t& tail, std::uint32_t slot) {
  Slot& s = slots_[slot];
  s.prev = tail;
  s.next = kNone;
  if (tail != kNone) {
    slots_[tail].next = slot;
  } else {
    head = slot;
  }
  tail = slot;
}

void VoicePool::unlink(std::uint32_t& head, std::uint32_t& tail, std::uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.prev != kNone) {
    slots_[s.prev].next = s.next;
  } else {
    head = s.next;
  }
  if (s.next != kNone) {
    slots_[s.next].prev = s.prev;
  } else {
    tail = s.prev;
  }
  s.prev = s.next = kNone;
}

void VoicePool::heapPush(std::uint32_t slot) {
  slots_[slot].heapAt = static_cast<std::uint32_t>(heap_.size());
  heap_.push_back(slot);
  heapUp(slots_[slot].heapAt);
}

void VoicePool::heapRemove(std::uint32_t slot) {
  const std::uint32_t at = slots_[slot].heapAt;
  const std::uint32_t last = static_cast<std::uint32_t>(heap_.size()) - 1;
  if (at != last) heapSwap(at, last);
  heap_.pop_back();
  slots_[slot].heapAt = kNone;
  // The entry moved here may come from another branch, so it can be older than its new parent or
  // younger than a child; at most one of the two calls moves it.
  if (at < heap_.size()) {
    heapUp(at);
    heapDown(at);
  }
}

void VoicePool::heapSwap(std::uint32_t a, std::uint32_t b) {
  std::swap(heap_[a], heap_[b]);
  slots_[heap_[a]].heapAt = a;
  slots_[heap_[b]].heapAt = b;
}

void VoicePool::heapUp(std::uint32_t at) {
  while (at > 0) {
    const std::uint32_t parent = (at - 1) / 2;
    if (!older(heap_[at], heap_[parent])) return;
    heapSwap(at, parent);
    at = parent;
  }
}

void VoicePool::heapDown(std::uint32_t at) {
  const auto size = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    std::uint32_t oldest = at;
    for (std::uint32_t child : {2 * at + 1, 2 * at + 2}) {
      // Comparing with the oldest so far picks the older child, which may then stand above its
      // sibling.
      if (child < size && older(heap_[child], heap_[oldest])) oldest = child;
    }
    if (oldest == at) return;
    heapSwap(at, oldest);
    at = oldest;
  }
}

}  // namespace quorel::audio::sfz
