#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/core/log_line.h"
#include "platform/core/main_queue.h"

namespace quorel {

// How a failed open is tried again: after `first` seconds, then twice as long
// each time, but never longer apart than `longest`. It never gives up: a disk
// that is full all afternoon may have room in the evening.
struct RetrySchedule {
  double first = 0.5;
  double longest = 30.0;
};

// Runs `attempt` on the queue after each of the schedule's delays until it
// returns true.
void retryOnQueue(MainQueue& queue, RetrySchedule schedule, std::function<bool()> attempt);

// Whether a store's file is open, and what this run keeps in memory until it is.
struct StoreAvailability {
  bool open = false;
  std::size_t keptInMemory = 0;  // entries written while it was not open
  int failedOpens = 0;
  std::string error;  // why the last open failed
};

// Something whose availability can be asked for, from any thread.
class StoreAvailabilitySource {
 public:
  virtual ~StoreAvailabilitySource() = default;
  virtual StoreAvailability availability() const = 0;
};

// Who hears of a store that cannot be opened, and how the open is retried.
struct StoreWatch {
  std::string what;  // the store as the log names it: "local defaults"
  LogLine log;
  // Told once when the first open fails, and once when an open succeeds after
  // that; on the thread that tried.
  std::function<void(const StoreAvailability&)> changed;
  RetrySchedule schedule;
};

// A store whose file may not open at once: a busy or full disk, a network home,
// a sync engine holding the file. Until it opens, what is written is kept here
// and reads are answered from it; the open is tried again on the main queue with
// back-off, never on a caller's path. Once it opens, what was kept is written
// into it over what the file held (a write of this run wins, as it would have),
// and from then on every call goes straight to the store.
//
// `Kept` holds the writes, numbered in the order they were made; it is
// copyable and has
//   void writeInto(Store&, std::uint64_t after) const  — writes its entries
//       numbered after `after`, oldest first;
//   std::uint64_t last() const  — the number of its newest entry, 0 for none;
//   std::size_t size() const.
template <class Store, class Kept>
class KeptUntilOpen final : public StoreAvailabilitySource {
 public:
  // Throws when the store cannot be opened.
  using Open = std::function<std::unique_ptr<Store>()>;

  // Tries the open at once; when it fails, again on `queue` as the watch's
  // schedule says.
  // The retries hold it weakly: they end when it goes.
  static std::shared_ptr<KeptUntilOpen> start(Open open, MainQueue& queue, StoreWatch watch) {
    auto self =
        std::shared_ptr<KeptUntilOpen>(new KeptUntilOpen(std::move(open), std::move(watch)));
    if (!self->attempt()) {
      std::weak_ptr<KeptUntilOpen> weak = self;
      retryOnQueue(queue, self->watch_.schedule, [weak] {
        auto alive = weak.lock();
        return !alive || alive->attempt();
      });
    }
    return self;
  }

  // One last try at exit; what still cannot be written is named in the log.
  ~KeptUntilOpen() override {
    if (store() || attempt()) return;
    if (kept_.size() == 0) return;
    log(watch_.what + " never opened (" + error_ + "): " + std::to_string(kept_.size()) +
        " entries written in this run were not saved");
  }

  KeptUntilOpen(const KeptUntilOpen&) = delete;
  KeptUntilOpen& operator=(const KeptUntilOpen&) = delete;

  // The open store; null until it opens, then the same for good.
  Store* store() const { return store_.load(std::memory_order_acquire); }

  // `onStore(Store&)` once the store is open; before, `onKept(Kept&)` under the
  // lock that the hand-over also takes, so that nothing written is missed.
  template <class OnStore, class OnKept>
  std::invoke_result_t<OnStore, Store&> use(OnStore&& onStore, OnKept&& onKept) {
    if (Store* open = store()) return onStore(*open);
    std::unique_lock lock(mutex_);
    if (Store* open = store()) {
      lock.unlock();
      return onStore(*open);
    }
    return onKept(kept_);
  }

  StoreAvailability availability() const override {
    std::lock_guard lock(mutex_);
    return StoreAvailability{store() != nullptr, kept_.size(), failed_opens_, error_};
  }

  const std::string& what() const { return watch_.what; }
  void log(std::string_view line) const {
    if (watch_.log) watch_.log(line);
  }
  // A read while not open that this run's writes cannot answer: the answer
  // may not be what the file holds, and the log says so.
  void logUnansweredRead(std::string_view key) const {
    log(watch_.what + " not open yet: \"" + std::string(key) +
        "\" is not among this run's writes and reads as missing; it and other keys may exist "
        "on disk");
  }
  void logPartialListing() const {
    log(watch_.what +
        " not open yet: only this run's writes are listed; other keys may exist on "
        "disk");
  }

 private:
  KeptUntilOpen(Open open, StoreWatch watch) : open_(std::move(open)), watch_(std::move(watch)) {}

  // True once the store is open and holds what was kept.
  bool attempt() {
    if (store()) return true;
    std::string error;
    std::size_t saved = 0;
    try {
      std::unique_ptr<Store> opened = open_();
      // The bulk is written without the lock, so that calls go on meanwhile;
      // what they write in that time follows under the lock.
      Kept copy;
      {
        std::lock_guard lock(mutex_);
        copy = kept_;
      }
      copy.writeInto(*opened, 0);
      std::lock_guard lock(mutex_);
      kept_.writeInto(*opened, copy.last());
      saved = kept_.size();
      kept_ = Kept{};
      owned_ = std::move(opened);
      store_.store(owned_.get(), std::memory_order_release);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (store()) {
      if (failed_opens_ > 0) {
        log(watch_.what + " opened after " + std::to_string(failed_opens_) +
            " failed attempts: the " + std::to_string(saved) +
            " entries written meanwhile are saved in it");
        if (watch_.changed) watch_.changed(availability());
      }
      return true;
    }
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = failed_opens_ == 0;
      ++failed_opens_;
      error_ = error;
    }
    if (first) {
      log(watch_.what + " cannot be opened (" + error +
          "): what is written is kept in memory until it opens; trying again");
      if (watch_.changed) watch_.changed(availability());
    }
    return false;
  }

  Open open_;
  StoreWatch watch_;
  mutable std::mutex mutex_;
  Kept kept_;                           // guarded by mutex_
  int failed_opens_ = 0;                // guarded by mutex_; written by the trying thread only
  std::string error_;                   // guarded by mutex_
  std::unique_ptr<Store> owned_;        // set once, under mutex_
  std::atomic<Store*> store_{nullptr};  // owned_, published once it holds what was kept
};

}  // namespace quorel
