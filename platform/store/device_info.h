#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/log_line.h"

namespace quorel {

// Who this device is, as the page is told: a name the user knows it by, its
// model, and an identifier that stays the same for this vendor's apps on this
// machine.
class DeviceInfoSource {
 public:
  virtual ~DeviceInfoSource() = default;
  virtual std::string name() const = 0;
  virtual std::string model() const = 0;
  // Upper-case UUID text; nothing while none can be had.
  virtual std::optional<std::string> identifierForVendor() const = 0;
};

// Fixed answers: tests and hosts that stand in for a device.
class FixedDeviceInfo final : public DeviceInfoSource {
 public:
  FixedDeviceInfo(std::string name, std::string model, std::optional<std::string> vendorId)
      : name_(std::move(name)), model_(std::move(model)), vendor_id_(std::move(vendorId)) {}
  std::string name() const override { return name_; }
  std::string model() const override { return model_; }
  std::optional<std::string> identifierForVendor() const override { return vendor_id_; }

 private:
  std::string name_;
  std::string model_;
  std::optional<std::string> vendor_id_;
};

// The machine's answers on Linux. The vendor identifier is derived from the
// machine id the way systemd derives an application-specific id: HMAC-SHA256
// keyed by the machine id over our fixed application id, cut to 128 bits and
// made a version-4 UUID. It is stable across launches and cannot be turned back
// into the machine id. Without a machine id, a random UUID stored once in the
// configuration directory stands in; it is written durably, and a damaged file
// is kept aside and replaced by a fresh id, with a log line.
class SystemDeviceInfo final : public DeviceInfoSource {
 public:
  struct Sources {
    std::filesystem::path machineInfo = "/etc/machine-info";
    std::filesystem::path machineId = "/etc/machine-id";
    std::filesystem::path productName = "/sys/class/dmi/id/product_name";
    std::filesystem::path storedVendorId;   // empty: no stand-in identifier
    std::function<std::string()> hostName;  // empty: gethostname()
    LogLine log;                            // empty: nowhere
  };

  explicit SystemDeviceInfo(Sources sources);
  std::string name() const override;
  std::string model() const override;
  std::optional<std::string> identifierForVendor() const override;

 private:
  Sources sources_;
  // A stand-in identifier that could not be saved holds for this run.
  mutable std::mutex mutex_;
  mutable std::optional<std::string> unsaved_vendor_id_;
};

// The application-specific id for a machine id of 32 hex digits; nothing when
// the text is not one.
std::optional<std::string> appSpecificMachineId(std::string_view machineIdHex);

}  // namespace quorel
