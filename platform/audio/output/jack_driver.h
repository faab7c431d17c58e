#pragma once

#include <jack/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// The output as a client of a running JACK server (never started for us), with
// a stereo pair of ports connected to the server's first playback ports.
//
// libjack directly rather than through RtAudio: when the server goes away,
// RtAudio 5 closes the stream on a thread of its own and tells nobody, so a
// stop racing that thread would close the client twice. Here the server's
// shutdown reaches the loss handler and the client is closed once, by stop().
//
// The process's other JACK clients (the MIDI ports) share libjack's state with
// this one (see JackProcess): a loss any of them hears is this one's too, and
// no client opens while a dead one waits to be closed.
//
// Closing a client whose server died has been seen to block inside libjack
// (once in some fifty losses), holding the library's lock that every client
// open takes. So such a client is closed on a thread of its own, waited for a
// while, and left to it if it does not return: until it does, JACK counts as
// absent, and the sound goes to the stand-in instead of the caller hanging.
class JackDriver final : public OutputDriver {
 public:
  explicit JackDriver(std::string clientName = "quorel");
  ~JackDriver() override;
  JackDriver(const JackDriver&) = delete;
  JackDriver& operator=(const JackDriver&) = delete;

  std::optional<std::string> start(RenderSource& source, const RenderFormat& wanted) override;
  void stop() override;
  bool isRunning() const override;
  std::string describe() const override { return "Jack"; }
  void setRouteHandler(RouteHandler handler) override;
  bool deviceAvailable() override;
  // Hears the server make its socket.
  std::unique_ptr<ReturnWatch> watchForReturn(std::function<void()> maybeBack) override;

 private:
  static int process(jack_nframes_t frames, void* self) noexcept;
  static void shutdown(jack_status_t code, const char* reason, void* self);
  // The server went, as this client or another of the process heard it.
  void lose(const std::string& reason);

  // A dead client's close, on its own thread.
  struct Closing {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  void closeLost();
  bool closingStuck() const;

  std::string client_name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  RenderSource* source_ = nullptr;
  std::uint32_t max_frames_ = 0;
  // The process callback's own: where the next cycle should begin.
  bool had_cycle_ = false;
  jack_nframes_t next_cycle_ = 0;
  std::atomic<bool> open_{false};  // a client is open: a loss is ours to report
  std::atomic<bool> lost_{false};
  std::atomic<bool> in_shutdown_callback_{false};
  // The last dead client's close, if it is late; probes read it off the
  // thread that stops.
  mutable std::mutex closing_mutex_;
  std::shared_ptr<Closing> closing_;
  std::mutex handler_mutex_;  // never taken by the render thread
  RouteHandler on_loss_;
  std::uint64_t process_listener_ = 0;
};

}  // namespace quorel::audio
