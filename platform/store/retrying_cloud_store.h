#pragma once

#include <functional>
#include <memory>

#include "platform/core/main_queue.h"
#include "platform/store/cloud_store.h"
#include "platform/store/kept_until_open.h"
#include "platform/store/kept_writes.h"

namespace quorel {

// The writes made while the cloud store was not open, and whether an exchange
// was asked for meanwhile; both go in once it opens.
struct KeptCloudWrites {
  KeptWrites<std::string> writes;
  std::uint64_t synchronizeAskedAt = 0;  // a number of `writes`; 0: never asked

  void writeInto(CloudStore& store, std::uint64_t after) const;
  std::uint64_t last() const { return writes.last(); }
  std::size_t size() const { return writes.size(); }
};

// The cloud store in front of a hub that may not open at once (see
// KeptUntilOpen). A write is acknowledged in either case and reaches the hub,
// and through it the other devices, once it opens; a key this run did not
// write reads as missing until then, with a line in the log. An exchange asked
// for meanwhile takes place once it opens.
class RetryingCloudStore final : public CloudStore {
 public:
  // Opens the store behind this one; it posts its notifications as `postAs`,
  // the store its observers know. Throws when it cannot.
  using Open = std::function<std::unique_ptr<CloudStore>(const CloudStore& postAs)>;

  // Tries the open at once; if it fails, again on `queue` (see StoreWatch).
  RetryingCloudStore(Open open, MainQueue& queue, StoreWatch watch);

  std::optional<std::string> stringForKey(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  // False while the hub is not open: the exchange waits for it.
  bool synchronize() override;
  std::map<std::string, std::string> dictionaryRepresentation() const override;

  std::shared_ptr<const StoreAvailabilitySource> availability() const { return kept_; }

 private:
  std::shared_ptr<KeptUntilOpen<CloudStore, KeptCloudWrites>> kept_;
};

}  // namespace quorel
