/*
 * Keeps the window's size and maximised flag in a small GLib key file, window.ini. Loading accepts
 * the three values together or none, so a caller gets a complete, plausible state or nothing;
 * saving builds the key file afresh from the given state.
 */
#include "host/desktop/window_state.h"

#include <glib.h>

#include <system_error>

namespace quorel::host {

namespace {
constexpr const char* kGroup = "Window";
// Smaller than this the page cannot be used; larger, no screen shows it.
constexpr int kMinSide = 320;
constexpr int kMaxSide = 16384;
}  // namespace

std::filesystem::path windowStateFile(const std::filesystem::path& stateDir) {
  return stateDir / "window.ini";
}

std::optional<WindowState> loadWindowState(const std::filesystem::path& file) {
  GKeyFile* keys = g_key_file_new();
  std::optional<WindowState> state;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    WindowState read;
    read.width = g_key_file_get_integer(keys, kGroup, "width", &error);
    // GLib needs a null error on entry, so each read runs only if the one before it succeeded.
    if (!error) read.height = g_key_file_get_integer(keys, kGroup, "height", &error);
    if (!error) read.maximized = g_key_file_get_boolean(keys, kGroup, "maximized", &error);
    // Both sides must lie within 320 to 16384: 320 by 800 is taken, 319 by 800 is not.
    const bool fits = read.width >= kMinSide && read.width <= kMaxSide && read.height >= kMinSide &&
                      read.height <= kMaxSide;
    if (!error && fits) state = read;
    g_clear_error(&error);
  }
  g_key_file_free(keys);
  return state;
}

bool saveWindowState(const std::filesystem::path& file, const WindowState& state) {
  std::error_code ec;
  // The error code is not examined, because a missing folder makes the save below fail.
  std::filesystem::create_directories(file.parent_path(), ec);
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_integer(keys, kGroup, "width", state.width);
  g_key_file_set_integer(keys, kGroup, "height", state.height);
  g_key_file_set_boolean(keys, kGroup, "maximized", state.maximized);
  // Written beside and renamed into place.
  const gboolean saved = g_key_file_save_to_file(keys, file.c_str(), nullptr);
  g_key_file_free(keys);
  return saved == TRUE;
}

}  // namespace quorel::host
