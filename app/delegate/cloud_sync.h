#pragma once

#include <atomic>

namespace quorel {

// The part of the cloud key-value store the application delegate needs: a
// request to bring the local copy in step with the cloud. Stands in until the
// full store arrives in platform/store.
class CloudSynchronizer {
 public:
  virtual ~CloudSynchronizer() = default;
  // True when the request was taken; the delegate ignores the answer.
  virtual bool synchronize() = 0;
};

// Keeps nothing but counts the requests: hosts without a cloud store, tests.
class InMemoryCloudSynchronizer final : public CloudSynchronizer {
 public:
  bool synchronize() override {
    synchronized_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  int synchronizeCount() const { return synchronized_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> synchronized_{0};
};

}  // namespace quorel
