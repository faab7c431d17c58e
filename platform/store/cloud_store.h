#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The user's key-value store that follows them from device to device: text
// values under text keys. Changes made elsewhere arrive as the notification
// below, posted with this store as sender; never for this device's own writes.
//
// Threads: every method is safe from any thread (the bridge call thread, the
// main queue, the delegate's hooks). The notification is posted on the
// store's watcher thread, or, for a store that does not watch, on the thread
// that called synchronize(): an observer hands to its own queue whatever it
// does that is not safe there, and never blocks the watcher for long.
class CloudStore {
 public:
  // The notification and its user-info keys, named as the platform names them.
  static constexpr const char* kDidChangeExternally =
      "NSUbiquitousKeyValueStoreDidChangeExternallyNotification";
  static constexpr const char* kChangeReasonKey = "NSUbiquitousKeyValueStoreChangeReasonKey";
  static constexpr const char* kChangedKeysKey = "NSUbiquitousKeyValueStoreChangedKeysKey";

  enum ChangeReason : int {
    kServerChange = 0,
    kInitialSyncChange = 1,
    kQuotaViolationChange = 2,
    kAccountChange = 3,
  };

  // The limits of a per-user store.
  static constexpr std::size_t kMaxKeys = 1024;
  static constexpr std::size_t kMaxTotalBytes = 1024 * 1024;  // keys and values, UTF-8
  static constexpr std::size_t kMaxKeyBytes = 64;

  virtual ~CloudStore() = default;

  virtual std::optional<std::string> stringForKey(std::string_view key) const = 0;
  // A write that would break a limit (a key longer than kMaxKeyBytes too) does
  // not store its value and is followed by the notification with the
  // quota-violation reason and that key. The value it was to replace is
  // withdrawn, so that no reader takes it for the current one.
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
  // Asks the store to exchange changes with the other devices; does not wait for
  // the exchange. True when the request was taken.
  virtual bool synchronize() = 0;
  virtual std::map<std::string, std::string> dictionaryRepresentation() const = 0;
};

// Kept in memory and never shared: a host without a place for the hub. No other
// device ever changes it, so it never posts.
class MemoryCloudStore final : public CloudStore {
 public:
  std::optional<std::string> stringForKey(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  bool synchronize() override { return true; }
  std::map<std::string, std::string> dictionaryRepresentation() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quorel
