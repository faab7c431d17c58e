#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "host/common/notices.h"
#include "platform/bridge/runtime.h"
#include "platform/core/console.h"
#include "platform/core/paths.h"

namespace quorel::host {

using bridge::kRuntimePlugin;

// Codes of the runtime service's error answers (beside the bridge's own).
namespace runtime_error {
inline constexpr const char* kBadFileName = "BAD_FILE_NAME";
inline constexpr const char* kBadData = "BAD_DATA";
inline constexpr const char* kWriteFailed = "WRITE_FAILED";
}  // namespace runtime_error

// The longest name writeCacheFile takes: a file name may have 255 bytes, and
// the file is written under a temporary name first, longer by about 30.
inline constexpr std::size_t kMaxCacheFileNameBytes = 200;

// What the page says about itself in a browser, where no window exists to
// watch: whether it is shown and has the focus.
struct PageState {
  bool visible = true;
  bool focused = true;
};

// The page-facing end of a host, shared by the desktop window and the browser
// host: takes one message text from the page and answers it exactly once with
// a message text. It gives the runtime service its own methods ("describe",
// "writeCacheFile", "ping", "setPageState") ahead of those the rest of the
// host brings. Everything but parsing runs on the call thread, never on the
// caller's.
class PageChannel {
 public:
  using Reply = std::function<void(std::string message)>;
  using PageStateListener = std::function<void(PageState)>;
  // `hostMethods`: the runtime service's methods of the rest of the host.
  PageChannel(bridge::BridgeRuntime& runtime, std::filesystem::path caches,
              bridge::RuntimeMethods hostMethods = {});

  // Set before the first message.
  void setPageStateListener(PageStateListener listener) { page_state_ = std::move(listener); }
  // What the user should be told (a damaged store kept aside, a store that
  // cannot be opened), read at each `describe`, which reports it as "notices".
  // It stays until the channel goes. Set before the first message.
  void setNotices(const Notices* notices) { notices_ = notices; }
  // What `describe` reports under "status", read on the call thread at each
  // call. Set before the first message.
  void setStatusProvider(std::function<bridge::Json()> status) { status_ = std::move(status); }
  void receive(std::string_view text, Reply reply);

  // The registry of the six plugins and the runtime service's own methods.
  bridge::Json describe() const;

  // Serialises an answer or event for the page. Text that is not valid UTF-8
  // is replaced rather than failing the whole message.
  static std::string encode(const bridge::Json& message);

 private:
  void writeCacheFile(bridge::PluginCall& call);
  void setPageState(bridge::PluginCall& call);

  bridge::BridgeRuntime& runtime_;
  std::filesystem::path caches_;
  PageStateListener page_state_;
  const Notices* notices_ = nullptr;
  std::function<bridge::Json()> status_;
};

}  // namespace quorel::host
