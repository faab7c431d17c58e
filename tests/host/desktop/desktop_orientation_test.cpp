// The desktop's reading of iio-sensor-proxy's accelerometer.
#include "host/desktop/desktop_orientation.h"

#include <gtest/gtest.h>

namespace quorel::host {
namespace {

TEST(DesktopOrientation, TheAccelerometersPositionsBecomeTheLayoutThePageShouldTake) {
  const std::pair<const char*, DeviceOrientation> cases[] = {
      // A convertible's screen is wide in its normal position.
      {"normal", DeviceOrientation::LandscapeLeft},
      {"bottom-up", DeviceOrientation::LandscapeRight},
      {"left-up", DeviceOrientation::Portrait},
      {"right-up", DeviceOrientation::Portrait},
      // Flat on a table, or not read yet: the layout stays as it is.
      {"undefined", DeviceOrientation::FaceUp},
      {"", DeviceOrientation::FaceUp},
      {"Normal", DeviceOrientation::FaceUp},
  };
  for (const auto& [reading, expected] : cases) {
    EXPECT_EQ(orientationFromAccelerometer(reading), expected) << '"' << reading << '"';
  }
}

}  // namespace
}  // namespace quorel::host
