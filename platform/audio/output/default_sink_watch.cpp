#include "platform/audio/output/default_sink_watch.h"

#include <pulse/pulseaudio.h>

namespace quorel::audio {

// libpulse's objects and what its thread keeps between callbacks. Callbacks run
// on the main loop's thread, which is the only one to touch `known` and
// `connected`; the rest is set before the loop starts or read after it stops.
struct DefaultSinkWatch::Loop {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  Handler handler;
  std::optional<std::string> known;  // the default last seen, once the server answered
  bool connected = false;
  bool ended = false;  // the context failed or was refused

  ~Loop() {
    // The context goes first, on its own loop's terms, so that the replies it
    // still waited for (and their timers) go with it; then the loop stops.
    if (context) {
      if (mainloop) pa_threaded_mainloop_lock(mainloop);
      pa_context_disconnect(context);
      pa_context_unref(context);
      if (mainloop) pa_threaded_mainloop_unlock(mainloop);
    }
    if (mainloop) {
      pa_threaded_mainloop_stop(mainloop);
      pa_threaded_mainloop_free(mainloop);
    }
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto& loop = *static_cast<Loop*>(user);
    // A server with no output at all has no default: "".
    std::string name = info && info->default_sink_name ? info->default_sink_name : "";
    if (loop.known && *loop.known != name && loop.handler) loop.handler(name);
    loop.known = std::move(name);
    pa_threaded_mainloop_signal(loop.mainloop, 0);
  }

  void askServerInfo() {
    if (pa_operation* op = pa_context_get_server_info(context, &Loop::onServerInfo, this)) {
      pa_operation_unref(op);
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* user) {
    // The default sink is a property of the server: its change is a server event.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
      static_cast<Loop*>(user)->askServerInfo();
    }
  }

  static void onState(pa_context* context, void* user) {
    auto& loop = *static_cast<Loop*>(user);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        loop.connected = true;
        pa_context_set_subscribe_callback(context, &Loop::onEvent, &loop);
        if (pa_operation* op =
                pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
          pa_operation_unref(op);
        }
        loop.askServerInfo();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        loop.ended = true;
        pa_threaded_mainloop_signal(loop.mainloop, 0);
        break;
      default:
        break;
    }
  }
};

std::unique_ptr<DefaultSinkWatch> DefaultSinkWatch::start(Handler handler, std::string* whyNot) {
  auto loop = std::make_unique<Loop>();
  loop->handler = std::move(handler);
  loop->mainloop = pa_threaded_mainloop_new();
  if (!loop->mainloop) {
    if (whyNot) *whyNot = "no PulseAudio main loop";
    return nullptr;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorel route watch");
  loop->context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop->mainloop), nullptr, props);
  pa_proplist_free(props);
  if (!loop->context) {
    if (whyNot) *whyNot = "no PulseAudio context";
    return nullptr;
  }
  pa_context_set_state_callback(loop->context, &Loop::onState, loop.get());
  if (pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop->mainloop) < 0) {
    if (whyNot) *whyNot = pa_strerror(pa_context_errno(loop->context));
    return nullptr;
  }
  // Wait for the first default, so that a change right after start() counts.
  pa_threaded_mainloop_lock(loop->mainloop);
  while (!loop->ended && !loop->known) pa_threaded_mainloop_wait(loop->mainloop);
  const bool ended = loop->ended;
  const std::string reason = ended ? pa_strerror(pa_context_errno(loop->context)) : "";
  pa_threaded_mainloop_unlock(loop->mainloop);
  if (ended) {
    if (whyNot) *whyNot = reason;
    return nullptr;
  }
  return std::unique_ptr<DefaultSinkWatch>(new DefaultSinkWatch(std::move(loop)));
}

DefaultSinkWatch::DefaultSinkWatch(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

DefaultSinkWatch::~DefaultSinkWatch() = default;

}  // namespace quorel::audio
