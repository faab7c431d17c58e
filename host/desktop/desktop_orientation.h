#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <string_view>

#include "platform/ui/device_events.h"

namespace quorel::host {

// What iio-sensor-proxy's AccelerometerOrientation says ("normal",
// "bottom-up", "left-up", "right-up", "undefined"), as a device orientation.
// The machines that carry the sensor (convertible laptops, tablets) have a
// landscape screen in the "normal" position, so both sides up are portrait for
// the page; "undefined" (lying flat, or not read yet) changes nothing.
DeviceOrientation orientationFromAccelerometer(std::string_view reading);

// The desktop's orientation: the accelerometer where iio-sensor-proxy offers
// one on the system bus, otherwise the window's shape (portrait when taller
// than wide, else landscape left). Without the service nothing is logged: most
// desktops simply have no such sensor. Lives on the GTK thread.
class DesktopOrientationSensor final : public OrientationSensor {
 public:
  DesktopOrientationSensor() = default;
  ~DesktopOrientationSensor() override;
  DesktopOrientationSensor(const DesktopOrientationSensor&) = delete;
  DesktopOrientationSensor& operator=(const DesktopOrientationSensor&) = delete;

  // Starts asking the bus; the window's shape counts until the sensor answers.
  void start(std::function<void()> changed) override;
  DeviceOrientation orientation() const override { return orientation_.load(); }

  // The window whose shape stands in for a sensor. Once, GTK thread.
  void watchWindow(GtkWindow* window);

  bool hasAccelerometer() const { return proxy_ != nullptr && claimed_; }

 private:
  static void onProxy(GObject*, GAsyncResult* result, gpointer self);
  static void onProperties(GDBusProxy*, GVariant*, GStrv, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  void readAccelerometer();
  void set(DeviceOrientation orientation);

  std::function<void()> changed_;
  std::atomic<DeviceOrientation> orientation_{DeviceOrientation::Unknown};
  GCancellable* cancel_ = nullptr;
  GDBusProxy* proxy_ = nullptr;
  bool claimed_ = false;
  GtkWindow* window_ = nullptr;
  gulong configure_handler_ = 0;
};

}  // namespace quorel::host
