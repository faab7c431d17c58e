#pragma once

#include <atomic>
#include <memory>

#include "host/common/services.h"
#include "platform/store/cloud_store.h"

namespace quorel::host {

// The app's cloud store, with its synchronisation requests counted: how the
// self-test sees that becoming active synchronises it.
class CountingCloudStore final : public CloudStore {
 public:
  explicit CountingCloudStore(std::shared_ptr<CloudStore> store) : store_(std::move(store)) {}
  std::optional<std::string> stringForKey(std::string_view key) const override {
    return store_->stringForKey(key);
  }
  void setString(std::string_view key, std::string_view value) override {
    store_->setString(key, value);
  }
  void remove(std::string_view key) override { store_->remove(key); }
  bool synchronize() override {
    synchronized_.fetch_add(1);
    return store_->synchronize();
  }
  std::map<std::string, std::string> dictionaryRepresentation() const override {
    return store_->dictionaryRepresentation();
  }
  int synchronizeCount() const { return synchronized_.load(); }

 private:
  std::shared_ptr<CloudStore> store_;
  std::atomic<int> synchronized_{0};
};

// The last installer: puts the counting store in front of whatever cloud
// store the others installed, and hands it out.
inline ServiceInstaller countingCloudStore(std::shared_ptr<CountingCloudStore>& counted) {
  return [&counted](ServiceContext& context) {
    installNullServices(context.services);  // a store to count, even where none opened
    counted = std::make_shared<CountingCloudStore>(context.services.cloudStore);
    context.services.cloudStore = counted;
  };
}

}  // namespace quorel::host
