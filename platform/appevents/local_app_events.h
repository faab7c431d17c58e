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
// A store that opens only later is read for its saved settings then.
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
  // Takes the store's saved settings once it has opened, if it had not at start.
  void readSettingsOnceOpen() const;

  mutable std::mutex mutex_;
  std::unique_ptr<AppEventsStore> store_;
  mutable AppEventsConfiguration settings_;
  mutable bool settings_read_ = false;  // from a store that was open
  WallTime now_;
};

}  // namespace quorel
