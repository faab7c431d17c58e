#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorel {

// The file that a drag from an overlay carries, shared by the plugin and every
// overlay. Written and read on the main queue only, so it needs no lock; the
// three values change together, through a successful setDragSource.
struct DragSourceState {
  std::optional<std::filesystem::path> dragSourceURL;
  std::string dragSourceName = "Quorel song";
  std::string dragSourceType = "midi";
};

}  // namespace quorel
