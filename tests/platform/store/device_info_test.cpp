/*
 * Checks how a device's name, model and vendor id are drawn from small text files and a host name
 * callback, with fallbacks where a file is absent or holds nothing usable. The fixture points each
 * path into a temporary directory, where a file exists only once a test writes it. Nearly every
 * check builds a new SystemDeviceInfo, so what carries over from one to the next is on disk, not
 * in an object.
 */
#include "platform/store/device_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "temp_dir.h"

namespace quorel {
namespace {

class SystemDeviceInfoTest : public ::testing::Test {
 protected:
  SystemDeviceInfo::Sources sources() {
    SystemDeviceInfo::Sources s;
    s.machineInfo = dir / "machine-info";
    s.machineId = dir / "machine-id";
    s.productName = dir / "product_name";
    s.hostName = [] { return std::string("vm"); };
    return s;
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
  }
  testing::TempDir dir;
};

TEST_F(SystemDeviceInfoTest, NameIsThePrettyHostNameElseTheHostName) {
  EXPECT_EQ(SystemDeviceInfo(sources()).name(), "vm");
  // On disk the value stands in double quotes with its inner quotes escaped by backslashes; the
  // name must come back with both undone, and the key before it passed over.
  write("machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Laptop\\\"\"\n");
  EXPECT_EQ(SystemDeviceInfo(sources()).name(), "Ann's \"Laptop\"");
  write("machine-info", "PRETTY_HOSTNAME=\n");
  EXPECT_EQ(SystemDeviceInfo(sources()).name(), "vm");
}

TEST_F(SystemDeviceInfoTest, ModelIsTheProductNameElsePC) {
  EXPECT_EQ(SystemDeviceInfo(sources()).model(), "PC");
  // A file holding only blanks counts as no product name, the same as a missing one.
  write("product_name", "  \n");
  EXPECT_EQ(SystemDeviceInfo(sources()).model(), "PC");
  write("product_name", "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ(SystemDeviceInfo(sources()).model(), "ThinkPad X1 Carbon Gen 9");
}

TEST_F(SystemDeviceInfoTest, VendorIdIsDerivedFromTheMachineIdWithoutRevealingIt) {
  write("machine-id", "0123456789abcdef0123456789abcdef\n");
  // HMAC-SHA256 keyed by the machine id over our app id, as a version-4 UUID.
  EXPECT_EQ(SystemDeviceInfo(sources()).identifierForVendor(),
            "D9905FC3-938E-47B6-B3BC-0DAB3F69575B");
}

TEST_F(SystemDeviceInfoTest, WithoutAMachineIdAStoredRandomIdStandsIn) {
  // This word stands where an id should be, and sources() sets no storedVendorId, so there is
  // nothing to derive an id from or keep one in.
  write("machine-id", "uninitialized\n");
  EXPECT_FALSE(SystemDeviceInfo(sources()).identifierForVendor());

  auto s = sources();
  s.storedVendorId = dir / "config" / "vendor-id";
  auto first = SystemDeviceInfo(s).identifierForVendor();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  // A second object must read back what the first one saved; a newly drawn random id would differ.
  EXPECT_EQ(SystemDeviceInfo(s).identifierForVendor(), first);
}

TEST_F(SystemDeviceInfoTest, ADamagedStoredVendorIdIsKeptAsideAndReplaced) {
  auto s = sources();
  s.storedVendorId = dir / "vendor-id";
  std::vector<std::string> lines;
  s.log = [&](std::string_view line) { lines.emplace_back(line); };
  // An empty file, one of 37 zero bytes (the length of a 36-character UUID and its newline), and
  // an id cut off after 18 characters.
  for (const std::string& damage :
       {std::string(), std::string(37, '\0'), std::string("D9905FC3-938E-47B6\n")}) {
    write("vendor-id", damage);
    lines.clear();
    auto id = SystemDeviceInfo(s).identifierForVendor();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(
        *id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    std::ifstream in(dir / "vendor-id");
    std::string saved;
    std::getline(in, saved);
    EXPECT_EQ(saved, *id);
    // Reading the replacement must not log again: the count below still expects the single line
    // from the first call.
    EXPECT_EQ(SystemDeviceInfo(s).identifierForVendor(), id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("vendor id: vendor-id was damaged (", 0), 0u) << lines[0];
  }
}

}  // namespace
}  // namespace quorel
