// What a drag from a desktop overlay offers, and the icons it shows, checked
// without a display.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/desktop/drag_overlays.h"
#include "host/desktop/file_icon.h"

namespace quorel::host {
namespace {

TEST(DragOffer, CarriesTheFilesUriAndTheTypeItsExtensionImplies) {
  struct Case {
    const char* path;
    const char* uri;
    const char* mime;
  };
  for (const Case& c : {
           Case{"/tmp/cache/My Song.mid", "file:///tmp/cache/My%20Song.mid", "audio/midi"},
           Case{"/tmp/cache/lead sheet.pdf", "file:///tmp/cache/lead%20sheet.pdf",
                "application/pdf"},
           Case{"/tmp/cache/a#b.mid", "file:///tmp/cache/a%23b.mid", "audio/midi"},
       }) {
    SCOPED_TRACE(c.path);
    const DragOffer offer = dragOfferFor(DragItem{c.path, "ignored", {}});
    EXPECT_EQ(offer.uri, c.uri);
    EXPECT_EQ(offer.mimeType, c.mime);
  }
}

struct Pixel {
  int r, g, b, a;
};

Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint32_t argb;
  std::memcpy(&argb, data + y * stride + x * 4, sizeof argb);
  return Pixel{static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
               static_cast<int>(argb & 0xff), static_cast<int>(argb >> 24)};
}

struct IconCase {
  FileIconView icon;
  int scale;
  int probeX, probeY;  // in points, inside the artwork
  Pixel expected;      // what the artwork has there
};

TEST(FileIcon, TheBundlesArtworkIsDrawnAtTheIconsSizeWithRoundedCorners) {
  const IconCase cases[] = {
      // The MIDI socket's disc, and the PDF's red band.
      {{"MIDIFileIcon", 114, 148, 12}, 1, 57, 76, {0x5b, 0x3c, 0xc4, 255}},
      {{"MIDIFileIcon", 80, 103, 12}, 2, 40, 53, {0x5b, 0x3c, 0xc4, 255}},
      {{"PDFFileIcon", 114, 148, 12}, 1, 30, 130, {0xc0, 0x39, 0x2b, 255}},
      // No such image: the white card alone.
      {{"NoSuchIcon", 114, 148, 12}, 1, 57, 76, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon.imageName + " x" + std::to_string(c.scale));
    cairo_surface_t* surface = renderFileIcon(c.icon, QUOREL_TEST_ICONS_DIR, c.scale);
    ASSERT_EQ(cairo_image_surface_get_width(surface), c.icon.width * c.scale);
    ASSERT_EQ(cairo_image_surface_get_height(surface), c.icon.height * c.scale);
    // Outside the 12-point radius nothing is drawn; just inside an edge the
    // white ground shows.
    EXPECT_EQ(pixelAt(surface, 0, 0).a, 0);
    EXPECT_EQ(pixelAt(surface, c.icon.width * c.scale - 1, c.icon.height * c.scale - 1).a, 0);
    const Pixel edge = pixelAt(surface, 1, c.icon.height * c.scale / 2);
    EXPECT_EQ(edge.a, 255);
    EXPECT_EQ(edge.r + edge.g + edge.b, 3 * 255);
    const Pixel p = pixelAt(surface, c.probeX * c.scale, c.probeY * c.scale);
    EXPECT_NEAR(p.r, c.expected.r, 8);
    EXPECT_NEAR(p.g, c.expected.g, 8);
    EXPECT_NEAR(p.b, c.expected.b, 8);
    EXPECT_EQ(p.a, c.expected.a);
    // The hot spot is the middle, where the pointer holds the icon.
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(surface, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, -c.icon.width * c.scale / 2.0);
    EXPECT_DOUBLE_EQ(dy, -c.icon.height * c.scale / 2.0);
    cairo_surface_destroy(surface);
  }
}

}  // namespace
}  // namespace quorel::host
