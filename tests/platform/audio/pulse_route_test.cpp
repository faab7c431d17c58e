// The sound server's default output moving under a running app: PulseAudio's
// protocol (which PipeWire serves too), on a server of the test's own with two
// null outputs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "jack_rig.h"
#include "platform/audio/output/default_sink_watch.h"
#include "pulse_server.h"

namespace quorel::testing {
namespace {

using audio::DefaultSinkWatch;

// The server's index of a sink, from `pactl list short sinks`.
std::string sinkIndex(const PulseServer& server, const TempDir& dir, const std::string& name) {
  // The output is captured in a file that is read back from dir, so dir has to be the folder the
  // server was created with.
  server.pactl("list short sinks", "sinks.txt");
  std::ifstream in(dir / "sinks.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string index, sink;
    // The first two columns are the index and the name; the rest of the line is ignored.
    fields >> index >> sink;
    if (sink == name) return index;
  }
  // No index looks like this, so a sink that is not listed makes the caller's comparison fail.
  return "?";
}

// The sinks that streams play to, from `pactl list short sink-inputs`.
std::vector<std::string> streamSinks(const PulseServer& server, const TempDir& dir) {
  server.pactl("list short sink-inputs", "inputs.txt");
  std::ifstream in(dir / "inputs.txt");
  std::vector<std::string> sinks;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string index, sink;
    // Here the second column is the index of the sink, not its name, which is why callers compare
    // it with sinkIndex.
    if (fields >> index >> sink) sinks.push_back(sink);
  }
  return sinks;
}

TEST(DefaultSinkWatch, TellsEachChangeOfTheDefaultOutputOnceAndNotTheOneItFound) {
  TempDir dir;
  PulseServer server(dir.path());
  ASSERT_TRUE(server.ready()) << "see pulseaudio.log";
  std::mutex mutex;
  std::vector<std::string> heard;
  std::string whyNot;
  auto watch = DefaultSinkWatch::start(
      [&](const std::string& sink) {
        // The watch calls back while the test is polling, so both sides take the mutex to touch
        // the list.
        std::lock_guard lock(mutex);
        heard.push_back(sink);
      },
      &whyNot);
  ASSERT_TRUE(watch) << whyNot;
  auto heardCount = [&] {
    std::lock_guard lock(mutex);
    return heard.size();
  };

  ASSERT_EQ(server.pactl("set-default-sink second"), 0);
  ASSERT_TRUE(waitFor([&] { return heardCount() == 1; }));
  // A report of this repeat would leave an extra "second" in the list compared at the end.
  ASSERT_EQ(server.pactl("set-default-sink second"), 0);  // no change
  ASSERT_EQ(server.pactl("set-default-sink first"), 0);
  ASSERT_TRUE(waitFor([&] { return heardCount() == 2; }));
  // The watch is ended before the list is read, because the comparison below takes no lock.
  watch.reset();
  EXPECT_EQ(heard, (std::vector<std::string>{"second", "first"}));
}

TEST(DefaultSinkWatch, WithoutAServerItSaysWhyAndStartsNothing) {
  TempDir dir;
  // Points the client at a socket path in the fresh folder where no server listens; the last
  // argument replaces a value set earlier.
  setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-here").string()).c_str(), 1);
  std::string whyNot;
  EXPECT_FALSE(DefaultSinkWatch::start([](const std::string&) {}, &whyNot));
  EXPECT_FALSE(whyNot.empty());
}

TEST(PulseRoute, WhenTheDefaultOutputMovesTheAppRebuildsItsOutputOntoIt) {
  TempDir dir;
  PulseServer server(dir.path());
  ASSERT_TRUE(server.ready()) << "see pulseaudio.log";
  // No JACK server answers: the app plays through PulseAudio.
  setenv("JACK_DEFAULT_SERVER", ("quorel-none-" + std::to_string(getpid())).c_str(), 1);
  RealtimeApp live(dir.path(), 0.03);
  live.call("initPlayer");
  // The line is built from the driver actually chosen and kept as a string. The rebuilt output has
  // to log the very same text, which is how it is counted further down.
  const std::string initialized = "[SUCCESS] Audio engine initialized (" +
                                  live.state().audioEngine.driver().describe() + ")";
  ASSERT_TRUE(live.lines.contains(initialized)) << initialized;
  ASSERT_NE(initialized.find("Pulse"), std::string::npos) << initialized;
  // One stream, on the first sink, is the starting point; without it the move could not be told
  // from a stream that began on the second.
  ASSERT_EQ(streamSinks(server, dir), std::vector<std::string>{sinkIndex(server, dir, "first")});

  ASSERT_EQ(server.pactl("set-default-sink second"), 0);
  ASSERT_TRUE(waitFor([&] {
    return live.lines.contains("The audio output moved: the default output is now \"second\"");
  }));
  // The line's second appearance marks the end of the rebuild, so the streams are listed only
  // after it.
  ASSERT_TRUE(waitFor([&] { return live.lines.count(initialized) == 2; }));
  EXPECT_EQ(live.lines.count("Audio Output change"), 1u);
  // Comparing the whole list also shows that the old stream is gone, not just that a new one has
  // joined it.
  EXPECT_EQ(streamSinks(server, dir), std::vector<std::string>{sinkIndex(server, dir, "second")});
}

}  // namespace
}  // namespace quorel::testing
