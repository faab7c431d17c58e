// The device id, made once and kept in the configuration directory, and what a
// power loss may leave of the file that keeps it. The id names the local
// defaults file: an id lost is every local value lost.

#include "platform/store/device_id.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "file_contents.h"
#include "peer_process.h"
#include "platform/store/sqlite_local_defaults.h"
#include "temp_dir.h"

namespace quorel {
namespace {

using nlohmann::json;

using testing::contentsOf;

// What a power loss leaves when it strikes between the steps of a write: the
// data is in a temporary file, durably, but never took its place.
struct PowerCut {};

FileWriteResult writeDataThenStop(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = target.parent_path() / ("." + target.filename().string() + ".tmp-cut");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
  return {};
}

class DeviceId : public ::testing::Test {
 protected:
  std::string start(const FileWriter& write = writeFileAtomically) {
    return storedDeviceId(
        dir.path(), [this](std::string_view line) { lines.emplace_back(line); }, write);
  }
  // A local store as the app leaves it, holding `keys` values.
  void fillStore(const std::string& device, int keys,
                 std::filesystem::file_time_type written = {}) {
    {
      SqliteLocalDefaults store(localDefaultsFile(dir.path(), device));
      for (int i = 0; i < keys; ++i) store.setString("key-" + std::to_string(i), device);
    }
    if (written != std::filesystem::file_time_type{}) {
      std::filesystem::last_write_time(localDefaultsFile(dir.path(), device), written);
    }
  }
  std::string idFile() const { return contentsOf(dir / "device-id"); }
  std::vector<std::string> keptAside() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
      auto name = item.path().filename().string();
      if (name.rfind("device-id.damaged-", 0) == 0) names.push_back(name);
    }
    return names;
  }
  bool logged(std::string_view text) const {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing::TempDir dir;
  std::vector<std::string> lines;
};

TEST_F(DeviceId, IsMadeOnceAndKept) {
  const std::string id = start();
  EXPECT_TRUE(isMadeDeviceId(id)) << id;
  EXPECT_EQ(idFile(), id + "\n");
  EXPECT_EQ(start(), id);
  EXPECT_TRUE(lines.empty());
}

TEST_F(DeviceId, ADamagedOrMissingFileTakesTheIdOfTheLocalStoreAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
  };
  for (const Case& c :
       {Case{"empty", std::string()}, Case{"zero-filled", std::string(12, '\0')},
        Case{"torn", std::string("vm-01\0\0\0\0\0\0\n", 12)}, Case{"missing", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
      std::filesystem::remove_all(item.path());
    }
    lines.clear();
    fillStore("vm-0123abcd", 3);
    if (c.file) std::ofstream(dir / "device-id", std::ios::binary) << *c.file;

    EXPECT_EQ(start(), "vm-0123abcd");
    EXPECT_EQ(idFile(), "vm-0123abcd\n");
    EXPECT_TRUE(logged("found in defaults-vm-0123abcd.sqlite3, the only local store")) << c.name;
    auto aside = keptAside();
    ASSERT_EQ(aside.size(), c.file ? 1u : 0u);
    if (c.file) {
      EXPECT_EQ(contentsOf(dir / aside[0]), *c.file);
    }

    lines.clear();
    EXPECT_EQ(start(), "vm-0123abcd");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(keptAside().size(), aside.size());
  }
}

TEST_F(DeviceId, AmongSeveralStoresTheNewestHoldingDataIsTaken) {
  const auto now = std::filesystem::file_time_type::clock::now();
  using std::chrono::hours;
  fillStore("vm-aaaaaaaa", 2, now - hours(4));
  fillStore("vm-cccccccc", 1, now - hours(3));
  fillStore("vm-bbbbbbbb", 0, now - hours(2));  // made after the loss, never written
  fillStore("phone", 5, now - hours(1));        // a device named with --device
  std::ofstream(dir / "device-id");

  EXPECT_EQ(start(), "vm-cccccccc");
  EXPECT_TRUE(logged("found in defaults-vm-cccccccc.sqlite3, the newest of 2 holding data"));
}

TEST_F(DeviceId, StoresOfNamedDevicesAreNotTakenForOurOwn) {
  fillStore("phone", 5);
  std::ofstream(dir / "device-id");
  const std::string id = start();
  EXPECT_TRUE(isMadeDeviceId(id)) << id;
  EXPECT_EQ(idFile(), id + "\n");
  EXPECT_TRUE(logged("device-id was damaged (empty): kept as device-id.damaged-"));
}

// Where the write of the id file is cut off after its data but before it takes
// its place, the next start still ends up with the id the data is kept under.
TEST_F(DeviceId, TheIdSurvivesAWriteCutOffBeforeTheRename) {
  // The first start could not save its id, went on with it, and wrote data.
  const std::string first = start([](const auto& target, std::string_view bytes, Placement) {
    writeDataThenStop(target, bytes);
    return FileWriteResult{std::make_error_code(std::errc::io_error), "link"};
  });
  EXPECT_TRUE(logged("cannot save device-id (link: "));
  EXPECT_FALSE(std::filesystem::exists(dir / "device-id"));
  fillStore(first, 2);
  EXPECT_EQ(start(), first);
  EXPECT_EQ(idFile(), first + "\n");

  // The power went while a damaged file was being replaced by the recovered id.
  std::ofstream(dir / "device-id", std::ios::trunc);
  EXPECT_THROW(start([](const auto& target, std::string_view bytes, Placement) {
                 writeDataThenStop(target, bytes);
                 throw PowerCut{};
                 return FileWriteResult{};
               }),
               PowerCut);
  EXPECT_EQ(start(), first);
  EXPECT_EQ(idFile(), first + "\n");
}

TEST_F(DeviceId, InstancesStartingAtOnceAgreeOnOneId) {
  std::vector<std::string> ids(6);
  std::vector<std::thread> starting;
  for (auto& id : ids) {
    starting.emplace_back([&] { id = storedDeviceId(dir.path(), [](std::string_view) {}); });
  }
  for (auto& t : starting) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(idFile(), ids[0] + "\n");
}

// The app itself, started twice without --device: between the two runs a
// power loss has left the id file empty.
TEST(DeviceIdApp, AnEmptyIdFileAfterAPowerLossFindsTheLocalDataAgain) {
  testing::TempDir dir;
  ::unsetenv("QUOREL_DEVICE");
  auto run = [&](const std::string& name, const std::vector<std::string>& calls) {
    auto file = dir / (name + ".jsonl");
    std::ofstream script(file);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      script << R"({"at": )" << i << R"(, "plugin": "QuorelDataSync", )" << calls[i] << "}\n";
    }
    script.close();
    testing::PeerProcess tool({QUOREL_TOOL, "script", "--data-dir", (dir / "data").string(),
                               "--config-dir", (dir / "config").string(), "--cache-dir",
                               (dir / "caches").string(), file.string()});
    tool.waitForExit();
    std::vector<json> results;
    for (const auto& line : tool.lines()) {
      if (line.value("type", "") == "answer") results.push_back(line["result"]);
    }
    return results;
  };
  run("write", {R"("method": "setInUserDefaults", "options": {"key": "song", "value": "verse"})",
                R"("method": "set", "options": {"key": "chord", "value": "Am7"})"});
  const std::string id = contentsOf(dir / "config" / "device-id");
  ASSERT_FALSE(id.empty());
  std::filesystem::resize_file(dir / "config" / "device-id", 0);

  auto results = run("read", {R"("method": "getFromUserDefaults", "options": {"key": "song"})",
                              R"("method": "getAllKeys")"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], json({{"key", "song"}, {"value", "verse"}}));
  const auto localKeys = results[1]["localKeys"].get<std::string>();
  EXPECT_NE(localKeys.find("\"song\""), std::string::npos) << localKeys;
  EXPECT_NE(localKeys.find("\"chord\""), std::string::npos) << localKeys;
  EXPECT_EQ(contentsOf(dir / "config" / "device-id"), id);
  int stores = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir / "config")) {
    stores += item.path().extension() == ".sqlite3";
  }
  EXPECT_EQ(stores, 1);
}

// A device name too long to name the device's files is refused on the command
// line, with the reason, before anything is opened.
TEST(DeviceIdApp, ADeviceNameTooLongForAFileNameIsRefusedAtOnce) {
  testing::TempDir dir;
  ::unsetenv("QUOREL_DEVICE");
  auto run = [&](const std::string& device) {
    const auto err = dir / "stderr.txt";
    const std::string command = std::string(QUOREL_TOOL) + " methods --config-dir '" +
                                (dir / "config").string() + "' --data-dir '" +
                                (dir / "data").string() + "' --device " + device +
                                " >/dev/null 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return std::make_pair(status, contentsOf(err));
  };
  auto [refused, why] = run(std::string(300, 'd'));
  EXPECT_NE(refused, 0);
  EXPECT_NE(why.find("a device name must fit in 200 bytes of a file name"), std::string::npos)
      << why;
  EXPECT_NE(why.find("this one takes 300"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "cloud"));

  auto [taken, nothing] = run(std::string(200, 'd'));
  EXPECT_EQ(taken, 0) << nothing;
}

}  // namespace
}  // namespace quorel
