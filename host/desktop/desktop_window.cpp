#include "host/desktop/desktop_window.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "host/desktop/app_scheme.h"
#include "host/desktop/desktop_settings.h"
#include "host/desktop/save_panel.h"

namespace quorel::host {

namespace {
constexpr const char* kHandlerName = "quorel";

// How long the window's thread waits in the message handler for a call's
// answer before leaving it to the main queue: more than a quick method takes,
// far less than a frame.
constexpr auto kInlineAnswerWait = std::chrono::microseconds(200);

// Text stays selectable where the user types.
constexpr const char* kNoSelectionCss =
    "*:not(input):not(textarea):not([contenteditable]) {"
    " -webkit-user-select: none !important; user-select: none !important; }";
}  // namespace

struct DesktopWindow::LongPress {
  LongPress() = default;
  LongPress(const LongPress&) = delete;
  LongPress& operator=(const LongPress&) = delete;
  ~LongPress() {
    if (gesture) g_object_unref(gesture);
  }
  GtkGesture* gesture = nullptr;
  std::function<void()> action;
};

// A call's answer on its way back to the page. The call thread writes `text`
// and then moves `state` from kWaiting to kAnswered; the window's thread, still
// in the message handler, takes an answer that comes within kInlineAnswerWait
// and replies at once. Otherwise it moves the state to kPosted first, and the
// call thread hands the answer over through the main queue.
struct DesktopWindow::PendingReply {
  enum : int { kWaiting, kAnswered, kPosted };
  DesktopWindow* window;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t generation;
  std::string text;
  std::atomic<int> state{kWaiting};

  void answer() {
    if (generation == window->generation_.load()) {
      JSCValue* result = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    delete this;
  }
};

DesktopWindow::DesktopWindow(const std::filesystem::path& webRoot,
                             const std::filesystem::path& iconsDir,
                             const std::filesystem::path& webProcessExtensions)
    : web_root_(webRoot) {
  // An ephemeral context: the page keeps its data through the bridge, not in
  // the web view's own storage.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  registerAppScheme(context_, web_root_);
  if (!webProcessExtensions.empty()) openPageLink(webProcessExtensions);

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-with-reply-received::quorel",
                   G_CALLBACK(&DesktopWindow::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&DesktopWindow::onCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopWindow::onLoadChanged), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Quorel");
  gtk_window_set_default_size(GTK_WINDOW(window_), state_.width, state_.height);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&DesktopWindow::onContextMenu), this);
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  overlays_ = std::make_unique<DragOverlays>(
      GTK_OVERLAY(overlay_), iconsDir, [this] { return webkit_web_view_get_zoom_level(view_); });
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&DesktopWindow::onFocusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&DesktopWindow::onFocusOut), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&DesktopWindow::onWindowState), this);
  g_signal_connect(window_, "map", G_CALLBACK(&DesktopWindow::onMap), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(&DesktopWindow::onUnmap), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopWindow::onDelete), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(&DesktopWindow::onSizeAllocate), this);
}

// Before the first page process starts: it reads its extensions and their
// start-up data once.
void DesktopWindow::openPageLink(const std::filesystem::path& webProcessExtensions) {
  try {
    link_ = std::make_unique<PageLink>(
        [this](std::string_view text, PageLink::Answer answer) {
          heardCall();
          channel_->receive(text, [this, answer = std::move(answer)](std::string reply) mutable {
            // An event sent before this answer and still on the main queue
            // reaches the page first, and so does an answer waiting there.
            if (answers_waiting_.load() != 0 || events_handled_.load() != events_sent_.load()) {
              answers_waiting_.fetch_add(1);
              main_queue_->async([this, answer, reply = std::move(reply)]() mutable {
                answer(std::move(reply));
                answers_waiting_.fetch_sub(1);
              });
            } else {
              answer(std::move(reply));
            }
          });
        },
        userRuntimeDirectory());
  } catch (const std::exception& e) {
    link_problem_ = e.what();
    return;
  }
  webkit_web_context_set_web_extensions_directory(context_, webProcessExtensions.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context_, g_variant_new("(sss)", link_->socketPath().c_str(), link_->secret().c_str(),
                              (std::string(kAppOrigin) + "/").c_str()));
}

DesktopWindow::~DesktopWindow() {
  link_.reset();
  overlays_.reset();
  long_presses_.clear();
  if (no_selection_) webkit_user_style_sheet_unref(no_selection_);
  if (window_) gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void DesktopWindow::attachToApplication(GtkApplication* application) {
  application_ = application;
  gtk_window_set_application(GTK_WINDOW(window_), application);
}

void DesktopWindow::restoreState(const WindowState& state) {
  state_ = state;
  sized_by_desktop_ = state.maximized;
  gtk_window_set_default_size(GTK_WINDOW(window_), state.width, state.height);
  if (state.maximized) gtk_window_maximize(GTK_WINDOW(window_));
}

WindowState DesktopWindow::state() const {
  WindowState now = state_;
  // As configured this moment: a resize just before a quit has not been laid
  // out yet.
  if (!sized_by_desktop_ && gtk_widget_get_realized(window_)) {
    gtk_window_get_size(GTK_WINDOW(window_), &now.width, &now.height);
  }
  return now;
}

void DesktopWindow::present() {
  gtk_window_present(GTK_WINDOW(window_));
}

void DesktopWindow::connect(PageChannel& channel, LifecycleMapper& lifecycle,
                            MainQueue& mainQueue) {
  channel_ = &channel;
  lifecycle_ = &lifecycle;
  main_queue_ = &mainQueue;
}

void DesktopWindow::startLoading() {
  if (loading_) return;
  loading_ = true;
  webkit_web_view_load_uri(view_, kAppStartPage);
}

void DesktopWindow::show() {
  gtk_widget_show_all(window_);
  startLoading();
  lifecycle_->launched(true, gtk_window_is_active(GTK_WINDOW(window_)));
}

gboolean DesktopWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // Only our own page may talk to the bridge.
  if (!isAppUri(webkit_web_view_get_uri(window->view_))) {
    webkit_script_message_reply_return_error_message(reply, "not our page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a call is one JSON text");
    return TRUE;
  }
  window->heardCall();
  char* text = jsc_value_to_string(value);
  auto* pending = new PendingReply{window,
                                   webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                   window->generation_.load(),
                                   {}};
  const std::uint64_t eventsBefore = window->events_sent_.load();
  window->channel_->receive(text, [pending](std::string answer) {
    pending->text = std::move(answer);
    int waiting = PendingReply::kWaiting;
    if (pending->state.compare_exchange_strong(waiting, PendingReply::kAnswered)) return;
    // The window stopped waiting: the answer goes through our main queue, in
    // order with the events, on a path whose locking the thread sanitizer sees.
    pending->window->main_queue_->async([pending] { pending->answer(); });
  });
  g_free(text);

  // Most methods answer within microseconds: waiting that long here saves the
  // two wake-ups of a hand-over through the main queue.
  const auto deadline = std::chrono::steady_clock::now() + kInlineAnswerWait;
  while (pending->state.load() == PendingReply::kWaiting &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  int waiting = PendingReply::kWaiting;
  if (pending->state.compare_exchange_strong(waiting, PendingReply::kPosted)) return TRUE;
  // Answered. An event the call sent before its answer is already on the main
  // queue, and the page must hear it first.
  if (window->events_sent_.load() != eventsBefore) {
    window->main_queue_->async([pending] { pending->answer(); });
  } else {
    pending->answer();
  }
  return TRUE;
}

gboolean DesktopWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!isAppUri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// No second window, whoever asks.
GtkWidget* DesktopWindow::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void DesktopWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->generation_.fetch_add(1);
    window->page_ready_ = false;
    // Overlays belong to the page that made them; the new one makes its own.
    if (window->overlays_) window->overlays_->clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->page_ready_ = true;
    while (!window->waiting_events_.empty()) {
      std::string script = std::move(window->waiting_events_.front());
      window->waiting_events_.pop_front();
      window->deliverEvent(std::move(script));
    }
    if (window->page_loaded_) window->page_loaded_();
  }
}

void DesktopWindow::send(const bridge::Json& message) {
  std::string text = PageChannel::encode(message);
  events_sent_.fetch_add(1);
  main_queue_->async([this, text = std::move(text)]() mutable {
    if (!page_ready_) {
      // Held until the page is there; a page that never comes does not make
      // the queue grow without end.
      if (waiting_events_.size() < 1024) waiting_events_.push_back(std::move(text));
    } else {
      deliverEvent(std::move(text));
    }
    events_handled_.fetch_add(1);
  });
}

void DesktopWindow::deliverEvent(std::string text) {
  if (link_ && link_->sendEvent(text)) return;
  // JSON is a valid script expression; the page's client takes it from there.
  const std::string script = "window.__quorelBridge&&window.__quorelBridge.receive(" + text + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean DesktopWindow::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<DesktopWindow*>(self)->lifecycle_->focusChanged(true);
  return FALSE;
}

gboolean DesktopWindow::onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<DesktopWindow*>(self)->lifecycle_->focusChanged(false);
  return FALSE;
}

gboolean DesktopWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  const auto state = event->new_window_state;
  window->state_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->sized_by_desktop_ =
      (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
                GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                GDK_WINDOW_STATE_LEFT_TILED | GDK_WINDOW_STATE_RIGHT_TILED)) != 0;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    window->visibility(window->mapped_,
                       (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  return FALSE;
}

void DesktopWindow::onSizeAllocate(GtkWidget* widget, GdkRectangle*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  if (window->sized_by_desktop_) return;
  // The size as gtk_window_set_default_size takes it, without the decorations.
  gtk_window_get_size(GTK_WINDOW(widget), &window->state_.width, &window->state_.height);
}

void DesktopWindow::onMap(GtkWidget*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->visibility(true, window->iconified_);
}

void DesktopWindow::onUnmap(GtkWidget*, gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  window->visibility(false, window->iconified_);
}

void DesktopWindow::visibility(bool mapped, bool iconified) {
  const bool wasVisible = mapped_ && !iconified_;
  mapped_ = mapped;
  iconified_ = iconified;
  const bool visible = mapped_ && !iconified_;
  if (visible != wasVisible) lifecycle_->visibilityChanged(visible);
}

gboolean DesktopWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<DesktopWindow*>(self)->quit();
  return TRUE;
}

void DesktopWindow::quit() {
  if (quitting_) return;
  quitting_ = true;
  lifecycle_->terminating();
  // After the terminate callback, which the lifecycle runs on the main queue.
  main_queue_->async([application = application_] {
    if (application) {
      g_application_quit(G_APPLICATION(application));
    } else {
      gtk_main_quit();
    }
  });
}

void DesktopWindow::addLongPressRecognizer(LongPressRecognizer recognizer) {
  auto press = std::make_unique<LongPress>();
  press->gesture = gtk_gesture_long_press_new(GTK_WIDGET(view_));
  press->action = std::move(recognizer.action);
  // GTK's long press waits the desktop's own time times this factor; its
  // movement allowance is the desktop's drag threshold.
  gint longPressMs = 500;
  g_object_get(gtk_settings_get_default(), "gtk-long-press-time", &longPressMs, nullptr);
  if (longPressMs > 0) {
    g_object_set(press->gesture, "delay-factor",
                 recognizer.minimumPressDuration * 1000.0 / longPressMs, nullptr);
  }
  // Seen before the web view handles the press, and left to it as well.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press->gesture),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(press->gesture, "pressed",
                   G_CALLBACK(+[](GtkGestureLongPress*, gdouble, gdouble, gpointer data) {
                     auto* self = static_cast<LongPress*>(data);
                     if (self->action) self->action();
                   }),
                   press.get());
  long_presses_.push_back(std::move(press));
}

// A recognised long press takes the web view's own menu away, as on a phone.
gboolean DesktopWindow::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                      WebKitHitTestResult*, gpointer self) {
  return static_cast<DesktopWindow*>(self)->long_presses_.empty() ? FALSE : TRUE;
}

void DesktopWindow::setTextInteractionEnabled(bool enabled) {
  if (!enabled && !no_selection_) {
    no_selection_ =
        webkit_user_style_sheet_new(kNoSelectionCss, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, no_selection_);
  } else if (enabled && no_selection_) {
    webkit_user_content_manager_remove_style_sheet(content_, no_selection_);
    webkit_user_style_sheet_unref(no_selection_);
    no_selection_ = nullptr;
  }
}

void DesktopWindow::presentExportPanel(const std::filesystem::path& file) {
  presentSavePanel(GTK_WINDOW(window_), file, log_);
}

bool DesktopWindow::openSystemSettings() {
  return openDesktopSettings();
}

}  // namespace quorel::host
