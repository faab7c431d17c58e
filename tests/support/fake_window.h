#pragma once

#include <filesystem>
#include <vector>

#include "platform/ui/overlay_stack.h"
#include "platform/ui/window.h"

namespace quorel::testing {

// A window that keeps what the app asks of it, finding overlays by tag the way
// every host does.
class FakeWindow final : public Window {
 public:
  void addOverlay(OverlayView overlay) override { overlays.add(std::move(overlay), ++next_id_); }
  bool setOverlayFrame(int tag, ViewFrame frame) override {
    auto* entry = overlays.find(tag);
    if (!entry) return false;
    entry->view.frame = frame;
    return true;
  }
  bool removeOverlay(int tag) override {
    OverlayStack<int>::Entry gone;
    return overlays.take(tag, gone);
  }
  void dragSourceChanged() override { ++dragSourceChanges; }
  void addLongPressRecognizer(LongPressRecognizer recognizer) override {
    recognizers.push_back(std::move(recognizer));
  }
  void setTextInteractionEnabled(bool enabled) override { textInteraction.push_back(enabled); }
  EdgeInsets safeAreaInsets() const override { return insets; }
  void presentExportPanel(const std::filesystem::path& file) override {
    exportPanels.push_back(file);
  }
  bool openSystemSettings() override {
    ++settingsOpened;
    return hasSettings;
  }

  // Each overlay with the order it was added in (1, 2, ...).
  OverlayStack<int> overlays;
  std::vector<LongPressRecognizer> recognizers;
  std::vector<bool> textInteraction;
  EdgeInsets insets;
  std::vector<std::filesystem::path> exportPanels;
  int settingsOpened = 0;
  int dragSourceChanges = 0;
  bool hasSettings = true;

 private:
  int next_id_ = 0;
};

}  // namespace quorel::testing
