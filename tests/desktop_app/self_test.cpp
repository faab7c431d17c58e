/*
 * Drives a live window through a list of asynchronous checks and ends with one JSON report and an
 * exit status of 0 or 1. start() queues closures in steps_, and runSteps() gives each a callback
 * that begins the next one, so a step that does not call it on some path stalls the run. Page
 * scripts go through runScript(), come back as text, are parsed and judged by check(), which
 * gathers results in report_ and ok_. The steps depend on their order: listeners, recorded events
 * and the drag overlay left in the page by one are what later ones look at, until a reload clears
 * them.
 */
#include "self_test.h"

#include <cairo.h>

#include <iostream>

namespace quorel::host {

using bridge::Json;

namespace {

// Runs as the body of an async function, so it can await and return a string. Refusals are caught
// and stored as their code, so one refused call does not end the script, while a failure in an
// unguarded call rejects the whole of it. It leaves the event list and the listener's handle on
// window, where kEventsScript finds them in a later run.
constexpr const char* kCallsScript = R"JS(
const { Plugins } = await import('./quorel-bridge.js');
const out = {};
const description = await Plugins.QuorelRuntime.describe();
out.plugins = description.plugins.map((p) => p.plugin);
out.pageLink = typeof globalThis.__quorelNative === 'object';

out.write = await Plugins.QuorelRuntime.writeCacheFile({ name: 'self-test.txt', data: 'hello' });
for (const name of ['../escape.txt', 'a/b.txt', '..']) {
  try {
    await Plugins.QuorelRuntime.writeCacheFile({ name, data: 'x' });
    out[name] = 'accepted';
  } catch (e) {
    out[name] = e.code;
  }
}
try {
  await Plugins.QuorelNoSuchPlugin.anything();
  out.unknownPlugin = 'accepted';
} catch (e) {
  out.unknownPlugin = e.code;
}
try {
  out.pluginAnswer = (await Plugins.QuorelUtilities.appIsRunningOnMacOs()) ?? null;
} catch (e) {
  out.pluginAnswer = { error: e.code };
}
window.__selfTestEvents = [];
window.__selfTestHandle = Plugins.QuorelRuntime.addListener('appUrlOpen',
    (data) => window.__selfTestEvents.push(data.url));
return JSON.stringify(out);
)JS";

// The ping makes a full round trip before the list is copied, which gives events sent ahead of the
// script a chance to arrive. The listener is removed at the end but the list is kept, so a second
// run on the same page shows whether anything came in after the removal.
constexpr const char* kEventsScript = R"JS(
const { Plugins } = await import('./quorel-bridge.js');
await Plugins.QuorelRuntime.ping();
const seen = window.__selfTestEvents.slice();
window.__selfTestHandle.remove();
return JSON.stringify(seen);
)JS";

// A drag overlay over the page, and the web view made app-like: the style
// that stops text selection reaches the page after the answer.
constexpr const char* kViewsScript = R"JS(
const { Plugins } = await import('./quorel-bridge.js');
const out = {};
await Plugins.QuorelDragAndDrop.addDragSubview({ position: { x: 10, y: 20, width: 60, height: 80 } });
out.safeAreas = await Plugins.QuorelUtilities.getSafeAreas();
await Plugins.QuorelUtilities.setInitialXcodeSettings();
for (let frame = 0; frame < 600; frame++) {
  const style = getComputedStyle(document.body);
  out.userSelect = style.webkitUserSelect ?? style.userSelect;
  if (out.userSelect === 'none') break;
  await new Promise((resolve) => requestAnimationFrame(resolve));
}
return JSON.stringify(out);
)JS";

// The page's clock ticks in whole milliseconds here, so each sample is the
// mean of a batch of calls made one after another: 100 of them, so that a
// sample resolves 10 µs. Batches of calls (over the page link when the app
// opened it), of bare calls (the same ping sent straight to the message
// handler, the way calls go without the link) and of the web view's own echo
// alternate, so that all meet the same moments of a busy machine.
constexpr const char* kBenchScript = R"JS(
const { Plugins } = await import('./quorel-bridge.js');
// The floor: the web view's own message round trip, answered at once.
const echo = window.webkit.messageHandlers.quorelEcho;
const handler = window.webkit.messageHandlers.quorel;
const bareText = (id) => JSON.stringify({ id, plugin: 'QuorelRuntime', method: 'ping', options: {} });
const message = bareText(1);
for (let i = 0; i < 500; i++) {
  await Plugins.QuorelRuntime.ping();
  JSON.parse(await handler.postMessage(bareText(i)));
  await echo.postMessage(message);
}
const batch = 100;
const samples = Math.max(1, Math.floor(calls / batch));
const perCall = new Float64Array(samples);
const floor = new Float64Array(samples);
const bare = new Float64Array(samples);
let total = 0;
for (let s = 0; s < samples; s++) {
  let t0 = performance.now();
  for (let i = 0; i < batch; i++) await Plugins.QuorelRuntime.ping();
  const t1 = performance.now();
  perCall[s] = (t1 - t0) / batch;
  total += t1 - t0;
  t0 = performance.now();
  for (let i = 0; i < batch; i++) await echo.postMessage(message);
  floor[s] = (performance.now() - t0) / batch;
  t0 = performance.now();
  for (let i = 0; i < batch; i++) JSON.parse(await handler.postMessage(bareText(i)));
  bare[s] = (performance.now() - t0) / batch;
}
perCall.sort();
floor.sort();
bare.sort();
const q = (a, f) => a[Math.min(samples - 1, Math.floor(samples * f))] * 1000;
return JSON.stringify({
  calls: samples * batch,
  batch,
  medianUs: q(perCall, 0.5),
  p99Us: q(perCall, 0.99),
  meanUs: total / (samples * batch) * 1000,
  floorMedianUs: q(floor, 0.5),
  floorP99Us: q(floor, 0.99),
  bareMedianUs: q(bare, 0.5),
  bareP99Us: q(bare, 0.99),
});
)JS";

// Hands the widget a made-up focus change, so the test needs no window manager. The widget must be
// realized, since the event carries its GdkWindow.
void sendFocus(GtkWidget* widget, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // The event owns a reference to its window and gdk_event_free() drops it. Without the extra
  // g_object_ref() the widget's own reference would be lost.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  gtk_widget_send_focus_change(widget, event);
  gdk_event_free(event);
}

// What a window manager reports when it minimises the window or restores it.
void sendIconified(GtkWidget* widget, bool iconified) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->window_state.send_event = TRUE;
  event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
  // changed_mask names the bit that changed and this field gives the state afterwards, so
  // restoring is the same mask with no bits set. GdkWindowState has no enumerator for zero, hence
  // the cast.
  event->window_state.new_window_state =
      iconified ? GDK_WINDOW_STATE_ICONIFIED : static_cast<GdkWindowState>(0);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

}  // namespace

// Only references to the window, delegate, cloud store and queue are kept, and the queued
// callbacks capture this, so all of them must outlive the run.
SelfTest::SelfTest(DesktopWindow& window, AppDelegate& delegate, const CountingCloudStore& cloud,
                   MainQueue& mainQueue, Settings settings)
    : window_(window),
      delegate_(delegate),
      cloud_(cloud),
      main_queue_(mainQueue),
      settings_(std::move(settings)) {}

// The name is the key in the report: a second check under the same name replaces the first entry,
// though ok_ stays false once any check has failed.
void SelfTest::check(const std::string& name, bool ok, const Json& detail) {
  report_["checks"][name] = {{"ok", ok}, {"detail", detail}};
  if (!ok) ok_ = false;
}

// Calls done once, with the script's returned string or, on failure, with a JSON object holding
// scriptError. The callback travels through the C API as a heap-allocated Pending.
void SelfTest::runScript(const std::string& body, std::function<void(std::string)> done) {
  struct Pending {
    std::function<void(std::string)> done;
  };
  GVariantBuilder args;
  // Each dictionary key becomes a named argument of the script's function. Every script is given
  // calls, but only kBenchScript reads it.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "calls", g_variant_new_int32(settings_.benchCalls));
  webkit_web_view_call_async_javascript_function(
      window_.view(), body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
      nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the Pending made below, so it is freed on return, after done has
        // run.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        if (value) {
          char* s = jsc_value_to_string(value);
          text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          // A failed script still yields a JSON object, so the steps parse it as usual, miss the
          // keys they expect and record failed checks instead of stopping.
          text = Json{{"scriptError", error ? error->message : "unknown"}}.dump();
          if (error) g_error_free(error);
        }
        pending->done(std::move(text));
      },
      new Pending{std::move(done)});
}

void SelfTest::reloadPage(std::function<void()> loaded) {
  struct Waiting {
    std::function<void()> loaded;
    gulong handler = 0;
  };
  // Owned by the signal handler, which deletes it at the first finished load. The handler id is
  // filled in after connecting, and the reload is requested only after that.
  auto* waiting = new Waiting{std::move(loaded)};
  // After the window's own handler, which lets held events go to the page.
  waiting->handler =
      g_signal_connect(window_.view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* done = static_cast<Waiting*>(data);
                         // Disconnected first, so that a later load cannot reach the freed struct.
                         // The callback is then moved out before the delete, because it may start
                         // another reload and must not live in freed memory.
                         g_signal_handler_disconnect(view, done->handler);
                         auto then = std::move(done->loaded);
                         delete done;
                         then();
                       }),
                       waiting);
  webkit_web_view_reload(window_.view());
}

// Only queues the steps; none runs until runSteps(0) at the end. Steps are appended and not
// cleared afterwards, so this is meant to be called once per object.
void SelfTest::start(std::function<void(int)> finished) {
  finished_ = std::move(finished);
  GtkWidget* widget = GTK_WIDGET(window_.window());

  steps_.push_back([this](auto next) {
    runScript(kCallsScript, [this, next](std::string text) {
      // With exceptions off, unreadable text parses to a discarded value. It is swapped for an
      // object because value() throws on anything else, and the raw text is kept for the report.
      Json out = Json::parse(text, nullptr, false);
      if (!out.is_object()) out = Json{{"unreadable", text}};
      report_["calls"] = out;
      // Six is the number of plugins that describe() must list. The reload step expects the same
      // number, so a change in the set of plugins means changing both.
      check("page answers calls", out.value("plugins", Json::array()).size() == 6);
      // The app opened the link, and the page process took it up.
      check("calls take the page link when the app opens it",
            out.value("pageLink", false) == window_.hasPageLink(), window_.hasPageLink());
      // The script wrote 'hello', which is 5 bytes. The empty-object default lets the second
      // value() work, and fail the check, when there was no answer.
      check("file service writes", out.value("write", Json::object()).value("bytes", 0) == 5);
      check("file service refuses bad names",
            out.is_object() && out.value("../escape.txt", "") == "BAD_FILE_NAME" &&
                out.value("a/b.txt", "") == "BAD_FILE_NAME" &&
                out.value("..", "") == "BAD_FILE_NAME");
      check("unknown plugin refused",
            out.is_object() && out.value("unknownPlugin", "") == "UNKNOWN_PLUGIN");
      next();
    });
  });
  steps_.push_back([this](auto next) {
    check("open-URL forwarded", delegate_.openUrl("quorel:self-test/one", {}));
    check("foreign URL declined", !delegate_.openUrl("https://example.org/", {}));
    // The comparison is with the whole list, so it also fails if the declined https URL reached
    // the page.
    runScript(kEventsScript, [this, next](std::string text) {
      Json seen = Json::parse(text, nullptr, false);
      check("event reaches the page", seen == Json::array({"quorel:self-test/one"}), seen);
      next();
    });
  });
  steps_.push_back([this](auto next) {
    // The previous step's script removed the listener, so this URL must not be added. The list
    // still holds the first one: the expected result is ["quorel:self-test/one"], neither empty
    // nor two entries long.
    delegate_.openUrl("quorel:self-test/two", {});
    runScript(kEventsScript, [this, next](std::string text) {
      Json seen = Json::parse(text, nullptr, false);
      check("remove() stops events", seen == Json::array({"quorel:self-test/one"}), seen);
      next();
    });
  });
  // A reload, which the web view's own menu offers: the new page is answered
  // and hears events as the first one did.
  steps_.push_back([this](auto next) {
    reloadPage([this, next] {
      // The reload discarded the old page's globals, so the calls script must run again to create
      // the event list and listener before a URL is opened. The new list starts empty and should
      // hold only the reloaded URL.
      runScript(kCallsScript, [this, next](std::string text) {
        Json out = Json::parse(text, nullptr, false);
        check("a reloaded page is answered",
              out.is_object() && out.value("plugins", Json::array()).size() == 6 &&
                  out.value("pageLink", false) == window_.hasPageLink(),
              out.is_object() ? out.value("pageLink", Json()) : Json(text));
        delegate_.openUrl("quorel:self-test/reloaded", {});
        runScript(kEventsScript, [this, next](std::string events) {
          Json seen = Json::parse(events, nullptr, false);
          check("a reloaded page hears events", seen == Json::array({"quorel:self-test/reloaded"}),
                seen);
          next();
        });
      });
    });
  });
  steps_.push_back([this](auto next) {
    runScript(kViewsScript, [this, next](std::string text) {
      Json out = Json::parse(text, nullptr, false);
      if (!out.is_object()) out = Json{{"unreadable", text}};
      // The whole object is compared, so a missing or extra side fails too. JSON numbers compare
      // by value, so a plain 0 from the page equals 0.0 here.
      check("safe areas of a plain window are zeros",
            out.value("safeAreas", Json()) ==
                Json{{"top", 0.0}, {"right", 0.0}, {"left", 0.0}, {"bottom", 0.0}},
            out.value("safeAreas", Json()));
      // The script polls for up to 600 animation frames. If the style has not arrived by then, the
      // last value seen is what gets reported.
      check("text selection is off", out.value("userSelect", "") == "none", out);
      GtkWidget* overlay = window_.overlays().widgetAt(0);
      if (!overlay) {
        check("drag overlay over the page", false, "none added");
        next();
        return;
      }
      // Placed at the next layout: checked once it has its place.
      struct Placed {
        SelfTest* self;
        std::function<void()> next;
        gulong handler = 0;
      };
      // Serves both as the signal handler and as a direct call below. It captures nothing, so that
      // it converts to a C function pointer. It deletes its data once it has checked the place, so
      // it may get that far only once.
      auto placedAt = [](GtkWidget* shown, GdkRectangle* a, gpointer data) {
        auto* placed = static_cast<Placed*>(data);
        // GTK gives a widget a 1 by 1 allocation until its first real layout. Returning here
        // leaves the handler connected to wait for that layout.
        if (a->width <= 1) return;
        g_signal_handler_disconnect(shown, placed->handler);
        // Where it sits over the web view, which fills the overlay container.
        int x = -1, y = -1;
        // An allocation's own x and y are not relative to the parent widget, so the position is
        // translated. If that is impossible nothing is stored, and the starting -1, -1 makes the
        // check fail.
        gtk_widget_translate_coordinates(shown, gtk_widget_get_parent(shown), 0, 0, &x, &y);
        const Json at = {x, y, a->width, a->height};
        placed->self->check("drag overlay over the page", at == Json{10, 20, 60, 80}, at);
        auto then = std::move(placed->next);
        delete placed;
        then();
      };
      auto* placed = new Placed{this, next};
      placed->handler = g_signal_connect(overlay, "size-allocate", G_CALLBACK(+placedAt), placed);
      GdkRectangle now;
      gtk_widget_get_allocation(overlay, &now);
      // The layout may already have happened, in which case no further signal need come.
      // Translating coordinates needs a realized widget, hence the condition. The call may free
      // placed, so nothing may use it afterwards.
      if (gtk_widget_get_realized(overlay)) placedAt(overlay, &now, placed);
    });
  });
  steps_.push_back([this, widget](auto next) {
    // From a known state: shown, without the focus.
    sendFocus(widget, false);
    // Goes through the queue so that callbacks caused by losing the focus run first. Otherwise
    // they could land in lifecycle_ after the next step clears it.
    main_queue_.async(next);
  });
  steps_.push_back([this, widget](auto next) {
    lifecycle_.clear();
    // The store has been in use since the app started, so only the difference from this count says
    // anything about the events below.
    const int syncsBefore = cloud_.synchronizeCount();
    sendFocus(widget, true);
    sendFocus(widget, false);
    sendFocus(widget, true);
    sendIconified(widget, true);
    sendIconified(widget, false);
    // The lifecycle runs its callbacks on the main queue, in order: this task
    // comes after them.
    main_queue_.async([this, next, syncsBefore] {
      // Five events should give seven callbacks: focus in, out and in give one each, minimising
      // gives resign and background, and restoring gives foreground and active. No new focus event
      // is needed after restoring, as the last one said focused.
      const std::vector<std::string> expected = {
          "applicationDidBecomeActive",    "applicationWillResignActive",
          "applicationDidBecomeActive",    "applicationWillResignActive",
          "applicationDidEnterBackground", "applicationWillEnterForeground",
          "applicationDidBecomeActive"};
      check("focus and minimise reach the delegate", lifecycle_ == expected, lifecycle_);
      // The sequence above becomes active three times, so three synchronisations are expected.
      check("becoming active synchronises the cloud store",
            cloud_.synchronizeCount() - syncsBefore == 3, cloud_.synchronizeCount() - syncsBefore);
      next();
    });
  });
  // The overlay the views script laid over the page goes with the page.
  steps_.push_back([this](auto next) {
    // Noted before the reload, so the check cannot pass merely because there was never an overlay
    // to remove.
    const bool hadOverlay = window_.overlays().widgetAt(0) != nullptr;
    reloadPage([this, next, hadOverlay] {
      check("a reload takes the old page's drag overlays away",
            hadOverlay && window_.overlays().widgetAt(0) == nullptr, hadOverlay);
      next();
    });
  });
  // Comes after the last reload, so the picture shows the fresh page without the drag overlay.
  if (!settings_.screenshot.empty()) {
    steps_.push_back([this](auto next) {
      struct Pending {
        SelfTest* self;
        std::function<void()> next;
      };
      webkit_web_view_get_snapshot(
          window_.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            // A failed snapshot gives a null surface, which is recorded as a failed check; the
            // next step runs either way.
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            const auto path = pending->self->settings_.screenshot.string();
            bool written = surface && cairo_surface_write_to_png(surface, path.c_str()) ==
                                          CAIRO_STATUS_SUCCESS;
            if (surface) cairo_surface_destroy(surface);
            pending->self->check("screenshot", written, path);
            pending->next();
          },
          new Pending{this, std::move(next)});
    });
  }
  if (settings_.benchCalls > 0) {
    steps_.push_back([this](auto next) {
      // Needs the quorelEcho handler to be registered on the view. Calls are rounded down to
      // batches of 100, with at least one batch: 250 gives 2 samples and 200 timed calls, while 30
      // gives 1 sample of 100.
      runScript(kBenchScript, [this, next](std::string text) {
        // The timings are reported without a check(), so they do not affect the exit status.
        report_["roundTrip"] = Json::parse(text, nullptr, false);
        next();
      });
    });
  }
  runSteps(0);
}

void SelfTest::runSteps(std::size_t index) {
  if (index == steps_.size()) {
    finish();
    return;
  }
  // The callback holds only the index of the step to follow, so a step must call it exactly once:
  // twice would run the rest of the list, and finish(), again.
  steps_[index]([this, index] { runSteps(index + 1); });
}

void SelfTest::finish() {
  report_["ok"] = ok_;
  // std::endl flushes the report before finished_ gets the status and can end the app.
  std::cout << report_.dump() << std::endl;
  finished_(ok_ ? 0 : 1);
}

}  // namespace quorel::host
