#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorel {

// A typed value of the local defaults. New kinds go at the end: the index is
// what a stored row records.
using DefaultsValue = std::variant<std::string, bool, std::int64_t, double>;

// The device's own settings: typed values under text keys that persist across
// launches. Every write is durable by the time the call that made it returns,
// once the store is open (RetryingLocalDefaults keeps writes until its file
// opens). All operations are safe from any thread.
class LocalDefaults {
 public:
  virtual ~LocalDefaults() = default;

  virtual std::optional<DefaultsValue> objectForKey(std::string_view key) const = 0;
  virtual void set(std::string_view key, const DefaultsValue& value) = 0;
  virtual void remove(std::string_view key) = 0;
  // Writes never wait, so there is nothing to flush: it only confirms.
  virtual bool synchronize() { return true; }
  virtual std::map<std::string, DefaultsValue> dictionaryRepresentation() const = 0;

  // The text under the key; nothing when the key is missing or holds another kind.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // A missing key reads false. Numbers are true when not zero; texts when they
  // read "true", "yes" or "1" (any case), as settings written by hand often do.
  bool boolForKey(std::string_view key) const;
  void setString(std::string_view key, std::string_view value) { set(key, std::string(value)); }
  void setBool(std::string_view key, bool value) { set(key, value); }
};

// Kept in memory only: for tests and for hosts that have no place to keep files.
class MemoryLocalDefaults final : public LocalDefaults {
 public:
  std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
  void set(std::string_view key, const DefaultsValue& value) override;
  void remove(std::string_view key) override;
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace quorel
