/*
 * Checks which plugins and methods a page can reach, by name, order and count. Some tests read the
 * registry of a running TestApp; others ask PluginClass for a plugin's methods directly, with no
 * application at all. The expected names and counts are written out by hand, so adding, removing
 * or reordering a bridged method needs a matching change here.
 */
#include <gtest/gtest.h>

#include "app/cookies/quorel_cookies.h"
#include "app/datasync/quorel_data_sync.h"
#include "app/draganddrop/quorel_drag_and_drop.h"
#include "app/playback/quorel_playback.h"
#include "app/sequencer/quorel_sequencer.h"
#include "app/utilities/quorel_utilities.h"
#include "test_app.h"

namespace quorel {
namespace {

using bridge::PluginClass;

TEST(BridgeRegistry, SixPluginsInOrderWithTheirMethodCounts) {
  testing::TestApp t;
  const auto& registry = t.runtime->registry();
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"QuorelDataSync", 12}, {"QuorelCookies", 1},     {"QuorelUtilities", 12},
      {"QuorelDragAndDrop", 4}, {"QuorelPlayback", 17}, {"QuorelSequencer", 9}};
  // This has to stop the test on a mismatch, because the loop below uses the registry's indexes to
  // read the expected list.
  ASSERT_EQ(registry.size(), expected.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(registry[i].pluginId, expected[i].first);
    EXPECT_EQ(registry[i].jsName, expected[i].first);
    auto methods = registry[i].methodList();
    EXPECT_EQ(methods.size(), expected[i].second) << registry[i].pluginId;
    // Each bridged method reports a promise as its return type, including those that have no data
    // to give back.
    for (const auto& m : methods) EXPECT_EQ(m.returnType, "promise") << m.name;
    total += methods.size();
  }
  // The sum of the table above: 12 + 1 + 12 + 4 + 17 + 9.
  EXPECT_EQ(total, 55u);
}

TEST(BridgeRegistry, MethodListKeepsDeclarationOrder) {
  auto names = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
  };
  EXPECT_EQ(names(PluginClass<QuorelSequencer>::methodList()),
            (std::vector<std::string>{"prepare", "play", "stop", "setLooping", "setTimeSignature",
                                      "setTempo", "getCurrentPosition",
                                      "observeAnimationRequests", "playClickSound"}));
  EXPECT_EQ(names(PluginClass<QuorelDragAndDrop>::methodList()),
            (std::vector<std::string>{"addDragSubview", "removeDragSubview", "setDragSource",
                                      "updatePositionOfDragSubview"}));
  // Just the two ends of this longer list are pinned here; its length of 17 is checked in the
  // registry test.
  auto playback = names(PluginClass<QuorelPlayback>::methodList());
  EXPECT_EQ(playback.front(), "play");
  EXPECT_EQ(playback.back(), "observeMidiInput");
  EXPECT_EQ(names(PluginClass<QuorelCookies>::methodList()),
            std::vector<std::string>{"setCookieState"});
}

TEST(BridgeRegistry, LookupIsExactAndCaseSensitive) {
  auto play = PluginClass<QuorelPlayback>::findMethod("play");
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->name, "play");
  EXPECT_EQ(play->returnType, "promise");
  EXPECT_FALSE(PluginClass<QuorelPlayback>::findMethod("Play"));
  // An empty name and a trailing space must miss as well, so the lookup neither trims its input
  // nor falls back to a default method.
  EXPECT_FALSE(PluginClass<QuorelPlayback>::findMethod(""));
  EXPECT_FALSE(PluginClass<QuorelPlayback>::findMethod("play "));
  // Names are per plugin: the sequencer has its own "play", but not "volume".
  EXPECT_TRUE(PluginClass<QuorelSequencer>::findMethod("play"));
  EXPECT_FALSE(PluginClass<QuorelSequencer>::findMethod("volume"));
}

// These are names of native operations that a page must not be able to call. They are looked up
// directly first, then one of them is sent through the bridge.
TEST(BridgeRegistry, InternalOperationsAreNotReachable) {
  for (const char* internal : {"stopNative", "playChordNotes", "initAudioEngine",
                               "loadSoundsNative", "setAllMixerVolumes", "handleRouteChange"}) {
    EXPECT_FALSE(PluginClass<QuorelPlayback>::findMethod(internal)) << internal;
  }
  EXPECT_FALSE(PluginClass<QuorelSequencer>::findMethod("createSequencerClickTrack"));
  EXPECT_FALSE(PluginClass<QuorelDataSync>::findMethod("setInitialStorageLocation"));

  testing::TestApp t;
  // A call to an unlisted method is still answered, with an error code the page can act on, so its
  // promise does not stay open.
  auto call = t.call("QuorelPlayback", "stopNative");
  ASSERT_TRUE(call.hasError());
  EXPECT_EQ(call.message()["error"]["code"], "UNKNOWN_METHOD");
}

TEST(BridgeRegistry, MethodListIsBuiltAfreshEachTime) {
  auto first = PluginClass<QuorelDataSync>::methodList();
  // Emptying one caller's list must leave the next caller with all 12 entries.
  first.clear();
  EXPECT_EQ(PluginClass<QuorelDataSync>::methodList().size(), 12u);
}

// Both constructors are tried, since each has to leave the flag cleared. The default one also
// leaves the bridge null, while the other keeps the plugin id and name it is given.
TEST(BridgeRegistry, UtilitiesConstructionClearsHotkeyFlag) {
  QuorelUtilities plain;
  EXPECT_FALSE(plain.hotkeyListenerAdded);
  EXPECT_EQ(plain.bridge(), nullptr);
  QuorelUtilities full(nullptr, "QuorelUtilities", "QuorelUtilities");
  EXPECT_FALSE(full.hotkeyListenerAdded);
  EXPECT_EQ(full.pluginId(), "QuorelUtilities");
  EXPECT_EQ(full.pluginName(), "QuorelUtilities");
}

}  // namespace
}  // namespace quorel
