#include "host/browser/page_window.h"

#include <chrono>
#include <future>
#include <utility>

#include "host/common/web_root.h"
#include "platform/bridge/runtime.h"

namespace quorel::host {

using bridge::Json;

namespace {

// A page names itself with a random word of its own; longer is not ours.
constexpr std::size_t kMaxPageIdBytes = 64;

// How long a page's question waits for the main thread, which answers at
// once unless the app is shutting down.
constexpr auto kMainThreadWait = std::chrono::seconds(2);

Json frameJson(const ViewFrame& f) {
  return Json{{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}};
}

Json iconJson(const FileIconView& icon) {
  return Json{{"image", icon.imageName},
              {"width", icon.width},
              {"height", icon.height},
              {"cornerRadius", icon.cornerRadius}};
}

// Runs `work` on the main thread and waits for its result; `fallback` when the
// main thread does not come to it in time.
template <class T, class Work>
T onMainThread(MainQueue& queue, Work work, T fallback) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  queue.async([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (future.wait_for(kMainThreadWait) != std::future_status::ready) return fallback;
  return future.get();
}

}  // namespace

void PageWindow::attach(MainQueue* mainQueue, bridge::Transport* transport) {
  std::lock_guard lock(mutex_);
  main_queue_ = mainQueue;
  transport_ = transport;
}

bridge::RuntimeMethods PageWindow::runtimeMethods() {
  return {bridge::answering("dragItem", [this](const Json& o) { return dragItem(o); }),
          bridge::answering("longPress", [this](const Json& o) { return longPress(o); }),
          bridge::answering("viewRequests", [this](const Json& o) { return viewRequests(o); })};
}

void PageWindow::send(const char* event, Json data) {
  // Under the lock, so that a detaching host never sees a send in flight.
  if (transport_) {
    transport_->send(
        Json{{"plugin", bridge::kRuntimePlugin}, {"event", event}, {"data", std::move(data)}});
  }
}

Json PageWindow::overlaysLocked() const {
  Json list = Json::array();
  for (const auto& entry : overlays_.entries()) {
    list.push_back(Json{{"id", entry.shown}, {"frame", frameJson(entry.view.frame)}});
  }
  return list;
}

Json PageWindow::settingsLocked() const {
  Json presses = Json::array();
  for (std::size_t i = 0; i < recognizers_.size(); ++i) {
    presses.push_back(Json{{"recognizer", i},
                           {"minimumPressDuration", recognizers_[i].minimumPressDuration},
                           {"allowableMovement", recognizers_[i].allowableMovement}});
  }
  return Json{{"textInteraction", text_interaction_}, {"longPresses", std::move(presses)}};
}

// Each change sends the whole list: a page applies the latest and never has
// to replay steps it may have missed.
void PageWindow::addOverlay(OverlayView overlay) {
  std::lock_guard lock(mutex_);
  overlays_.add(std::move(overlay), ++next_overlay_);
  send("dragOverlays", Json{{"overlays", overlaysLocked()}});
}

bool PageWindow::setOverlayFrame(int tag, ViewFrame frame) {
  std::lock_guard lock(mutex_);
  auto* entry = overlays_.find(tag);
  if (!entry) return false;
  entry->view.frame = frame;
  send("dragOverlays", Json{{"overlays", overlaysLocked()}});
  return true;
}

bool PageWindow::removeOverlay(int tag) {
  std::lock_guard lock(mutex_);
  OverlayStack<int>::Entry gone;
  if (!overlays_.take(tag, gone)) return false;
  // What its drags offered ends with it.
  offers_.endDragOffers();
  send("dragOverlays", Json{{"overlays", overlaysLocked()}});
  return true;
}

void PageWindow::dragSourceChanged() {
  offers_.endDragOffers();
}

void PageWindow::addLongPressRecognizer(LongPressRecognizer recognizer) {
  std::lock_guard lock(mutex_);
  recognizers_.push_back(std::move(recognizer));
  send("webViewSettings", settingsLocked());
}

void PageWindow::setTextInteractionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  text_interaction_ = enabled;
  send("webViewSettings", settingsLocked());
}

void PageWindow::presentExportPanel(const std::filesystem::path& file) {
  const std::string url = offers_.offer(file);
  std::lock_guard lock(mutex_);
  send("saveFile", Json{{"url", url}, {"name", file.filename().string()}});
}

Json PageWindow::dragItem(const Json& options) {
  const auto id = options.value("overlay", Json());
  const Json none = Json{{"items", Json::array()}};
  if (!id.is_number_integer()) return none;
  std::shared_ptr<DragInteractionDelegate> delegate;
  MainQueue* mainQueue = nullptr;
  {
    std::lock_guard lock(mutex_);
    mainQueue = main_queue_;
    for (const auto& entry : overlays_.entries()) {
      if (entry.shown == id.get<int>()) delegate = entry.view.dragDelegate;
    }
  }
  if (!delegate || !mainQueue) return none;
  auto [items, lift] = onMainThread(
      *mainQueue,
      [delegate] {
        return std::pair{delegate->itemsForBeginning(), delegate->previewForLifting()};
      },
      std::pair{std::vector<DragItem>{}, FileIconView{}});
  Json list = Json::array();
  for (const auto& item : items) {
    list.push_back(Json{{"url", offers_.offer(item.file, FileOffers::Purpose::kDrag)},
                        {"name", item.suggestedName},
                        {"mimeType", contentTypeFor(item.file)},
                        {"preview", iconJson(item.preview)}});
  }
  return Json{{"items", std::move(list)}, {"lift", iconJson(lift)}};
}

Json PageWindow::longPress(const Json& options) {
  const auto index = options.value("recognizer", Json());
  if (!index.is_number_unsigned()) return Json{{"recognized", false}};
  const auto i = index.get<std::size_t>();
  MainQueue* mainQueue = nullptr;
  {
    std::lock_guard lock(mutex_);
    mainQueue = main_queue_;
  }
  if (!mainQueue) return Json{{"recognized", false}};
  mainQueue->async([this, i] {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (i < recognizers_.size()) action = recognizers_[i].action;
    }
    if (action) action();
  });
  return Json{{"recognized", true}};
}

Json PageWindow::viewRequests(const Json& options) {
  std::lock_guard lock(mutex_);
  // Overlays belong to the page that made them: a page that connects as
  // another (a reload, a new tab) finds none, and every page is told so. The
  // same page connecting again keeps its own.
  const Json page = options.value("page", Json());
  if (!page.is_string() || page.get<std::string>().size() > kMaxPageIdBytes ||
      page.get<std::string>() != page_) {
    page_ = page.is_string() && page.get<std::string>().size() <= kMaxPageIdBytes
                ? page.get<std::string>()
                : std::string();
    if (!overlays_.entries().empty()) {
      overlays_.takeAll();
      offers_.endDragOffers();
      send("dragOverlays", Json{{"overlays", Json::array()}});
    }
  }
  Json settings = settingsLocked();
  return Json{{"overlays", overlaysLocked()}, {"webViewSettings", std::move(settings)}};
}

}  // namespace quorel::host
