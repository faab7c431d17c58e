#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/delegate/app_delegate.h"
#include "app/delegate/lifecycle.h"
#include "host/common/page_channel.h"
#include "host/desktop/drag_overlays.h"
#include "host/desktop/page_link/page_link.h"
#include "host/desktop/window_state.h"
#include "platform/bridge/transport.h"

namespace quorel::host {

// The one window of the desktop app: a web view that shows the bundled page
// through our URI scheme and nothing else, and the window's focus and
// visibility reported to the lifecycle. The page's calls and the listener
// events go through the page link when our web process extension is given
// (`webProcessExtensions`); otherwise, and wherever the link fails, calls go
// through a script message handler answered with a reply and events by
// evaluated script. Lives on the GTK thread; `send` may be called from any
// thread.
//
// The page may start loading before the rest of the app is put together (its
// page process takes a while to start): the window takes the page channel, the
// lifecycle and the main queue with connect(), which must come before the main
// loop runs again, since only the loop serves the page its files and so lets it
// call.
class DesktopWindow final : public bridge::Transport, public Window {
 public:
  DesktopWindow(const std::filesystem::path& webRoot, const std::filesystem::path& iconsDir = {},
                const std::filesystem::path& webProcessExtensions = {});
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // The window belongs to `application`, whose main loop runs the app; without
  // one, gtk_main() does. Before show().
  void attachToApplication(GtkApplication* application);
  // Opens the window as the user left it last time. Before show().
  void restoreState(const WindowState& state);
  // The window's size as the user last set it, and whether it is maximised.
  WindowState state() const;

  // Starts loading the page; the window need not be connected or shown yet.
  void startLoading();
  // Where the page's calls go, what hears of the window's focus and
  // visibility, and the queue of answers and events. Once, before show() and
  // before the main loop runs after startLoading().
  void connect(PageChannel& channel, LifecycleMapper& lifecycle, MainQueue& mainQueue);
  // Shows the window (loading the page if that has not started) and tells the
  // lifecycle the app has launched.
  void show();
  // Brings the window to the front, as a second launch of the app asks.
  void present();
  // Ends the app as closing its window does: the delegate hears it will
  // terminate, then the main loop ends. Once, however often it is asked.
  void quit();
  void send(const bridge::Json& message) override;

  // Runs after each page load has finished (self-tests).
  void setPageLoaded(std::function<void()> callback) { page_loaded_ = std::move(callback); }
  // Runs once, at the page's first call, on the thread that took it. Before show().
  void setFirstCall(std::function<void()> callback) { first_call_ = std::move(callback); }

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

  // Whether the page link is open (the app side; the page may still fall back).
  bool hasPageLink() const { return link_ != nullptr; }
  // Takes no call from the page process any more (before the call thread
  // settles at the end).
  void closePageLink() { link_.reset(); }
  // What went wrong opening the page link, for the log; empty if nothing did.
  const std::string& pageLinkProblem() const { return link_problem_; }

  // Where the window's own diagnostics go (a copy that failed); GTK thread.
  void setLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }

  // What the app asks of the window: overlays that start drags, the web
  // view's long press and text selection, the save dialog, the settings.
  void addOverlay(OverlayView overlay) override { overlays_->add(std::move(overlay)); }
  bool setOverlayFrame(int tag, ViewFrame frame) override {
    return overlays_->setFrame(tag, frame);
  }
  bool removeOverlay(int tag) override { return overlays_->remove(tag); }
  void addLongPressRecognizer(LongPressRecognizer recognizer) override;
  void setTextInteractionEnabled(bool enabled) override;
  // A plain window: the page may use all of it.
  EdgeInsets safeAreaInsets() const override { return {}; }
  void presentExportPanel(const std::filesystem::path& file) override;
  bool openSystemSettings() override;
  DragOverlays& overlays() { return *overlays_; }

 private:
  struct PendingReply;
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void onMap(GtkWidget*, gpointer self);
  static void onUnmap(GtkWidget*, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
  bool quitting_ = false;  // GTK thread
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self);

  void openPageLink(const std::filesystem::path& webProcessExtensions);
  void deliverEvent(std::string text);
  void visibility(bool mapped, bool iconified);

  PageChannel* channel_ = nullptr;
  LifecycleMapper* lifecycle_ = nullptr;
  MainQueue* main_queue_ = nullptr;
  bool loading_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;  // the web view and the drag overlays above it
  std::unique_ptr<DragOverlays> overlays_;
  struct LongPress;
  std::vector<std::unique_ptr<LongPress>> long_presses_;
  WebKitUserStyleSheet* no_selection_ = nullptr;
  std::function<void(std::string_view)> log_;
  std::filesystem::path web_root_;
  std::function<void()> page_loaded_;
  std::function<void()> first_call_;
  std::atomic<bool> called_{false};
  void heardCall() {
    if (!called_.load(std::memory_order_relaxed) && !called_.exchange(true) && first_call_) {
      first_call_();
    }
  }

  // Each load of the page is a generation; answers to an earlier one are
  // dropped, and events wait until a page is there to take them.
  std::atomic<std::uint64_t> generation_{0};
  // Events handed to the main queue so far: an answer may not overtake one.
  std::atomic<std::uint64_t> events_sent_{0};
  // ... and taken off it again, delivered or held for the page.
  std::atomic<std::uint64_t> events_handled_{0};
  // Answers from the page link put on the main queue behind an event.
  std::atomic<int> answers_waiting_{0};
  std::unique_ptr<PageLink> link_;
  bool page_ready_ = false;
  std::deque<std::string> waiting_events_;
  std::string link_problem_;
  bool mapped_ = false;
  bool iconified_ = false;
  GtkApplication* application_ = nullptr;
  WindowState state_;
  // Maximised, full screen or tiled: the size then is not the user's own.
  bool sized_by_desktop_ = false;
};

}  // namespace quorel::host
