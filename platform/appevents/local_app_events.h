#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appevents/app_events.h"
#include "platform/appevents/app_events_store.h"

namespace quorel {

// The time an event is stamped with: UTC, ISO 8601 to the millisecond.
using WallTime = std::function<std::string()>;
std::string utcNowText();

// App events kept on this machine only: the settings start from the
// configuration unless the store has saved ones, every change of a setting is
// saved, and every event goes to the store's outbox with the settings in force.
class LocalAppEvents final : public AppEvents {
 public:
  LocalAppEvents(std::unique_ptr<AppEventsStore> store, AppEventsConfiguration configuration = {},
                 WallTime now = utcNowText);

  bool isAdvertiserIDCollectionEnabled() const override;
  void setAdvertiserIDCollectionEnabled(bool enabled) override;
  bool isAutoLogAppEventsEnabled() const override;
  void setAutoLogAppEventsEnabled(bool enabled) override;
  void activateApp() override;
  void applicationDidFinishLaunching(const std::optional<LaunchOptions>& options) override;
  std::vector<AppEvent> outbox() const override;

 private:
  void record(std::string name, LaunchOptions options);

  mutable std::mutex mutex_;
  std::unique_ptr<AppEventsStore> store_;
  AppEventsConfiguration settings_;
  WallTime now_;
};

}  // namespace quorel
