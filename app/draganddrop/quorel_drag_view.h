#pragma once

#include <string_view>
#include <vector>

#include "app/application.h"
#include "platform/ui/window.h"

namespace quorel {

// Every overlay the page adds carries this tag; the plugin finds them by it.
inline constexpr int dragViewTag = 182;

// The icon of a drag preview: "MIDIFileIcon" for the words "midi" and "mid"
// exactly, "PDFFileIcon" for any other; "small" is the 80 x 103 lift icon, any
// other size word the 114 x 148 drag icon; corners rounded by 12 points.
FileIconView makeFileIconView(std::string_view fileType, std::string_view size);

// What an overlay does when the user drags from it: it carries the drag
// source of that moment. Main thread only.
class QuorelDragView final : public DragInteractionDelegate {
 public:
  explicit QuorelDragView(Application& application) : application_(application) {}

  std::vector<DragItem> itemsForBeginning() override;
  FileIconView previewForLifting() override;

 private:
  Application& application_;
};

}  // namespace quorel
