#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/delegate/app_delegate.h"
#include "counting_cloud_store.h"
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
