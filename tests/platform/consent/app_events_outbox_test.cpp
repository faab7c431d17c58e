// The app-events settings and outbox in SQLite, and what `quorel events` and
// `quorel consent` show of them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/appevents/local_app_events.h"
#include "platform/appevents/sqlite_app_events_store.h"
#include "platform/bridge/json.h"
#include "platform/consent/prompted_tracking_authorization.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

// Returns the same text at each call, so stored times can be compared exactly. The lambda holds
// its own copy of the text and can outlive the argument.
WallTime fixedTime(std::string text) {
  return [text] { return text; };
}

TEST(AppEventsOutbox, SettingsStartFromTheConfigurationThenWhatWasSetLasts) {
  TempDir dir;
  const auto file = appEventsFile(dir.path());
  {
    // The inner scope ends this object before the file is opened again, so the second one has to
    // find the values on disk. The configuration gives advertiser ID on and automatic logging off;
    // both are then flipped.
    LocalAppEvents events(openSqliteAppEventsStore(file), AppEventsConfiguration{true, false});
    EXPECT_TRUE(events.isAdvertiserIDCollectionEnabled());
    EXPECT_FALSE(events.isAutoLogAppEventsEnabled());
    events.setAutoLogAppEventsEnabled(true);
    events.setAdvertiserIDCollectionEnabled(false);
  }
  // Given the same configuration as the first: had it won over the file, both expectations below
  // would fail.
  LocalAppEvents reopened(openSqliteAppEventsStore(file), AppEventsConfiguration{true, false});
  EXPECT_FALSE(reopened.isAdvertiserIDCollectionEnabled());
  EXPECT_TRUE(reopened.isAutoLogAppEventsEnabled());
}

TEST(AppEventsOutbox, EventsKeepTheirOrderTimeAndTheSettingsInForce) {
  TempDir dir;
  const auto file = appEventsFile(dir.path());
  {
    LocalAppEvents events(openSqliteAppEventsStore(file), {},
                          fixedTime("2026-01-02T03:04:05.678Z"));
    // Recorded while both settings are still off, as the empty configuration leaves them.
    events.applicationDidFinishLaunching(LaunchOptions{{"url", "quorel:song/1"}});
    events.setAutoLogAppEventsEnabled(true);
    events.activateApp();
    events.applicationDidFinishLaunching(std::nullopt);
  }
  // Reads the rows through a new store, without a LocalAppEvents, so nothing held in memory can
  // stand in for the file.
  auto box = openSqliteAppEventsStore(file)->events();
  ASSERT_EQ(box.size(), 3u);
  EXPECT_EQ(box[0].name, "launch");
  EXPECT_EQ(box[0].launchOptions, (LaunchOptions{{"url", "quorel:song/1"}}));
  // An event carries the settings of the moment it was recorded: automatic logging came on after
  // this launch and does not change it.
  EXPECT_FALSE(box[0].autoLogAppEventsEnabled);
  EXPECT_EQ(box[1].name, "activateApp");
  EXPECT_TRUE(box[1].autoLogAppEventsEnabled);
  EXPECT_FALSE(box[1].advertiserIDCollectionEnabled);
  EXPECT_EQ(box[2].name, "launch");
  // A launch recorded with std::nullopt reads back with empty options.
  EXPECT_TRUE(box[2].launchOptions.empty());
  for (std::size_t i = 0; i < box.size(); ++i) {
    EXPECT_EQ(box[i].time, "2026-01-02T03:04:05.678Z");
    if (i > 0) {
      EXPECT_EQ(box[i].sequence, box[i - 1].sequence + 1);
    }
  }
}

TEST(AppEventsOutbox, KeepsOnlyTheNewestEventsUpToItsLimit) {
  TempDir dir;
  // With a limit of 3, five events numbered 1 to 5 leave 3, 4 and 5. Dropping old rows does not
  // renumber the rest.
  LocalAppEvents events(openSqliteAppEventsStore(appEventsFile(dir.path()), 3));
  for (int i = 0; i < 5; ++i) events.activateApp();
  auto box = events.outbox();
  ASSERT_EQ(box.size(), 3u);
  EXPECT_EQ(box.front().sequence, 3);
  EXPECT_EQ(box.back().sequence, 5);
}

TEST(AppEventsOutbox, TheTimeIsUtcToTheMillisecond) {
  const std::string now = utcNowText();
  // The form is 2026-01-02T03:04:05.678Z: ten characters of date, T at index 10, eight of time,
  // the point at 19, three digits and Z at 23, 24 in all.
  ASSERT_EQ(now.size(), 24u) << now;
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

// The command-line tool, as a user runs it.
std::string run(const std::string& arguments, int* status = nullptr) {
  std::string output;
  // The command goes through the shell, which splits the arguments at spaces. Stderr is folded
  // into the output, so an unexpected complaint breaks the exact comparisons.
  FILE* pipe = popen((std::string(QUOREL_TOOL) + " " + arguments + " 2>&1").c_str(), "r");
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  // Waits for the tool to end and gives its wait status, from which WEXITSTATUS takes the exit
  // code.
  const int result = pclose(pipe);
  if (status) *status = WEXITSTATUS(result);
  return output;
}

TEST(QuorelTool, EventsListsTheOutboxAsJsonLines) {
  TempDir dir;
  const auto data = dir / "data";
  int status = -1;
  // With no data directory the list is empty and the exit code is still 0.
  EXPECT_EQ(run("events --data-dir " + data.string(), &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(data)) << "listing makes nothing";
  {
    // The data directory does not exist yet, so opening the store has to make it.
    LocalAppEvents events(openSqliteAppEventsStore(appEventsFile(data)), {},
                          fixedTime("2026-01-02T03:04:05.678Z"));
    events.applicationDidFinishLaunching(std::nullopt);
    events.setAdvertiserIDCollectionEnabled(true);
    events.activateApp();
  }
  // Compared as text, so the order of the keys counts too. A launch shows its options even when
  // empty, while activateApp has no such key.
  EXPECT_EQ(run("events --data-dir " + data.string(), &status),
            R"({"sequence":1,"event":"launch","time":"2026-01-02T03:04:05.678Z",)"
            R"("advertiserIDCollectionEnabled":false,"autoLogAppEventsEnabled":false,)"
            R"("launchOptions":{}})"
            "\n"
            R"({"sequence":2,"event":"activateApp","time":"2026-01-02T03:04:05.678Z",)"
            R"("advertiserIDCollectionEnabled":true,"autoLogAppEventsEnabled":false})"
            "\n");
  EXPECT_EQ(status, 0);
}

TEST(QuorelTool, ConsentShowsTheKeptAnswerAndResetForgetsIt) {
  TempDir dir;
  const std::string flag = " --config-dir " + (dir / "config").string();
  EXPECT_EQ(run("consent" + flag), "not-determined\n");
  std::filesystem::create_directories(dir / "config");
  // Written by hand in the form the tool reads: the status word and a newline.
  std::ofstream(trackingAnswerFile(dir / "config")) << "denied\n";
  EXPECT_EQ(run("consent" + flag), "denied\n");
  int status = -1;
  EXPECT_EQ(run("consent --reset" + flag, &status),
            "tracking answer forgotten: the app asks again\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("consent" + flag), "not-determined\n");
  // A second reset finds nothing to remove, which changes the message but not the exit code.
  EXPECT_EQ(run("consent --reset" + flag, &status), "no tracking answer was kept\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quorel::testing
