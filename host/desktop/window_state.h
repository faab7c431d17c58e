#pragma once

#include <filesystem>
#include <optional>

namespace quorel::host {

// How the user left the window, for the next launch: its size when it was
// last neither maximised nor full screen, and whether it was maximised.
struct WindowState {
  int width = 1180;
  int height = 800;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The file in the state folder that keeps it.
std::filesystem::path windowStateFile(const std::filesystem::path& stateDir);

// The kept state; nothing when there is none or it cannot be read. A size
// outside what a screen can show is not taken.
std::optional<WindowState> loadWindowState(const std::filesystem::path& file);
// Keeps `state` (the whole file or nothing); false when it could not.
bool saveWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace quorel::host
