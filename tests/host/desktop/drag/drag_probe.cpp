// A window of the test's own with one drag overlay of the desktop app over a
// plain widget, and the app's save dialog: what xdotool drives.
//   drag_probe drag FILE ICONS_DIR  overlay at (10, 20, 60, 80) carrying FILE
//   drag_probe save FILE            the save dialog for a copy of FILE
// Prints "ready" once the window is up, and each log line.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/desktop/drag_overlays.h"
#include "host/desktop/save_panel.h"

namespace {

using namespace quorel;

class OneFile final : public DragInteractionDelegate {
 public:
  explicit OneFile(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<DragItem> itemsForBeginning() override {
    std::printf("drag begins\n");
    std::fflush(stdout);
    return {DragItem{file_, file_.filename().string(), {"MIDIFileIcon", 114, 148, 12}}};
  }
  FileIconView previewForLifting() override { return {"MIDIFileIcon", 80, 103, 12}; }

 private:
  std::filesystem::path file_;
};

void ready(GtkWidget*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path file = argv[2];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("page"));
  gtk_container_add(GTK_CONTAINER(window), overlay);

  std::unique_ptr<host::DragOverlays> overlays;
  if (mode == "drag" && argc >= 4) {
    overlays =
        std::make_unique<host::DragOverlays>(GTK_OVERLAY(overlay), argv[3], [] { return 1.0; });
    overlays->add(OverlayView{{10, 20, 60, 80}, 182, std::make_shared<OneFile>(file)});
  }
  g_signal_connect(window, "map", G_CALLBACK(ready), nullptr);
  gtk_widget_show_all(window);
  if (mode == "save") {
    host::presentSavePanel(GTK_WINDOW(window), file, [](std::string_view line) {
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stdout);
    });
  }
  gtk_main();
  return 0;
}
