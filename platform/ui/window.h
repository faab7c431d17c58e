#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorel {

// A rectangle in the web view's coordinate space, in points (CSS pixels).
struct ViewFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ViewFrame&, const ViewFrame&) = default;
};

// How far the page keeps clear of each edge, in points.
struct EdgeInsets {
  double top = 0;
  double right = 0;
  double left = 0;
  double bottom = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// A file icon as a drag shows it: an image of the bundle's icons by name
// ("MIDIFileIcon" is icons/MIDIFileIcon.svg), its size in points and the
// radius of its rounded corners, drawn on a white ground.
struct FileIconView {
  std::string imageName;
  double width = 0;
  double height = 0;
  double cornerRadius = 0;
  friend bool operator==(const FileIconView&, const FileIconView&) = default;
};

// One file that a drag carries out of the app. The receiver learns the file's
// type from its extension.
struct DragItem {
  std::filesystem::path file;
  std::string suggestedName;
  FileIconView preview;  // shown while the item is dragged
};

// Decides what a drag from an overlay carries. Called on the main thread, as
// each drag begins, so that it reads the state of that moment.
class DragInteractionDelegate {
 public:
  virtual ~DragInteractionDelegate() = default;
  // No item: no drag starts.
  virtual std::vector<DragItem> itemsForBeginning() = 0;
  // The icon lifted under the pointer when the press turns into a drag.
  virtual FileIconView previewForLifting() = 0;
};

// An invisible view laid over the page that takes the pointer from it (the
// page beneath sees no press there) and starts drags through its delegate.
struct OverlayView {
  ViewFrame frame;
  int tag = 0;
  std::shared_ptr<DragInteractionDelegate> dragDelegate;
};

// A press held still on the web view: recognised after `minimumPressDuration`
// seconds when the pointer moved less than `allowableMovement` points, and
// then taken from the web view's own handling (its context menu, a selection).
struct LongPressRecognizer {
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
  std::function<void()> action;  // main thread, each time it is recognised
};

// The host's main window as the app's behaviour sees it: held, never made or
// driven by the application. Every method runs on the main thread. The
// defaults are those of a window that has none of these things: a host
// implements what it can show.
class Window {
 public:
  virtual ~Window() = default;

  // Overlays over the web view, the latest in front. Several may share a tag;
  // a tag finds the earliest added that is still there.
  virtual void addOverlay(OverlayView overlay) { (void)overlay; }
  // False when no overlay has the tag.
  virtual bool setOverlayFrame(int tag, ViewFrame frame) {
    (void)tag;
    (void)frame;
    return false;
  }
  virtual bool removeOverlay(int tag) {
    (void)tag;
    return false;
  }
  // The file that drags carry changed: what was handed out for drags of the
  // old one may end.
  virtual void dragSourceChanged() {}

  // The web view's own handling of presses and text, for app-like use.
  virtual void addLongPressRecognizer(LongPressRecognizer recognizer) { (void)recognizer; }
  virtual void setTextInteractionEnabled(bool enabled) { (void)enabled; }

  // A plain window keeps clear of no edge.
  virtual EdgeInsets safeAreaInsets() const { return {}; }

  // Offers the user to save a copy of the file where they choose. Returns at
  // once; what the user does is not reported.
  virtual void presentExportPanel(const std::filesystem::path& file) { (void)file; }

  // Opens the desktop's settings without waiting for them. False when there
  // are none to open.
  virtual bool openSystemSettings() { return false; }
};

}  // namespace quorel
