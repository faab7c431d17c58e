#include "platform/audio/output/jack_driver.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/audio/output/jack_server_watch.h"
#include "platform/core/jack_process.h"

namespace quorel::audio {

namespace {
// libjack prints every failed attempt to reach a server; with no server that
// would be a line per retry. The reason reaches our log through start().
void quiet(const char*) {}

constexpr jack_options_t kNoStart = JackNoStartServer;

// How long a dead client's close may take before it is left to its thread: a
// normal one takes milliseconds.
constexpr auto kDeadCloseWait = std::chrono::seconds(2);
}  // namespace

JackDriver::JackDriver(std::string clientName) : client_name_(std::move(clientName)) {
  jack_set_error_function(&quiet);
  jack_set_info_function(&quiet);
  // Another client of the process may be the one libjack tells.
  process_listener_ = JackProcess::get().listen([this] { lose(""); });
}

JackDriver::~JackDriver() {
  JackProcess::get().stopListening(process_listener_);
  stop();
}

int JackDriver::process(jack_nframes_t frames, void* arg) noexcept {
  auto* self = static_cast<JackDriver*>(arg);
  // A cycle that does not begin where the last one ended means the server ran
  // cycles without us (an overrun): our frames fell behind its clock.
  const jack_nframes_t cycle = jack_last_frame_time(self->client_);
  if (self->had_cycle_ && cycle != self->next_cycle_) self->source_->discontinuity();
  self->had_cycle_ = true;
  self->next_cycle_ = cycle + frames;
  auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], frames));
  // A server whose period grew past what the graph was prepared for is served
  // in pieces.
  for (jack_nframes_t done = 0; done < frames;) {
    const jack_nframes_t n = std::min<jack_nframes_t>(frames - done, self->max_frames_);
    self->source_->render(left + done, right + done, n);
    done += n;
  }
  return 0;
}

void JackDriver::shutdown(jack_status_t, const char* reason, void* arg) {
  // On a thread of libjack's: only flags and posts (the handlers').
  auto* self = static_cast<JackDriver*>(arg);
  self->in_shutdown_callback_.store(true, std::memory_order_release);
  self->lose(reason && *reason ? reason : "");
  JackProcess::get().serverWent();
  self->in_shutdown_callback_.store(false, std::memory_order_release);
}

void JackDriver::lose(const std::string& reason) {
  if (!open_.load(std::memory_order_acquire) || lost_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  JackProcess::get().clientDead();
  std::lock_guard lock(handler_mutex_);
  if (on_loss_) {
    on_loss_({.lost = true,
              .reason = "the JACK server shut down" + (reason.empty() ? "" : ": " + reason)});
  }
}

std::optional<std::string> JackDriver::start(RenderSource& source, const RenderFormat& wanted) {
  if (client_) return std::nullopt;
  if (closingStuck() || !JackProcess::get().mayOpen()) {
    return "an earlier JACK client is still closing";
  }
  jack_status_t status{};
  client_ = jack_client_open(client_name_.c_str(), kNoStart, &status);
  if (!client_) return "no JACK server is running";
  lost_.store(false, std::memory_order_release);
  open_.store(true, std::memory_order_release);

  const char* names[2] = {"out_left", "out_right"};
  for (int i = 0; i < 2; ++i) {
    ports_[i] = jack_port_register(client_, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!ports_[i]) {
      stop();
      return "JACK refused the output ports";
    }
  }
  const jack_nframes_t period = jack_get_buffer_size(client_);
  RenderFormat format;
  format.sampleRate = static_cast<double>(jack_get_sample_rate(client_));
  format.maxFrames = std::max<std::uint32_t>(period, wanted.maxFrames);
  max_frames_ = format.maxFrames;
  had_cycle_ = false;
  source_ = &source;
  source.prepareRender(format, {.periodFrames = period});
  jack_set_process_callback(client_, &JackDriver::process, this);
  jack_on_info_shutdown(client_, &JackDriver::shutdown, this);
  if (jack_activate(client_) != 0) {
    stop();
    return "the JACK client could not be activated";
  }
  // The speakers, when the server has any; a missing one leaves the port for
  // whoever wants to connect it.
  if (const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsPhysical | JackPortIsInput)) {
    for (int i = 0; i < 2 && playback[i]; ++i) {
      jack_connect(client_, jack_port_name(ports_[i]), playback[i]);
    }
    jack_free(playback);
  }
  return std::nullopt;
}

void JackDriver::stop() {
  if (!client_) return;
  open_.store(false, std::memory_order_release);
  if (lost_.load(std::memory_order_acquire)) {
    closeLost();
  } else {
    // Closing waits for the process callback to return.
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  client_ = nullptr;
  ports_[0] = ports_[1] = nullptr;
  source_ = nullptr;
}

bool JackDriver::isRunning() const {
  return client_ && !lost_.load(std::memory_order_acquire);
}

void JackDriver::setRouteHandler(RouteHandler handler) {
  std::lock_guard lock(handler_mutex_);
  on_loss_ = std::move(handler);
}

void JackDriver::closeLost() {
  // The loss is posted from inside the shutdown callback; closing cancels the
  // thread that runs it, so let the callback return first.
  const auto deadline = std::chrono::steady_clock::now() + kDeadCloseWait;
  while (in_shutdown_callback_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // There is nothing left to deactivate: only the close.
  auto closing = std::make_shared<Closing>();
  std::thread([client = client_, closing] {
    jack_client_close(client);
    JackProcess::get().clientClosed();
    std::lock_guard lock(closing->mutex);
    closing->done = true;
    closing->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(closing->mutex);
  if (!closing->done_cv.wait_until(lock, deadline, [&] { return closing->done; })) {
    lock.unlock();
    std::lock_guard guard(closing_mutex_);
    closing_ = std::move(closing);
  }
}

bool JackDriver::closingStuck() const {
  std::shared_ptr<Closing> closing;
  {
    std::lock_guard guard(closing_mutex_);
    closing = closing_;
  }
  if (!closing) return false;
  std::lock_guard lock(closing->mutex);
  return !closing->done;
}

std::unique_ptr<ReturnWatch> JackDriver::watchForReturn(std::function<void()> maybeBack) {
  return JackServerWatch::forServer(std::move(maybeBack));
}

bool JackDriver::deviceAvailable() {
  if (closingStuck() || !JackProcess::get().mayOpen()) return false;
  jack_status_t status{};
  jack_client_t* probe = jack_client_open((client_name_ + "-probe").c_str(), kNoStart, &status);
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace quorel::audio
