#include "app/draganddrop/quorel_drag_and_drop.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/draganddrop/drag_source_state.h"
#include "app/draganddrop/quorel_drag_view.h"
#include "platform/bridge/errors.h"

namespace quorel {

namespace {

// A member of "position" as a whole number of points. Page coordinates are
// far below this bound; anything past it is a fault of the page.
std::optional<double> wholePoints(const Json& position, const char* key) {
  constexpr double kMaxPoints = 1e6;
  const auto it = position.find(key);
  if (it == position.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value || std::abs(value) > kMaxPoints) {
    return std::nullopt;
  }
  return value;
}

// The rectangle of a call's "position", or nothing when the call is outside
// the contract (answered then as a bad call, which the page can see).
std::optional<ViewFrame> readPosition(const CallPtr& call) {
  const Json& options = call->options();
  const auto it = options.find("position");
  if (it == options.end() || !it->is_object()) return std::nullopt;
  const auto x = wholePoints(*it, "x");
  const auto y = wholePoints(*it, "y");
  const auto width = wholePoints(*it, "width");
  const auto height = wholePoints(*it, "height");
  if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  return ViewFrame{*x, *y, *width, *height};
}

bool refuseWithoutPosition(const CallPtr& call, const std::optional<ViewFrame>& frame) {
  if (frame) return false;
  call->fail(bridge::error_code::kBadOptions,
             call->methodName() +
                 " needs \"position\" with whole numbers \"x\", \"y\", \"width\", \"height\"");
  return true;
}

}  // namespace

std::span<const bridge::BridgeMethod<QuorelDragAndDrop>> QuorelDragAndDrop::bridgeMethods() {
  static constexpr bridge::BridgeMethod<QuorelDragAndDrop> kMethods[] = {
      {"addDragSubview", &QuorelDragAndDrop::addDragSubview},
      {"removeDragSubview", &QuorelDragAndDrop::removeDragSubview},
      {"setDragSource", &QuorelDragAndDrop::setDragSource},
      {"updatePositionOfDragSubview", &QuorelDragAndDrop::updatePositionOfDragSubview},
  };
  return kMethods;
}

void QuorelDragAndDrop::addDragSubview(const CallPtr& call) {
  const auto frame = readPosition(call);
  if (refuseWithoutPosition(call, frame)) return;
  app().mainQueue().async([this, call, frame = *frame] {
    OverlayView view;
    view.frame = frame;
    view.tag = dragViewTag;
    view.dragDelegate = std::make_shared<QuorelDragView>(app());
    // Without a window of the host's the overlay has nowhere to go; the call is
    // answered all the same.
    app().window().addOverlay(std::move(view));
    call->resolve();
  });
}

void QuorelDragAndDrop::updatePositionOfDragSubview(const CallPtr& call) {
  const auto frame = readPosition(call);
  if (refuseWithoutPosition(call, frame)) return;
  app().mainQueue().async([this, call, frame = *frame] {
    app().window().setOverlayFrame(dragViewTag, frame);
    call->resolve();
  });
}

void QuorelDragAndDrop::removeDragSubview(const CallPtr& call) {
  app().mainQueue().async([this, call] {
    app().window().removeOverlay(dragViewTag);
    call->resolve();
  });
}

void QuorelDragAndDrop::setDragSource(const CallPtr& call) {
  auto fileName = call->getString("fileName");
  auto fileType = call->getString("fileType");
  if (!fileName || !fileType) {
    call->fail(bridge::error_code::kBadOptions,
               "setDragSource needs \"fileName\" and \"fileType\", both texts");
    return;
  }
  // The name comes from the page: one plain name inside the caches directory,
  // never a way out of it.
  if (!isPlainFileName(*fileName)) {
    log("setDragSource: \"fileName\" must be a plain file name");
    log("FILE IS NOT AVAILABLE");
    call->resolve({{"success", false}});
    return;
  }
  // A link that leads out of the caches directory is no file of the page's.
  std::optional<std::filesystem::path> found = fileInDirectory(app().paths().caches, *fileName);
  if (!found) {
    log("FILE IS NOT AVAILABLE");
    call->resolve({{"success", false}});
    return;
  }
  // Written where the overlays read it, and answered only then: a drag that
  // starts after the answer carries the new file.
  app().mainQueue().async([this, call, file = std::move(*found), name = std::move(*fileName),
                           type = std::move(*fileType)]() mutable {
    DragSourceState& source = app().state<DragSourceState>();
    source.dragSourceURL = std::move(file);
    source.dragSourceName = std::move(name);
    source.dragSourceType = std::move(type);
    app().window().dragSourceChanged();
    call->resolve({{"success", true}});
  });
}

}  // namespace quorel
