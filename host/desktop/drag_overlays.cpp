/*
 * Turns presses on invisible event boxes into file drags. A press is remembered, motion past GTK's
 * threshold asks the delegate for an item, and that item then feeds the icon and data handlers
 * until the drag ends. Each box owns a Shown holding this state, while the stack maps tags to
 * boxes. Layout runs the other way: the overlay asks for a box's position, and the answer comes
 * from the frame in its Shown times the current zoom. The Shown must be attached before the box
 * joins the overlay.
 */
#include "host/desktop/drag_overlays.h"

#include <gio/gio.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "host/desktop/file_icon.h"

namespace quorel::host {

namespace {

// GTK hands these numbers back as `info` in onDragDataGet, which picks the answer by them.
enum TargetInfo : guint { kUriList = 1, kFileBytes = 2 };

// After the lift, the icon grows to the one shown while dragging, as a phone's
// does once the item leaves the finger.
constexpr guint kLiftMilliseconds = 150;

constexpr const char* kShownKey = "quorel-drag-overlay";

// Rounds to the nearest pixel, halves away from zero: 10.5 points at zoom 1.5 is 15.75, so 16.
int toPixels(double points, double zoom) {
  return static_cast<int>(std::lround(points * zoom));
}

}  // namespace

DragOffer dragOfferFor(const DragItem& item) {
  DragOffer offer;
  GFile* file = g_file_new_for_path(item.file.c_str());
  char* uri = g_file_get_uri(file);
  offer.uri = uri;
  g_free(uri);
  g_object_unref(file);
  gboolean uncertain = FALSE;
  // Guessed from the file name alone, with no data passed, so the file need not be readable here.
  // A name that yields no MIME type falls back to plain bytes.
  char* type = g_content_type_guess(item.file.filename().c_str(), nullptr, 0, &uncertain);
  char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  offer.mimeType = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return offer;
}

// One overlay's widget state, owned by its widget.
struct DragOverlays::Shown {
  DragOverlays* owner = nullptr;
  ViewFrame frame;
  std::shared_ptr<DragInteractionDelegate> delegate;
  bool pressed = false;
  double pressX = 0;
  double pressY = 0;
  std::optional<DragItem> item;  // what the drag under way carries
  guint growTimer = 0;

  // Null for a widget that add() did not make, which onChildPosition relies on.
  static Shown* of(GtkWidget* widget) {
    return static_cast<Shown*>(g_object_get_data(G_OBJECT(widget), kShownKey));
  }

  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Shown*>(data);
    // GTK also sends double and triple clicks as button events of other types; those leave the
    // press point alone.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
      self->pressed = true;
      self->pressX = event->x;
      self->pressY = event->y;
    }
    return TRUE;  // the page beneath never sees a press here
  }

  static gboolean onRelease(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Shown*>(data)->pressed = false;
    return TRUE;
  }

  static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Shown*>(data);
    if (!self->pressed) return TRUE;
    // Below the threshold `pressed` stays set, so the next motion is measured again from the same
    // press point, not from the last position.
    if (!gtk_drag_check_threshold(widget, static_cast<int>(self->pressX),
                                  static_cast<int>(self->pressY), static_cast<int>(event->x),
                                  static_cast<int>(event->y))) {
      return TRUE;
    }
    // Cleared before the delegate is asked, so further motion cannot start a second drag or ask
    // again until there is a new press, even when no item came back.
    self->pressed = false;
    // The delegate is asked now, as the drag begins: it reads the drag
    // source of this moment. No item, no drag.
    auto items = self->delegate->itemsForBeginning();
    if (items.empty()) return TRUE;
    // Only the first item is carried. It is stored before the drag begins because onDragBegin
    // reads it.
    self->item = std::move(items.front());
    const DragOffer offer = dragOfferFor(*self->item);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
    gtk_target_list_add(targets, gdk_atom_intern(offer.mimeType.c_str(), FALSE), 0, kFileBytes);
    // Starts from the press point, not from where the pointer is after crossing the threshold.
    gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, GDK_BUTTON_PRIMARY,
                                    reinterpret_cast<GdkEvent*>(event),
                                    static_cast<int>(self->pressX), static_cast<int>(self->pressY));
    gtk_target_list_unref(targets);
    return TRUE;
  }

  static void setIcon(GdkDragContext* context, GtkWidget* widget, const FileIconView& icon,
                      const std::filesystem::path& iconsDir) {
    // Rendered at the widget's scale factor; GTK keeps its own reference to the surface, so ours
    // is dropped right after.
    cairo_surface_t* surface = renderFileIcon(icon, iconsDir, gtk_widget_get_scale_factor(widget));
    gtk_drag_set_icon_surface(context, surface);
    cairo_surface_destroy(surface);
  }

  static void onDragBegin(GtkWidget* widget, GdkDragContext* context, gpointer data) {
    auto* self = static_cast<Shown*>(data);
    // The smaller lifting preview comes first; the timer below swaps in the item's own preview.
    setIcon(context, widget, self->delegate->previewForLifting(), self->owner->icons_dir_);
    if (!self->item) return;
    struct Grow {
      Shown* shown;
      GtkWidget* widget;
      GdkDragContext* context;
    };
    self->stopGrowing();
    // A one-shot timer. Its destroy notify frees Grow and drops the context reference both when
    // the timer fires and when stopGrowing removes it early.
    self->growTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kLiftMilliseconds,
        [](gpointer p) -> gboolean {
          auto* grow = static_cast<Grow*>(p);
          // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
          // stopGrowing would later remove an id that no longer exists.
          grow->shown->growTimer = 0;
          if (grow->shown->item) {
            setIcon(grow->context, grow->widget, grow->shown->item->preview,
                    grow->shown->owner->icons_dir_);
          }
          return G_SOURCE_REMOVE;
        },
        new Grow{self, widget, GDK_DRAG_CONTEXT(g_object_ref(context))},
        [](gpointer p) {
          auto* grow = static_cast<Grow*>(p);
          g_object_unref(grow->context);
          delete grow;
        });
  }

  // The item is kept until now so that onDragDataGet can answer requests made during the drag.
  static void onDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
    auto* self = static_cast<Shown*>(data);
    self->stopGrowing();
    self->item.reset();
  }

  static void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info,
                            guint, gpointer data) {
    auto* self = static_cast<Shown*>(data);
    if (!self->item) return;
    if (info == kUriList) {
      const DragOffer offer = dragOfferFor(*self->item);
      // The array must end in null, and `offer` must outlive the call because the pointer is into
      // its string.
      gchar* uris[] = {const_cast<gchar*>(offer.uri.c_str()), nullptr};
      gtk_selection_data_set_uris(selection, uris);
    } else if (info == kFileBytes) {
      // The bytes as they are now; a file too large or gone offers none.
      std::error_code ec;
      const auto size = std::filesystem::file_size(self->item->file, ec);
      // Setting no data is how the request is declined. The limit is 67108864 bytes, and a file of
      // exactly that size is still sent.
      if (ec || size > kMaxInlineBytes) return;
      std::ifstream in(self->item->file, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      // The 8 is the number of bits per unit, meaning plain bytes with no byte swapping.
      gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                             reinterpret_cast<const guchar*>(bytes.data()),
                             static_cast<gint>(bytes.size()));
    }
  }

  void stopGrowing() {
    if (growTimer) g_source_remove(growTimer);
    growTimer = 0;
  }
};

DragOverlays::DragOverlays(GtkOverlay* overlay, std::filesystem::path iconsDir, Zoom zoom)
    : overlay_(overlay), icons_dir_(std::move(iconsDir)), zoom_(std::move(zoom)) {
  position_handler_ = g_signal_connect(overlay_, "get-child-position",
                                       G_CALLBACK(&DragOverlays::onChildPosition), this);
}

// The overlay outlives this object and the handler holds a bare `this`, so it has to be
// disconnected here.
DragOverlays::~DragOverlays() {
  for (auto& entry : stack_.entries()) gtk_widget_destroy(entry.shown);
  if (position_handler_) g_signal_handler_disconnect(overlay_, position_handler_);
}

void DragOverlays::add(OverlayView view) {
  GtkWidget* box = gtk_event_box_new();
  // An input-only window above the page: nothing drawn, every press caught.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                 GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);
  auto* shown = new Shown;
  shown->owner = this;
  shown->frame = view.frame;
  shown->delegate = view.dragDelegate;
  // Hands the Shown to the box, which frees it when finalised. The timer is stopped first because
  // its Grow points at this Shown.
  g_object_set_data_full(G_OBJECT(box), kShownKey, shown, [](gpointer p) {
    auto* s = static_cast<Shown*>(p);
    s->stopGrowing();
    delete s;
  });
  g_signal_connect(box, "button-press-event", G_CALLBACK(&Shown::onPress), shown);
  g_signal_connect(box, "button-release-event", G_CALLBACK(&Shown::onRelease), shown);
  g_signal_connect(box, "motion-notify-event", G_CALLBACK(&Shown::onMotion), shown);
  g_signal_connect(box, "drag-begin", G_CALLBACK(&Shown::onDragBegin), shown);
  g_signal_connect(box, "drag-end", G_CALLBACK(&Shown::onDragEnd), shown);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(&Shown::onDragDataGet), shown);
  gtk_overlay_add_overlay(overlay_, box);
  gtk_widget_show(box);
  // Last, since the view is moved from here and its frame and delegate were copied above.
  stack_.add(std::move(view), box);
}

bool DragOverlays::setFrame(int tag, ViewFrame frame) {
  auto* entry = stack_.find(tag);
  if (!entry) return false;
  // The frame is held twice, in the stack and in the Shown; onChildPosition reads the latter, and
  // the queued resize makes the overlay ask for it again.
  entry->view.frame = frame;
  Shown::of(entry->shown)->frame = frame;
  gtk_widget_queue_resize(entry->shown);
  return true;
}

bool DragOverlays::remove(int tag) {
  OverlayStack<GtkWidget*>::Entry gone;
  // The entry leaves the stack before its widget is destroyed, so no lookup by tag can find a dead
  // box.
  if (!stack_.take(tag, gone)) return false;
  gtk_widget_destroy(gone.shown);
  return true;
}

void DragOverlays::clear() {
  for (auto& entry : stack_.takeAll()) gtk_widget_destroy(entry.shown);
}

GtkWidget* DragOverlays::widgetAt(std::size_t index) const {
  return index < stack_.entries().size() ? stack_.entries()[index].shown : nullptr;
}

gboolean DragOverlays::onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                       gpointer self) {
  auto* shown = Shown::of(child);
  // FALSE lets GtkOverlay place a child that is not ours by its own rules.
  if (!shown) return FALSE;
  const double zoom = static_cast<DragOverlays*>(self)->zoom_();
  allocation->x = toPixels(shown->frame.x, zoom);
  allocation->y = toPixels(shown->frame.y, zoom);
  // At least one pixel each way: a width of 0.3 points at zoom 1 rounds to 0 and becomes 1.
  allocation->width = std::max(1, toPixels(shown->frame.width, zoom));
  allocation->height = std::max(1, toPixels(shown->frame.height, zoom));
  return TRUE;
}

}  // namespace quorel::host
