#pragma once

#include <functional>
#include <memory>

#include "platform/core/main_queue.h"
#include "platform/store/kept_until_open.h"
#include "platform/store/kept_writes.h"
#include "platform/store/local_defaults.h"

namespace quorel {

// The writes made while the local defaults were not open, and how they go in.
struct KeptDefaults {
  KeptWrites<DefaultsValue> writes;

  void writeInto(LocalDefaults& store, std::uint64_t after) const;
  std::uint64_t last() const { return writes.last(); }
  std::size_t size() const { return writes.size(); }
};

// The local defaults in front of a file that may not open at once (see
// KeptUntilOpen): a write is acknowledged in either case and reaches the file
// once it opens. Until then a read is answered from this run's writes, and a
// key this run did not write reads as missing, with a line in the log, since it
// may well be in the file.
class RetryingLocalDefaults final : public LocalDefaults {
 public:
  using Open = std::function<std::unique_ptr<LocalDefaults>()>;

  // Tries the open at once; if it fails, again on `queue` (see StoreWatch).
  RetryingLocalDefaults(Open open, MainQueue& queue, StoreWatch watch);

  std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
  void set(std::string_view key, const DefaultsValue& value) override;
  void remove(std::string_view key) override;
  // False while the file is not open: nothing is on disk yet.
  bool synchronize() override;
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const override;

  std::shared_ptr<const StoreAvailabilitySource> availability() const { return kept_; }

 private:
  std::shared_ptr<KeptUntilOpen<LocalDefaults, KeptDefaults>> kept_;
};

}  // namespace quorel
