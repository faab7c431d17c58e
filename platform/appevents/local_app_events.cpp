/*
 * Stamps app events with the time and the settings in force and passes them to a store, which
 * gives them their order. One mutex covers the settings, the store and the clock call, so each
 * public method is a whole step. Every method that uses the settings first picks up the saved ones
 * if the store has opened since.
 */
#include "platform/appevents/local_app_events.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorel {

std::string utcNowText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is the part within the second: 1700000000123 ms gives 123, printed as .123.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

// A null store is replaced by the memory one, so the later initialisers and methods can use store_
// unchecked. It must stay declared before settings_, whose initialiser reads from it.
LocalAppEvents::LocalAppEvents(std::unique_ptr<AppEventsStore> store,
                               AppEventsConfiguration configuration, WallTime now)
    : store_(store ? std::move(store) : makeMemoryAppEventsStore()),
      settings_(store_->loadSettings().value_or(configuration)),
      settings_read_(store_->isOpen()),
      now_(std::move(now)) {}

// Call with mutex_ held. It is const because the getters need it, hence the mutable members it
// writes.
void LocalAppEvents::readSettingsOnceOpen() const {
  if (settings_read_ || !store_->isOpen()) return;
  settings_read_ = true;
  // What this run saved meanwhile went into the store before it counted as
  // open, so the saved settings are this run's when it set any.
  if (auto saved = store_->loadSettings()) settings_ = *saved;
}

bool LocalAppEvents::isAdvertiserIDCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  readSettingsOnceOpen();
  return settings_.advertiserIDCollectionEnabled;
}

void LocalAppEvents::setAdvertiserIDCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  // Both settings are saved as a pair, so the saved pair must be read before one is changed;
  // otherwise the save would overwrite the other with its starting value.
  readSettingsOnceOpen();
  settings_.advertiserIDCollectionEnabled = enabled;
  store_->saveSettings(settings_);
}

bool LocalAppEvents::isAutoLogAppEventsEnabled() const {
  std::lock_guard lock(mutex_);
  readSettingsOnceOpen();
  return settings_.autoLogAppEventsEnabled;
}

void LocalAppEvents::setAutoLogAppEventsEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  readSettingsOnceOpen();
  settings_.autoLogAppEventsEnabled = enabled;
  store_->saveSettings(settings_);
}

void LocalAppEvents::activateApp() {
  record("activateApp", {});
}

void LocalAppEvents::applicationDidFinishLaunching(const std::optional<LaunchOptions>& options) {
  record("launch", options.value_or(LaunchOptions{}));
}

std::vector<AppEvent> LocalAppEvents::outbox() const {
  std::lock_guard lock(mutex_);
  return store_->events();
}

void LocalAppEvents::record(std::string name, LaunchOptions options) {
  std::lock_guard lock(mutex_);
  readSettingsOnceOpen();
  AppEvent event;
  event.name = std::move(name);
  // Taken under the lock so that events are stamped in the order they are appended. The clock
  // function must not call back into this object, since the mutex is not recursive.
  event.time = now_();
  event.advertiserIDCollectionEnabled = settings_.advertiserIDCollectionEnabled;
  event.autoLogAppEventsEnabled = settings_.autoLogAppEventsEnabled;
  event.launchOptions = std::move(options);
  store_->append(event);
}

}  // namespace quorel
