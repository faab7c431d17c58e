#include "app/draganddrop/quorel_drag_view.h"

#include <optional>

#include "app/draganddrop/drag_source_state.h"

namespace quorel {

namespace {

constexpr double kIconCornerRadius = 12;

}  // namespace

FileIconView makeFileIconView(std::string_view fileType, std::string_view size) {
  FileIconView icon;
  icon.imageName = (fileType == "midi" || fileType == "mid") ? "MIDIFileIcon" : "PDFFileIcon";
  if (size == "small") {
    icon.width = 80;
    icon.height = 103;
  } else {
    icon.width = 114;
    icon.height = 148;
  }
  icon.cornerRadius = kIconCornerRadius;
  return icon;
}

std::vector<DragItem> QuorelDragView::itemsForBeginning() {
  // A phone taps back as the item lifts; a desktop pointer has nothing to
  // shake, so the lift preview is the only feedback.
  const DragSourceState& source = application_.state().dragSource();
  if (!source.dragSourceURL) return {};
  // The file is read when the drag begins: one gone since setDragSource, or
  // replaced by a link that leads out of the caches directory, starts no drag.
  const std::optional<std::filesystem::path> file =
      fileInDirectory(application_.paths().caches, source.dragSourceURL->filename().string());
  if (!file) return {};
  return {DragItem{*file, source.dragSourceName, makeFileIconView(source.dragSourceType, "")}};
}

FileIconView QuorelDragView::previewForLifting() {
  return makeFileIconView(application_.state().dragSource().dragSourceType, "small");
}

}  // namespace quorel
