/*
 * Keeps one current orientation, fed by two sources that both end in set(). start() sends the
 * request for the sensor service's proxy and returns; onProxy later claims the accelerometer, and
 * from then on property changes drive readAccelerometer. Until a claim succeeds, window configure
 * events supply the shape instead. The callbacks hold a plain pointer to the sensor, so the
 * destructor cancels the request and disconnects the handlers first.
 */
#include "host/desktop/desktop_orientation.h"

namespace quorel::host {

namespace {
constexpr const char* kSensorService = "net.hadess.SensorProxy";
constexpr const char* kSensorPath = "/net/hadess/SensorProxy";
}  // namespace

// The match is exact: unlisted text, an empty reading included, falls through to FaceUp.
DeviceOrientation orientationFromAccelerometer(std::string_view reading) {
  if (reading == "normal") return DeviceOrientation::LandscapeLeft;
  if (reading == "bottom-up") return DeviceOrientation::LandscapeRight;
  if (reading == "left-up" || reading == "right-up") return DeviceOrientation::Portrait;
  return DeviceOrientation::FaceUp;
}

DesktopOrientationSensor::~DesktopOrientationSensor() {
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (window_) {
    g_signal_handler_disconnect(window_, configure_handler_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    if (claimed_) {
      g_dbus_proxy_call_sync(proxy_, "ReleaseAccelerometer", nullptr, G_DBUS_CALL_FLAGS_NONE, 500,
                             nullptr, nullptr);
    }
    g_object_unref(proxy_);
  }
}

void DesktopOrientationSensor::start(std::function<void()> changed) {
  changed_ = std::move(changed);
  cancel_ = g_cancellable_new();
  // No auto-start: a machine without the service answers at once that it has
  // no owner, instead of waiting for an activation that never comes.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                           kSensorService, kSensorPath, kSensorService, cancel_,
                           &DesktopOrientationSensor::onProxy, this);
}

void DesktopOrientationSensor::onProxy(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // No system bus (a container, a test): the window's shape it is. A
    // cancelled request means the sensor is already gone.
    g_error_free(error);
    return;
  }
  auto* sensor = static_cast<DesktopOrientationSensor*>(self);
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  GVariant* has = g_dbus_proxy_get_cached_property(proxy, "HasAccelerometer");
  // The owner is null when nobody holds the service's name, and the property is null when it is
  // not in the proxy's cache; the order of the tests keeps g_variant_get_boolean from a null
  // value.
  const bool usable = owner && has && g_variant_get_boolean(has);
  g_free(owner);
  if (has) g_variant_unref(has);
  if (!usable) {
    g_object_unref(proxy);
    return;
  }
  // Waits at most 2000 ms for the reply. The error is still null here, as GLib requires, because
  // the proxy was obtained without one.
  GVariant* claim = g_dbus_proxy_call_sync(proxy, "ClaimAccelerometer", nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!claim) {
    g_error_free(error);
    g_object_unref(proxy);
    return;
  }
  g_variant_unref(claim);
  // The sensor takes over the proxy's reference, and hasAccelerometer() turns true, so onConfigure
  // stops setting the orientation.
  sensor->proxy_ = proxy;
  sensor->claimed_ = true;
  g_signal_connect(proxy, "g-properties-changed",
                   G_CALLBACK(&DesktopOrientationSensor::onProperties), sensor);
  // The signal tells of later changes only, so the value already cached is read once here.
  sensor->readAccelerometer();
}

// GDBusProxy updates its cache before it emits this signal, so the changed values passed in can be
// ignored.
void DesktopOrientationSensor::onProperties(GDBusProxy*, GVariant*, GStrv, gpointer self) {
  static_cast<DesktopOrientationSensor*>(self)->readAccelerometer();
}

void DesktopOrientationSensor::readAccelerometer() {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy_, "AccelerometerOrientation");
  if (!value) return;
  // The string belongs to the variant, which is therefore released only after the reading has been
  // mapped.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    set(orientationFromAccelerometer(g_variant_get_string(value, nullptr)));
  }
  g_variant_unref(value);
}

void DesktopOrientationSensor::watchWindow(GtkWindow* window) {
  window_ = window;
  // The window may go first; then there is nothing to disconnect from.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  configure_handler_ = g_signal_connect(window, "configure-event",
                                        G_CALLBACK(&DesktopOrientationSensor::onConfigure), this);
}

gboolean DesktopOrientationSensor::onConfigure(GtkWidget*, GdkEventConfigure* event,
                                               gpointer self) {
  auto* sensor = static_cast<DesktopOrientationSensor*>(self);
  // A window of 800 by 1200 is Portrait; 1200 by 800 is LandscapeLeft, and so is a square one.
  if (!sensor->hasAccelerometer() && event->width > 0 && event->height > 0) {
    sensor->set(event->height > event->width ? DeviceOrientation::Portrait
                                             : DeviceOrientation::LandscapeLeft);
  }
  return FALSE;
}

void DesktopOrientationSensor::set(DeviceOrientation orientation) {
  // A resize that keeps the shape is no turn of the device.
  if (orientation_.exchange(orientation) == orientation) return;
  // The new value is already stored, so a callback that asks orientation() gets it. Configure
  // events may come before start() has set a callback.
  if (changed_) changed_();
}

}  // namespace quorel::host
