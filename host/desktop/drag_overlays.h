#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/ui/overlay_stack.h"
#include "platform/ui/window.h"

namespace quorel::host {

// The page's drag overlays as GTK widgets: each an input-only box laid over
// the web view at the page's rectangle, which takes the pointer from the page
// and starts a real GTK drag of the file its delegate names (text/uri-list
// with the file's URI, and the file's own MIME type with its bytes), so that a
// file manager, a DAW or a browser receives the file. GTK thread only.
class DragOverlays {
 public:
  // Page points to GTK's logical pixels: the web view's zoom level. GTK's own
  // scale factor already lies between logical and device pixels.
  using Zoom = std::function<double()>;

  // `overlay` holds the web view as its child and outlives this object.
  DragOverlays(GtkOverlay* overlay, std::filesystem::path iconsDir, Zoom zoom);
  ~DragOverlays();
  DragOverlays(const DragOverlays&) = delete;
  DragOverlays& operator=(const DragOverlays&) = delete;

  void add(OverlayView view);
  bool setFrame(int tag, ViewFrame frame);
  bool remove(int tag);
  // Takes every overlay away: the page that made them is gone.
  void clear();

  // The widget that overlay number `index` (in the order added) shows, for
  // tests; null when there is none.
  GtkWidget* widgetAt(std::size_t index) const;
  // A file this large is offered by its URI only, not also by its bytes.
  static constexpr std::size_t kMaxInlineBytes = 64u << 20;

 private:
  struct Shown;
  static gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                  gpointer self);

  GtkOverlay* overlay_;
  std::filesystem::path icons_dir_;
  Zoom zoom_;
  gulong position_handler_ = 0;
  OverlayStack<GtkWidget*> stack_;
};

// What a drag from an overlay offers for `item`: the targets, in order of
// preference, and the bytes of each (drag-data-get's answer). Kept apart from
// the widgets so that a test can check it without a drag.
struct DragOffer {
  std::string uri;       // file:// URI of the item's file
  std::string mimeType;  // from the file's extension
};
DragOffer dragOfferFor(const DragItem& item);

}  // namespace quorel::host
