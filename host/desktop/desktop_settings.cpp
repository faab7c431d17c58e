/*
 * Tries a fixed list of settings programs in order and starts the first that can be launched,
 * without waiting for it.
 */
#include "host/desktop/desktop_settings.h"

#include <glib.h>

namespace quorel::host {

bool openDesktopSettings() {
  // GNOME, KDE Plasma, Xfce, MATE, Cinnamon, LXQt.
  static constexpr const char* kPrograms[] = {
      "gnome-control-center", "systemsettings",    "xfce4-settings-manager",
      "mate-control-center",  "cinnamon-settings", "lxqt-config",
  };
  for (const char* name : kPrograms) {
    gchar* path = g_find_program_in_path(name);
    if (!path) continue;
    gchar* argv[] = {path, nullptr};
    GError* error = nullptr;
    const gboolean started =
        g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    // Does nothing when no error was set. After a failed start the loop goes on to the next
    // program.
    g_clear_error(&error);
    g_free(path);
    if (started) return true;
  }
  return false;
}

}  // namespace quorel::host
