// The real output path: a JACK server of the test's own (dummy driver, no sound
// card), the app's engine as a JACK client, and a capture client that listens
// to what the app plays.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/plugin_registry.h"
#include "audio_test_support.h"
#include "midi_bytes.h"
#include "platform/bridge/runtime.h"
#include "platform/core/executor.h"

extern char** environ;

namespace quorel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `ready` until it holds or the deadline passes.
template <class F>
bool waitFor(F ready, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

class JackServer {
 public:
  explicit JackServer(const TempDir& dir) : name_("quorel-test-" + std::to_string(getpid())) {
    const std::string tmp = dir.path().string();
    const std::vector<std::string> args = {"jackd", "-n",    name_, "-d", "dummy",
                                           "-r",    "48000", "-p",  "256"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir.path() / "jackd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, tmp.c_str());
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~JackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool started() const { return pid_ > 0; }
  bool exited() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// A JACK client with one input port; remembers the loudest sample it heard and
// records the first seconds it hears from record() on.
class Capture {
 public:
  bool open(const std::string& server) {
    jack_status_t status{};
    client_ =
        jack_client_open("capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (!client_) return false;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Capture::process, this);
    return port_ && jack_activate(client_) == 0;
  }
  ~Capture() {
    if (client_) jack_client_close(client_);
  }
  jack_client_t* client() const { return client_; }
  float peak() const { return peak_.load(); }
  void reset() { peak_.store(0.0f); }

  void record() { recording_.store(true, std::memory_order_release); }
  std::size_t recorded() const { return recorded_.load(std::memory_order_acquire); }
  // The samples recorded so far (call once recorded() says enough).
  std::vector<float> recording() const {
    const std::size_t n = recorded();
    return std::vector<float>(recording_buffer_.begin(),
                              recording_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Capture*>(arg);
    auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    float p = self->peak_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) p = std::max(p, std::abs(in[i]));
    self->peak_.store(p, std::memory_order_relaxed);
    if (self->recording_.load(std::memory_order_acquire)) {
      const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
      const std::size_t n = std::min<std::size_t>(frames, self->recording_buffer_.size() - at);
      std::copy(in, in + n, self->recording_buffer_.begin() + static_cast<std::ptrdiff_t>(at));
      self->recorded_.store(at + n, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<float> peak_{0.0f};
  std::atomic<bool> recording_{false};
  std::vector<float> recording_buffer_ = std::vector<float>(10 * 48000);
  std::atomic<std::size_t> recorded_{0};
};

std::vector<std::string> portsOf(jack_client_t* client, const std::string& pattern) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, 0)) {
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

// A JACK server of the test's own and a capture client on it; the app's
// clients find the server by name.
class JackOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library reports every failed attempt while the server comes up.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    ASSERT_TRUE(server.started()) << "jackd could not be run";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    ASSERT_TRUE(waitFor([&] { return server.exited() || capture.open(server.name()); }) &&
                capture.client())
        << "the JACK server did not come up";
  }
  void TearDown() override { unsetenv("JACK_DEFAULT_SERVER"); }

  TempDir dir;
  JackServer server{dir};
  Capture capture;
};

TEST_F(JackOutput, AfterInitPlayerTheEngineIsAJackClientAndAChordReachesACapturePort) {
  std::vector<std::string> lines;
  {
    PlaybackRig rig(audio::AudioBackend::makeSystem(
        [&lines](std::string_view line) { lines.emplace_back(line); }, "quorel-test"));
    std::vector<float> sine(48000);
    for (std::size_t i = 0; i < sine.size(); ++i) {
      sine[i] = 0.5f *
                static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
    }
    writeWav(rig.samples() / "tone.wav", sine);
    writeText(rig.samples() / "piano.sfz", "<region> sample=tone.wav pitch_keycenter=57\n");

    rig.call("initPlayer");
    EXPECT_TRUE(rig.logged("[SUCCESS] Audio engine initialized (Jack)"));
    EXPECT_TRUE(lines.empty()) << "no fallback to the null output: " << lines.front();
    const auto outputs = portsOf(capture.client(), "^quorel-test:");
    ASSERT_EQ(outputs.size(), 2u) << "the engine is a JACK client with a stereo output";
    ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);

    rig.call("loadSounds", {{"sound", "piano"}});
    rig.t.queue.advance(1.1);  // the loading window, on the app's virtual clock
    EXPECT_EQ(capture.peak(), 0.0f) << "silence before the chord";
    rig.call("play", {{"notes", {57, 61, 64}}, {"stopAllSounds", true}});
    EXPECT_TRUE(waitFor([&] { return capture.peak() > 0.05f; }))
        << "peak heard: " << capture.peak();
  }
}

// The whole app in real time, through the app's own composition root: the
// steady clock, the main queue and the bridge call thread on threads of their
// own, the sound through JACK. A call returns once it and what it made due
// now have run.
class RealtimeApp final : public bridge::Transport {
 public:
  RealtimeApp(const std::filesystem::path& dir, double latencyMargin)
      : root(settings(dir, latencyMargin)) {
    root.console().addSink(lines.sink());
    root.attach(nullptr, this);
  }
  ~RealtimeApp() override { root.detach(); }

  void call(const std::string& method, bridge::Json options = bridge::Json::object(),
            const std::string& plugin = "QuorelPlayback") {
    root.runtime().dispatch(
        {{"id", 1}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}},
        [](const bridge::Json&) {});
    root.settle();
  }
  PlaybackState& state() { return root.application().state<PlaybackState>(); }
  void send(const bridge::Json&) override {}

  CapturedLines lines;  // outlives the root, whose console writes to it
  host::AppHost root;

 private:
  static host::AppHost::Settings settings(const std::filesystem::path& dir, double latencyMargin) {
    host::AppHost::Settings settings;
    settings.mode = host::TimeMode::Realtime;
    Paths paths;
    paths.bundle = dir / "bundle";
    paths.caches = dir / "caches";
    paths.data = dir / "data";
    paths.config = dir / "config";
    settings.paths = std::move(paths);
    settings.installers = {[latencyMargin](host::ServiceContext& context) {
      auto backend = audio::AudioBackend::makeSystem({}, "quorel-realtime");
      backend->setLatencyMargin(latencyMargin);
      context.services.audio = std::move(backend);
    }};
    return settings;
  }
};

TEST_F(JackOutput, AStrummedChordInRealTimeHasItsOnsets1200SamplesApartAsOffline) {
  // The margin covers the main-queue timer running late on a shared, possibly
  // sanitized test machine; it delays every note alike and never spreads them.
  RealtimeApp live(dir.path(), 0.03);
  writeWav(dir / "bundle" / "Samples" / "dc.wav", dc(0.3f, 2.0));
  writeText(dir / "bundle" / "Samples" / "guitar-acoustic.sfz",
            "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n");
  live.call("initPlayer");
  ASSERT_TRUE(live.lines.contains("[SUCCESS] Audio engine initialized (Jack)"));
  const auto outputs = portsOf(capture.client(), "^quorel-realtime:");
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);
  live.call("loadSounds", {{"sound", "guitar-acoustic"}});
  ASSERT_TRUE(live.state().staggerChordNotes);
  // Each onset a step, found to the sample.
  live.state().songSampler.setAttackDuration(0.0f);
  ASSERT_TRUE(waitFor([&] { return !live.state().soundsLoading; }));

  capture.record();
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > 4800; }));
  live.call("play", {{"notes", {60, 64, 67}}, {"stopAllSounds", false}});
  const std::size_t enough = capture.recorded() + 48000 / 2;
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > enough; }));

  const std::vector<float> heard = capture.recording();
  std::vector<std::size_t> onsets;
  for (std::size_t f = 1; f < heard.size(); ++f) {
    if (heard[f] - heard[f - 1] > 0.1f) onsets.push_back(f);
  }
  ASSERT_EQ(onsets.size(), 3u);
  EXPECT_NEAR(static_cast<double>(onsets[1] - onsets[0]), 1200.0, 2.0);
  EXPECT_NEAR(static_cast<double>(onsets[2] - onsets[0]), 2400.0, 2.0);
}

// A song with its click track through the sequencer in real time: the clicks a
// beat apart and the song's strummed chord between them, on the samples the
// offline render puts them on.
TEST_F(JackOutput, ASongsClicksAndStrumInRealTimeAreSpacedAsOffline) {
  RealtimeApp live(dir.path(), 0.03);
  const auto samples = dir / "bundle" / "Samples";
  writeWav(samples / "click-track" / "C4.wav", dc(0.5f, 0.1), 60);
  writeWav(samples / "click-track" / "C3.wav", dc(0.25f, 0.1), 48);
  writeWav(samples / "dc.wav", dc(0.3f, 2.0));
  writeText(samples / "guitar-acoustic.sfz",
            "<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0\n");
  std::filesystem::create_directories(dir / "caches");
  // 120 BPM: a beat is 24000 frames; the chord at beat 1.5 is strummed 1200 apart.
  std::ofstream(dir / "caches" / "song.mid", std::ios::binary) << MidiBytes()
                                                                      .tempo(0, 120)
                                                                      .note(1.5, 0.1, 60)
                                                                      .note(1.5, 0.1, 64)
                                                                      .note(1.5, 0.1, 67)
                                                                      .endAt(4)
                                                                      .bytes();
  live.call("initPlayer");
  ASSERT_TRUE(live.lines.contains("[SUCCESS] Audio engine initialized (Jack)"));
  const auto outputs = portsOf(capture.client(), "^quorel-realtime:");
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(jack_connect(capture.client(), outputs[0].c_str(), "capture:in"), 0);
  live.call("volume", {{"id", "click"}, {"payload", 1}});
  live.call("loadSounds", {{"sound", "guitar-acoustic"}});
  live.state().songSampler.setAttackDuration(0.0f);
  ASSERT_TRUE(waitFor([&] { return !live.state().soundsLoading; }));
  live.call("prepare",
            {{"midiFileName", "song.mid"},
             {"timeSignature", {4, 4}},
             {"songLengthInBeats", 4},
             {"createClickTrack", true}},
            "QuorelSequencer");
  ASSERT_TRUE(live.lines.contains("createSequencerClickTrack"));

  capture.record();
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > 4800; }));
  live.call("play", bridge::Json::object(), "QuorelSequencer");
  const std::size_t enough = capture.recorded() + 48000 * 3 / 2;
  ASSERT_TRUE(waitFor([&] { return capture.recorded() > enough; }));
  live.call("stop", bridge::Json::object(), "QuorelSequencer");

  const std::vector<float> heard = capture.recording();
  std::vector<std::size_t> onsets;
  for (std::size_t f = 1; f < heard.size(); ++f) {
    if (heard[f] - heard[f - 1] > 0.1f) onsets.push_back(f);
  }
  // Clicks on beats 0 and 1, the strum at 1.5, the click on beat 2.
  ASSERT_GE(onsets.size(), 6u);
  const double first = static_cast<double>(onsets[0]);
  const double expected[] = {0, 24000, 36000, 37200, 38400, 48000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(static_cast<double>(onsets[i]) - first, expected[i], 2.0) << "onset " << i;
  }
}

}  // namespace
}  // namespace quorel::testing
