#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/device_events.h"
#include "platform/ui/menu.h"
#include "test_app.h"

namespace quorel::testing {

inline constexpr const char* kUtilities = "QuorelUtilities";

// A sensor the test turns by hand, reporting as a host's does.
class TurnableSensor final : public OrientationSensor {
 public:
  void start(std::function<void()> changed) override { changed_ = std::move(changed); }
  DeviceOrientation orientation() const override { return orientation_; }
  void turn(DeviceOrientation to) {
    orientation_ = to;
    if (changed_) changed_();
  }

 private:
  std::function<void()> changed_;
  DeviceOrientation orientation_ = DeviceOrientation::Unknown;
};

// The null services, but for the sensor or the menu bar the test keeps.
inline Services lending(std::shared_ptr<OrientationSensor> sensor) {
  Services s;
  s.orientationSensor = std::move(sensor);
  return s;
}
inline Services lending(std::shared_ptr<MenuBar> menuBar) {
  Services s;
  s.menuBar = std::move(menuBar);
  return s;
}

// The listener events of one name that reached the page, their payloads in order.
inline std::vector<bridge::Json> eventsNamed(const TestApp& app, const std::string& name) {
  std::vector<bridge::Json> found;
  for (const auto& e : app.events) {
    if (e.value("event", "") == name) found.push_back(e.value("data", bridge::Json()));
  }
  return found;
}

}  // namespace quorel::testing
