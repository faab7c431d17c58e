#pragma once

#include <cairo.h>

#include <filesystem>

#include "platform/ui/window.h"

namespace quorel::host {

// The icon as a drag shows it: the bundle's SVG drawn at the icon's size on a
// white ground with rounded corners, for the display's scale factor. The
// surface's device offset puts the hot spot in its middle. When the image
// cannot be read the white card alone is drawn: a drag never fails for want
// of artwork. The caller owns the surface.
cairo_surface_t* renderFileIcon(const FileIconView& icon, const std::filesystem::path& iconsDir,
                                int scaleFactor);

}  // namespace quorel::host
