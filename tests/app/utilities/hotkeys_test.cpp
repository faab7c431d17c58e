// The app's menus and their commands as "quorel-hotkey" events.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/delegate/app_menu.h"
#include "device_fixtures.h"

namespace quorel {
namespace {

using bridge::Json;
using testing::eventsNamed;
using testing::TestApp;
using testing::kUtilities;

// Follows a menu choice or a posted command to the "quorel-hotkey" event that the page gets, and
// checks the menu tree with its key equivalents. This helper reduces the recorded events to their
// command names, which the tests compare as whole lists, so an extra or repeated event fails as
// surely as a missing one. The fixture lends a headless menu bar to the app; a choice made there
// becomes an event only after initHotkeyListener was called. The key equivalents are read straight
// from the tree and need no app.
std::vector<std::string> actions(const TestApp& app) {
  std::vector<std::string> sent;
  for (const auto& data : eventsNamed(app, "quorel-hotkey")) {
    EXPECT_EQ(data.size(), 1u) << data;
    sent.push_back(data.at("action").get<std::string>());
  }
  return sent;
}

struct HotkeyTest : ::testing::Test {
  // The test keeps its own share of the menu bar to choose entries with. It is declared first
  // because the app's initialiser uses it.
  std::shared_ptr<HeadlessMenuBar> menuBar = std::make_shared<HeadlessMenuBar>();
  TestApp app{testing::lending(menuBar)};
};

TEST_F(HotkeyTest, AMenuCommandBeforeTheListenerReachesNobody) {
  // A true result means that the menus hold such an entry, not that anyone heard the command: here
  // it is true and no event follows.
  ASSERT_TRUE(menuBar->choose("openPopularSong"));
  EXPECT_TRUE(app.events.empty());
  app.call(kUtilities, "initHotkeyListener");
  ASSERT_TRUE(menuBar->choose("openPopularSong"));
  EXPECT_EQ(actions(app), (std::vector<std::string>{"openPopularSong"}));
}

// The page chose a command, then asked to listen: the command, still queued
// where commands are posted, reaches nobody.
TEST_F(HotkeyTest, ACommandStillOnItsWayWhenTheListenerStartsReachesNobody) {
  app.queue.async([this] { app.notifications.post("openPopularSong"); });
  app.call(kUtilities, "initHotkeyListener");
  EXPECT_TRUE(app.events.empty());
  ASSERT_TRUE(menuBar->choose("saveSong"));
  EXPECT_EQ(actions(app), (std::vector<std::string>{"saveSong"}));
}

TEST_F(HotkeyTest, TwoSetUpsAreBothAnsweredAndOneChoiceGivesOneEvent) {
  const auto first = app.call(kUtilities, "initHotkeyListener");
  const auto second = app.call(kUtilities, "initHotkeyListener");
  for (const auto& call : {first, second}) {
    ASSERT_TRUE(call.answered());
    EXPECT_FALSE(call.hasError());
  }
  ASSERT_TRUE(menuBar->choose("saveSong"));
  EXPECT_EQ(actions(app), (std::vector<std::string>{"saveSong"}));
}

TEST_F(HotkeyTest, EveryCommandIsForwardedUnderItsOwnNameAndNothingElseIs) {
  app.call(kUtilities, "initHotkeyListener");
  std::vector<std::string> expected;
  for (const char* name : hotkeyCommandNames) {
    app.notifications.post(name);
    expected.emplace_back(name);
  }
  // Only an exact command name is forwarded: "SaveSong" differs from a real command by one
  // capital, and "quorel-hotkey" is the name of the event itself.
  for (const char* other : {"CAPUserShakedDevice", "SaveSong", "quorel-hotkey", ""}) {
    app.notifications.post(other);
  }
  EXPECT_EQ(actions(app), expected);
  // The set drops duplicates, so this catches a name listed twice, which the comparison above
  // would let through. A new command means raising this number.
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), 28u);
}

TEST_F(HotkeyTest, ChoosingAnEntryGivesTheCommandOfThatEntry) {
  app.call(kUtilities, "initHotkeyListener");
  std::vector<std::string> chosen;
  forEachMenuCommand(menuBar->menus(), [&](const MenuElement& entry, const auto&) {
    // A failed ASSERT leaves only the lambda and the walk goes on; the refused entry is then
    // missing from the list and the count below fails too.
    ASSERT_TRUE(menuBar->choose(entry.command));
    chosen.push_back(entry.command);
  });
  // 28 commands less the eight without an entry make 20, which is also the 16 entries with a key
  // plus the four without one in the key test.
  EXPECT_EQ(chosen.size(), 20u);
  EXPECT_EQ(actions(app), chosen);
  // The eight commands without an entry cannot be chosen from the menus.
  for (const char* name :
       {"exportScaleMidi", "togglePlayback", "playbackInstrument", "playbackVolumen", "toggleLoop",
        "toggleClick", "toggleCountIn", "openMidiSetup"}) {
    EXPECT_FALSE(menuBar->choose(name)) << name;
  }
}

// What each key equivalent sends, as a user presses it: Ctrl plus the
// character, with or without Shift.
TEST(AppMenus, KeyEquivalentsSendTheirCommandsAndNoTwoEntriesShareOne) {
  // Shift is part of the key, so ',' and Shift with ',' are two different keys with a command
  // each.
  std::map<std::pair<char, bool>, std::string> byKey;
  std::vector<std::string> pointerOnly;
  forEachMenuCommand(appMenuTree(), [&](const MenuElement& entry, const auto&) {
    EXPECT_TRUE(isHotkeyCommand(entry.command)) << entry.command;
    if (!entry.key) {
      pointerOnly.push_back(entry.command);
      return;
    }
    // emplace does not overwrite: on a clash it keeps the first command and returns false, which
    // lets the message name both entries.
    auto [it, fresh] = byKey.emplace(std::pair{entry.key->input, entry.key->shift}, entry.command);
    EXPECT_TRUE(fresh) << "two entries on one key: " << it->second << " and " << entry.command;
  });
  const std::map<std::pair<char, bool>, std::string> expected = {
      {{'1', false}, "appModeSongwriting"},
      {{'2', false}, "appModeScales"},
      {{'3', false}, "appModeModes"},
      {{',', false}, "openMusicalPreferneces"},
      {{',', true}, "openAppSettings"},
      {{'n', false}, "newSong"},
      {{'o', false}, "openSong"},
      {{'o', true}, "openPopularSong"},
      {{'s', false}, "saveSong"},
      {{'s', true}, "saveSongAs"},
      {{'z', false}, "undo"},
      {{'z', true}, "redo"},
      {{'c', false}, "copyChord"},
      {{'v', false}, "pasteChord"},
      {{'e', false}, "exportMidi"},
      {{'p', false}, "exportPdf"},
  };
  EXPECT_EQ(byKey, expected);
  // Unlike the map, this list depends on order: the entries without a key must come in the order
  // in which the walk meets them.
  EXPECT_EQ(pointerOnly, (std::vector<std::string>{"openUserGuide", "openKeybindings",
                                                   "editSongStructure", "shareLink"}));
}

}  // namespace
}  // namespace quorel
