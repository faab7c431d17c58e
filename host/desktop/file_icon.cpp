/*
 * Builds the icon in layers on an image surface: a rounded clip, a white fill, then the SVG if it
 * loads. Drawing is in logical units, while the surface holds `scale` times as many pixels each
 * way.
 */
#include "host/desktop/file_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorel::host {

namespace {

// The radius is held to half the shorter side, so 30 on a 100 by 40 card becomes 20. Cairo joins
// the four arcs with straight edges, clockwise from the top right.
void roundedRectangle(cairo_t* cr, double width, double height, double radius) {
  radius = std::clamp(radius, 0.0, std::min(width, height) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

cairo_surface_t* renderFileIcon(const FileIconView& icon, const std::filesystem::path& iconsDir,
                                int scaleFactor) {
  const int scale = std::max(1, scaleFactor);
  const int width = std::max(1, static_cast<int>(std::lround(icon.width)));
  const int height = std::max(1, static_cast<int>(std::lround(icon.height)));
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  roundedRectangle(cr, width, height, icon.cornerRadius);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Image names are ours, never the page's.
  const std::string file = (iconsDir / (icon.imageName + ".svg")).string();
  GError* error = nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_file_at_scale(file.c_str(), width * scale, height * scale, FALSE, &error);
  if (pixbuf) {
    cairo_save(cr);
    // Undoes the device scale, so one image pixel lands on one device pixel.
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    g_object_unref(pixbuf);
  } else {
    g_clear_error(&error);
  }
  cairo_destroy(cr);
  // gtk_drag_set_icon_surface takes the hot spot from the device offset.
  cairo_surface_set_device_offset(surface, -width * scale / 2.0, -height * scale / 2.0);
  return surface;
}

}  // namespace quorel::host
