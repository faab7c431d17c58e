#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bridge/json.h"
#include "platform/ui/menu.h"

namespace quorel::host {

// The app's menus as a GTK menu bar at the top of the window, each key
// equivalent an accelerator with Ctrl in place of Cmd. Choosing an entry, by
// pointer or key, calls the application's handler on the GTK (main) thread.
// While the page says that a text field has the focus, the editing keys
// (Ctrl+Z, Shift+Ctrl+Z, Ctrl+C, Ctrl+V) go to the field instead.
class GtkMenuBarService final : public MenuBar {
 public:
  // Whether the page's focus is in a text field now (any thread).
  using TextFocus = std::function<bool()>;
  // Does in the focused text field what an editing command's key does there
  // ("undo", "redo", "copyChord", "pasteChord"): GTK thread.
  using EditText = std::function<void(const std::string& command)>;

  GtkMenuBarService() = default;
  ~GtkMenuBarService() override;
  GtkMenuBarService(const GtkMenuBarService&) = delete;
  GtkMenuBarService& operator=(const GtkMenuBarService&) = delete;

  // GTK thread; builds the widgets, shown once attached.
  void setMenus(MenuTree tree, Chosen chosen) override;

  // An entry of the window's own, not one of the app's commands: what the
  // desktop does with the window (close it, quit). Its key is Ctrl+key.
  struct WindowEntry {
    std::string title;
    char key = 0;
    std::function<void()> action;
  };
  // Puts `entries` at the end of the application menu, set apart. After
  // setMenus, before attach; GTK thread.
  void addWindowEntries(std::vector<WindowEntry> entries);

  // Puts the bar above what `window` shows and its accelerators on `window`.
  // Once, after setMenus, on the GTK thread.
  void attach(GtkWindow* window, TextFocus textFocus, EditText editText);

  // The menus as the widgets hold them: [{"title", "items": [...]}] with
  // "---" for a separator and each entry's "accel" in GTK's notation
  // ("<Primary><Shift>o"), read back from the accelerators themselves.
  bridge::Json dump() const;

 private:
  void addElements(GtkWidget* menu, const std::vector<MenuElement>& elements);
  GtkWidget* addEntry(GtkWidget* menu, const MenuElement& entry);
  static void onActivate(GtkMenuItem* item, gpointer self);
  static void onWindowEntry(GtkMenuItem* item, gpointer entry);
  static gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer self);

  MenuTree tree_;
  Chosen chosen_;
  TextFocus text_focus_;
  EditText edit_text_;
  // Each entry with a key equivalent, by its key (unshifted input, Shift).
  std::map<std::pair<guint32, bool>, GtkWidget*> keyed_;
  GtkWidget* bar_ = nullptr;  // owned (a floating reference sunk) until attached
  GtkAccelGroup* accel_ = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> window_entries_;
};

}  // namespace quorel::host
