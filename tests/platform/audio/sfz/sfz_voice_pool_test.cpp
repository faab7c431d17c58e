// The voice pool answers what a scan of every slot would, after any sequence
// of starts, releases, steals and ends.
#include "platform/audio/instruments/sfz/sfz_voice_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace quorel::testing {
namespace {

using audio::sfz::VoicePool;

// The same questions, answered by looking at every slot.
struct Scan {
  // A Stolen slot stays in use until end() frees it, but it no longer counts as a voice; Sounding
  // and Released ones do.
  enum State { Free, Sounding, Released, Stolen };
  struct Slot {
    State state = Free;
    int channel = 0, note = 0;
    // Both come from rising counters, so the smaller number is the earlier event, and neither two
    // started voices nor two stolen ones can tie.
    std::uint64_t age = 0, stolenAt = 0;
  };
  std::vector<Slot> slots;

  std::uint32_t oldest(bool releasedOnly) const {
    std::uint32_t best = VoicePool::kNone;
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      const Slot& s = slots[i];
      if (s.state == Free || s.state == Stolen || (releasedOnly && s.state != Released)) continue;
      if (best == VoicePool::kNone || s.age < slots[best].age) best = i;
    }
    return best;
  }
  std::uint32_t longestStolen() const {
    std::uint32_t best = VoicePool::kNone;
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (slots[i].state != Stolen) continue;
      if (best == VoicePool::kNone || slots[i].stolenAt < slots[best].stolenAt) best = i;
    }
    return best;
  }
  std::set<std::uint32_t> where(auto keep) const {
    std::set<std::uint32_t> out;
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (keep(slots[i])) out.insert(i);
    }
    return out;
  }
};

TEST(SfzVoicePool, AnswersAsAScanOfEverySlotWould) {
  constexpr std::uint32_t kSlots = 64;
  VoicePool pool(kSlots);
  Scan scan{std::vector<Scan::Slot>(kSlots)};
  // A fixed seed repeats the same sequence on every run, so the step printed by a failure can be
  // reached again.
  std::mt19937 random(7);
  std::uint64_t age = 0, steals = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::set<std::uint32_t> used =
        scan.where([](const Scan::Slot& s) { return s.state != Scan::Free; });
    const int op = static_cast<int>(random() % 4);
    // The other three operations need a slot in use, so an empty pool forces a start.
    if (op == 0 || used.empty()) {
      // Few keys, so that keys hold several voices at once.
      const int channel = static_cast<int>(random() % 2),
                note = 60 + static_cast<int>(random() % 4);
      const bool released = random() % 5 == 0;
      const std::uint32_t slot = pool.start(channel, note, ++age, released);
      // A full pool must refuse. Starts skip the comparisons below, so their effect is checked at
      // the next release, steal or end.
      if (used.size() == kSlots) {
        ASSERT_EQ(slot, VoicePool::kNone);
        continue;
      }
      ASSERT_NE(slot, VoicePool::kNone);
      ASSERT_EQ(scan.slots[slot].state, Scan::Free);
      scan.slots[slot] = {released ? Scan::Released : Scan::Sounding, channel, note, age, 0};
      continue;
    }
    auto it = used.begin();
    std::advance(it, static_cast<long>(random() % used.size()));
    const std::uint32_t slot = *it;
    Scan::Slot& s = scan.slots[slot];
    if (op == 1) {
      pool.release(slot);
      // Releasing a voice already released or stolen must leave it as it was.
      if (s.state == Scan::Sounding) s.state = Scan::Released;
    } else if (op == 2) {
      pool.steal(slot);
      // A second steal must not move the voice to the back of the line: it keeps the stolenAt of
      // its first one.
      if (s.state == Scan::Sounding || s.state == Scan::Released) {
        s.state = Scan::Stolen;
        s.stolenAt = ++steals;
      }
    } else {
      pool.end(slot);
      // Ending frees the slot whether it was sounding, released or stolen.
      s = {};
    }

    ASSERT_EQ(pool.oldestCounted(), scan.oldest(false)) << step;
    ASSERT_EQ(pool.oldestReleased(), scan.oldest(true)) << step;
    ASSERT_EQ(pool.longestStolen(), scan.longestStolen()) << step;
    ASSERT_EQ(pool.countedVoices(), scan.where([](const Scan::Slot& v) {
                                          return v.state == Scan::Sounding ||
                                                 v.state == Scan::Released;
                                        })
                                        .size());
    const std::vector<std::uint32_t>& inUse = pool.used();
    // Compared as sets, because the order of used() is not part of what is tested.
    ASSERT_EQ(std::set<std::uint32_t>(inUse.begin(), inUse.end()),
              scan.where([](const Scan::Slot& v) { return v.state != Scan::Free; }));
    ASSERT_EQ(pool.hasFreeSlot(), inUse.size() < kSlots);
    for (int channel = 0; channel < 2; ++channel) {
      for (int note = 60; note < 64; ++note) {
        std::set<std::uint32_t> onKey;
        // Stolen voices stay on their key's list until they end, so the walk is held against every
        // slot that is not Free.
        for (auto k = pool.firstOnKey(channel, note); k != VoicePool::kNone;
             k = pool.nextOnKey(k)) {
          // The failed insert stops the test at the first repeated slot; without it a list that
          // ran in a circle would keep the walk going for good.
          ASSERT_TRUE(onKey.insert(k).second) << "a key's list never loops";
        }
        ASSERT_EQ(onKey, scan.where([&](const Scan::Slot& v) {
          return v.state != Scan::Free && v.channel == channel && v.note == note;
        }));
      }
    }
  }
}

}  // namespace
}  // namespace quorel::testing
