#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace quorel {

// The overlays of a window in the order they were added, with what the host
// shows for each (a widget, an id the page knows): the one rule of finding an
// overlay by its tag, for every host. Main thread only.
template <class Shown>
class OverlayStack {
 public:
  struct Entry {
    OverlayView view;
    Shown shown;
  };

  void add(OverlayView view, Shown shown) {
    entries_.push_back(Entry{std::move(view), std::move(shown)});
  }
  // The earliest added that is still there, or null.
  Entry* find(int tag) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [tag](const Entry& e) { return e.view.tag == tag; });
    return it == entries_.end() ? nullptr : &*it;
  }
  // Moves out the overlay that find(tag) gives; false when there is none.
  bool take(int tag, Entry& out) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [tag](const Entry& e) { return e.view.tag == tag; });
    if (it == entries_.end()) return false;
    out = std::move(*it);
    entries_.erase(it);
    return true;
  }
  // Moves out every overlay, as when the page that made them is gone.
  std::vector<Entry> takeAll() { return std::exchange(entries_, {}); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quorel
