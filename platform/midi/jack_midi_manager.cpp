// The MIDI ports on a JACK server, written on libjack itself: JACK MIDI puts
// every event on a frame of the period, which is what lets a note leave on
// the frame of its due time.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/jack_process.h"
#include "platform/midi/cycle_schedule.h"
#include "platform/midi/input_pump.h"
#include "platform/midi/system_midi.h"

namespace quorel::midi {
namespace {

class JackMidiManager final : public MidiManager {
 public:
  JackMidiManager(const Clock& clock, jack_client_t* client, std::string clientName,
                  MidiLogSink log)
      : client_(client),
        client_name_(std::move(clientName)),
        log_(std::move(log)),
        clock_offset_(measureClockOffset(clock)) {
    listen(client);
    // Another client of the process may be the one libjack tells.
    process_listener_ = JackProcess::get().listen([this] { lose(); });
  }
  ~JackMidiManager() override {
    JackProcess::get().stopListening(process_listener_);
    {
      std::lock_guard lock(watch_mutex_);
      stopping_ = true;
    }
    watch_wake_.notify_all();
    if (watch_.joinable()) watch_.join();
    if (jack_client_t* client = client_.load()) {
      if (gone()) {
        closeDead();
      } else {
        jack_deactivate(client);
        jack_client_close(client);
      }
    }
  }
  JackMidiManager(const JackMidiManager&) = delete;
  JackMidiManager& operator=(const JackMidiManager&) = delete;

  bool activate() {
    if (jack_activate(client_.load()) != 0) return false;
    watch_ = std::thread([this] { watchServer(); });
    return true;
  }

  std::string describe() const override { return "JACK"; }

  void removeAllVirtualOutputs() override {
    std::lock_guard lock(ports_mutex_);
    output_names_.clear();
    destination_.reset();
    if (gone()) return;
    if (jack_port_t* port = output_.exchange(nullptr)) jack_port_unregister(client_.load(), port);
  }

  bool createVirtualOutput(const std::string& name) override {
    std::lock_guard lock(ports_mutex_);
    if (gone() || output_.load()) return false;
    jack_port_t* port = jack_port_register(client_.load(), name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsOutput, 0);
    if (!port) return false;
    output_.store(port);
    output_names_.push_back(name);
    return true;
  }

  std::optional<std::string> connectToFirstDestination() override {
    std::lock_guard lock(ports_mutex_);
    destination_ = connectOutputLocked();
    return destination_;
  }

  std::vector<std::string> virtualOutputPorts() const override {
    std::lock_guard lock(ports_mutex_);
    return output_names_;
  }

  void send(const ShortMessage& message, double at) override {
    if (gone() || !output_.load(std::memory_order_acquire)) return;
    schedule_.push(message, std::isfinite(at) ? at + clock_offset_ : at);
  }

  bool createVirtualInput(const std::string& name) override {
    std::lock_guard lock(ports_mutex_);
    if (gone()) return false;
    if (input_.load()) return name == input_name_;
    jack_port_t* port = jack_port_register(client_.load(), name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
    if (!port) return false;
    input_name_ = name;
    input_.store(port);
    return true;
  }

  void setInputHandler(InputHandler handler) override { pump_.setHandler(std::move(handler)); }
  void serverMayBeBack() override {
    if (!gone()) return;
    {
      std::lock_guard lock(watch_mutex_);
      quick_looks_ = kQuickLooks;
    }
    watch_wake_.notify_all();
  }
  std::uint64_t droppedInput() const override { return pump_.dropped(); }

 private:
  bool gone() const { return gone_.load(std::memory_order_acquire); }

  void listen(jack_client_t* client) {
    jack_set_process_callback(client, &JackMidiManager::process, this);
    jack_on_shutdown(client, &JackMidiManager::serverGone, this);
  }

  // The source to the first input of another program. Holds ports_mutex_.
  std::optional<std::string> connectOutputLocked() {
    jack_client_t* client = client_.load();
    jack_port_t* output = output_.load();
    if (gone() || !output) return std::nullopt;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports) return std::nullopt;
    std::optional<std::string> connected;
    for (const char** name = ports; *name && !connected; ++name) {
      jack_port_t* port = jack_port_by_name(client, *name);
      if (!port || jack_port_is_mine(client, port)) continue;
      const int result = jack_connect(client, jack_port_name(output), *name);
      if (result == 0 || result == EEXIST) connected = *name;
    }
    jack_free(ports);
    return connected;
  }

  // Once the server has gone, closes its client at once; while it is away,
  // looks for it again every kLookEvery, and every kQuickLook for a while when
  // told it may be back; once it is back, a new client makes the same ports
  // under the same names, and the source is connected again as it was, so that
  // other programs find them where they were. A look that finds nothing costs
  // one refused connection.
  void watchServer() {
    constexpr auto kLookEvery = std::chrono::milliseconds(500);
    constexpr auto kQuickLook = std::chrono::milliseconds(10);
    std::unique_lock lock(watch_mutex_);
    while (!stopping_) {
      if (close_dead_) {
        close_dead_ = false;
        lock.unlock();
        closeDead();
        lock.lock();
        continue;
      }
      if (quick_looks_ > 0) {
        --quick_looks_;
        watch_wake_.wait_for(lock, kQuickLook, [this] { return stopping_ || close_dead_; });
      } else {
        watch_wake_.wait_for(lock, kLookEvery,
                             [this] { return stopping_ || close_dead_ || quick_looks_ > 0; });
      }
      if (stopping_ || close_dead_ || !gone()) continue;
      lock.unlock();
      reopen();
      lock.lock();
      if (!gone()) quick_looks_ = 0;
    }
  }

  // A client of a server that went must be closed before any client of the
  // process opens again (see JackProcess), so it is closed as soon as its
  // server has gone. Closed while libjack still tells it so, it has been seen
  // to hang in the close: when another client heard of the loss first, this
  // one waits a moment for its own word, and always for its shutdown
  // callback to return (closing cancels the thread that runs it).
  void closeDead() {
    const auto start = std::chrono::steady_clock::now();
    while (!heard_shutdown_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < start + kOwnWordWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (in_shutdown_callback_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(ports_mutex_);
    if (jack_client_t* old = client_.exchange(nullptr)) {
      output_.store(nullptr);
      input_.store(nullptr);
      if (!JackProcess::get().closeDeadClient([old] { jack_client_close(old); },
                                              std::chrono::seconds(2)) &&
          log_) {
        log_("MIDI: the last JACK client is still closing; the ports stay away until it has");
      }
    }
  }

  void reopen() {
    std::lock_guard lock(ports_mutex_);
    // A client whose activation failed: its server is there, it may close.
    if (jack_client_t* old = client_.exchange(nullptr)) {
      output_.store(nullptr);
      input_.store(nullptr);
      jack_client_close(old);
    }
    if (!JackProcess::get().mayOpen()) return;
    jack_status_t status{};
    jack_client_t* fresh = jack_client_open(client_name_.c_str(), JackNoStartServer, &status);
    if (!fresh) return;
    heard_shutdown_.store(false, std::memory_order_release);
    client_.store(fresh);
    listen(fresh);
    jack_port_t* output = nullptr;
    if (!output_names_.empty()) {
      output = jack_port_register(fresh, output_names_.front().c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput, 0);
    }
    jack_port_t* input = nullptr;
    if (!input_name_.empty()) {
      input = jack_port_register(fresh, input_name_.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                 JackPortIsInput, 0);
    }
    output_.store(output);
    input_.store(input);
    if (jack_activate(fresh) != 0) {
      if (log_) log_("MIDI: the JACK server is back, but the client could not be activated");
      return;
    }
    gone_.store(false, std::memory_order_release);
    if (destination_) destination_ = connectOutputLocked();
    if (log_) log_("MIDI ports back on JACK, client \"" + client_name_ + "\"");
  }

  // JACK's clock minus the app's, in seconds. Both count the same monotonic
  // time, so the distance is measured once: measured at every send, its noise
  // would reorder messages sent for one time. The reading with the shortest
  // gap between the app clock's two reads is the closest.
  static double measureClockOffset(const Clock& clock) {
    double best = 0.0, bestGap = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 8; ++i) {
      const double before = clock.now();
      const double jack = static_cast<double>(jack_get_time()) * 1e-6;
      const double after = clock.now();
      if (after - before < bestGap) {
        bestGap = after - before;
        best = jack - (before + after) / 2.0;
      }
    }
    return best;
  }

  // The process callback: real time, no locks, no allocation, no logging.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackMidiManager*>(arg);
    if (jack_port_t* output = self->output_.load(std::memory_order_acquire)) {
      void* buffer = jack_port_get_buffer(output, frames);
      jack_midi_clear_buffer(buffer);
      jack_nframes_t first = 0;
      jack_time_t start = 0, next = 0;
      float period = 0.0f;
      if (jack_get_cycle_times(self->client_.load(std::memory_order_acquire), &first, &start, &next,
                               &period) == 0) {
        const CycleSchedule::Cycle cycle{first, static_cast<double>(start) * 1e-6,
                                         static_cast<double>(next) * 1e-6, frames};
        self->schedule_.takeCycle(cycle, [buffer](std::uint32_t offset, const ShortMessage& m) {
          return jack_midi_event_write(buffer, offset, m.bytes.data(), m.size) == 0;
        });
      }
    }
    if (jack_port_t* input = self->input_.load(std::memory_order_acquire)) {
      void* buffer = jack_port_get_buffer(input, frames);
      const jack_nframes_t count = jack_midi_get_event_count(buffer);
      for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) self->pump_.hear(event.buffer, event.size);
      }
      if (count > 0) self->pump_.wake();
    }
    return 0;
  }

  // On a thread of libjack's: flags, and a wake for the watch, which closes.
  static void serverGone(void* arg) {
    auto* self = static_cast<JackMidiManager*>(arg);
    self->in_shutdown_callback_.store(true, std::memory_order_release);
    self->heard_shutdown_.store(true, std::memory_order_release);
    self->lose();
    JackProcess::get().serverWent();
    self->in_shutdown_callback_.store(false, std::memory_order_release);
  }

  // The server went, as this client or another of the process heard it.
  void lose() {
    if (!client_.load() || gone_.exchange(true, std::memory_order_acq_rel)) return;
    JackProcess::get().clientDead();
    {
      std::lock_guard lock(watch_mutex_);
      close_dead_ = true;
    }
    watch_wake_.notify_all();
  }

  std::atomic<jack_client_t*> client_;
  const std::string client_name_;
  const MidiLogSink log_;
  const double clock_offset_;
  std::uint64_t process_listener_ = 0;
  std::atomic<bool> gone_{false};
  std::atomic<bool> in_shutdown_callback_{false};
  std::atomic<bool> heard_shutdown_{false};  // libjack told this client itself
  // How long a client told of the loss by another waits for libjack's word.
  static constexpr auto kOwnWordWait = std::chrono::milliseconds(300);
  std::atomic<jack_port_t*> output_{nullptr};
  std::atomic<jack_port_t*> input_{nullptr};
  // The port operations and a reopening: one at a time.
  mutable std::mutex ports_mutex_;
  std::vector<std::string> output_names_;
  std::string input_name_;
  std::optional<std::string> destination_;  // the source was connected there
  CycleSchedule schedule_;
  InputPump pump_;
  static constexpr int kQuickLooks = 50;
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool stopping_ = false;
  int quick_looks_ = 0;      // looks still to make at the quick pace
  bool close_dead_ = false;  // the server went: its client is to be closed
  std::thread watch_;
};

}  // namespace

std::unique_ptr<MidiManager> openJackMidiManager(const Clock& clock, const std::string& clientName,
                                                 MidiLogSink log) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client) return nullptr;
  auto manager = std::make_unique<JackMidiManager>(clock, client, clientName, log);
  if (!manager->activate()) {
    if (log) log("MIDI: the JACK client could not be activated");
    return nullptr;
  }
  return manager;
}

}  // namespace quorel::midi
