#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/delegate/app_delegate.h"
#include "host/common/services.h"
#include "host/desktop/desktop_window.h"

namespace quorel::host {

// The desktop app checking itself from the inside, in a real window (under
// Xvfb in the tests): the page's calls through the real channel, an event and
// its removal, the runtime's file service, a drag overlay and the web view's
// settings, the window's focus and visibility reaching the delegate, a
// screenshot, and optionally the round trip of many small calls. Prints one
// JSON object and quits; the exit status says whether every check held.
class SelfTest {
 public:
  // The app's cloud store, with its synchronisation requests counted.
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

  // The last installer of a self-testing instance: puts the counting store in
  // front of whatever cloud store the others installed, and hands it out.
  static ServiceInstaller countingCloudStore(std::shared_ptr<CountingCloudStore>& counted);

  struct Settings {
    std::filesystem::path screenshot;  // empty: none
    int benchCalls = 0;                // 0: no round-trip measurement
  };

  SelfTest(DesktopWindow& window, AppDelegate& delegate, const CountingCloudStore& cloud,
           MainQueue& mainQueue, Settings settings);

  // Starts once the page has loaded. `finished` gets the exit status.
  void start(std::function<void(int)> finished);
  // Every lifecycle callback the delegate received, in order.
  void traced(std::string_view callback) { lifecycle_.emplace_back(callback); }

 private:
  using Step = std::function<void(std::function<void()> next)>;
  void runScript(const std::string& body, std::function<void(std::string)> done);
  void runSteps(std::size_t index);
  // Reloads the page and runs `loaded` once the new one has loaded.
  void reloadPage(std::function<void()> loaded);
  void check(const std::string& name, bool ok, const bridge::Json& detail = {});
  void finish();

  DesktopWindow& window_;
  AppDelegate& delegate_;
  const CountingCloudStore& cloud_;
  MainQueue& main_queue_;
  Settings settings_;
  std::vector<Step> steps_;
  std::vector<std::string> lifecycle_;
  bridge::Json report_ = bridge::Json::object();
  bool ok_ = true;
  std::function<void(int)> finished_;
};

}  // namespace quorel::host
