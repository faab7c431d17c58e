#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/browser/file_offers.h"
#include "platform/bridge/json.h"
#include "platform/bridge/runtime.h"
#include "platform/bridge/transport.h"
#include "platform/core/main_queue.h"
#include "platform/ui/overlay_stack.h"
#include "platform/ui/window.h"

namespace quorel::host {

// The window as the browser host has one: the page itself. What the app asks
// of the window reaches the page client as runtime events ("dragOverlays",
// "webViewSettings", "saveFile"), which it shows as transparent elements over
// the page, styles and downloads. The page asks back through runtime calls:
// "dragItem" just before a drag can start (a drag's data must be there when
// the browser's dragstart fires), "longPress" when a press was held, and
// "viewRequests" when it connects. The Window methods run on the main thread;
// the runtime calls on the call thread, which waits for the main thread.
class PageWindow final : public Window {
 public:
  explicit PageWindow(FileOffers& offers) : offers_(offers) {}

  // The app's main queue and the transport stay until detached (both null);
  // any thread. The page's calls find no overlay before.
  void attach(MainQueue* mainQueue, bridge::Transport* transport);

  void addOverlay(OverlayView overlay) override;
  bool setOverlayFrame(int tag, ViewFrame frame) override;
  bool removeOverlay(int tag) override;
  void dragSourceChanged() override;
  void addLongPressRecognizer(LongPressRecognizer recognizer) override;
  void setTextInteractionEnabled(bool enabled) override;
  void presentExportPanel(const std::filesystem::path& file) override;
  // The page cannot open the machine's settings.
  bool openSystemSettings() override { return false; }

  // The three runtime calls below, for the runtime service.
  bridge::RuntimeMethods runtimeMethods();

  // Runtime calls, on the call thread. {"overlay": id} -> {"items": [{"url",
  // "name", "mimeType", "preview"}], "lift": icon}; no items for an overlay
  // that is gone or has nothing to carry.
  bridge::Json dragItem(const bridge::Json& options);
  // {"recognizer": index}: the recognizer's action runs on the main thread.
  bridge::Json longPress(const bridge::Json& options);
  // {"page": the connecting page's own id} -> the overlays and settings as
  // they are, for a page that connects late. A page other than the last to
  // ask takes the overlays of the one before away.
  bridge::Json viewRequests(const bridge::Json& options);

 private:
  bridge::Json overlaysLocked() const;
  bridge::Json settingsLocked() const;
  void send(const char* event, bridge::Json data);

  FileOffers& offers_;
  // The page's view of things, read by the call thread for "viewRequests".
  mutable std::mutex mutex_;
  MainQueue* main_queue_ = nullptr;
  bridge::Transport* transport_ = nullptr;
  OverlayStack<int> overlays_;  // the id the page knows each by
  int next_overlay_ = 0;
  std::string page_;  // the page that asked for the view requests last
  std::vector<LongPressRecognizer> recognizers_;
  bool text_interaction_ = true;
};

}  // namespace quorel::host
