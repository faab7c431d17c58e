#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "host/common/services.h"
#include "platform/consent/tracking_prompt.h"
#include "platform/ui/idle_timer.h"

namespace quorel::host {

// The desktop app's tracking prompt (a GTK dialog over the window) and its
// idle timer (the session is asked not to go idle while the app runs). Both
// may be called from any thread; the GTK work runs on the GTK thread.
class GtkConsentUi final : public TrackingPrompt,
                           public IdleTimer,
                           public std::enable_shared_from_this<GtkConsentUi> {
 public:
  using Log = std::function<void(std::string_view line)>;

  explicit GtkConsentUi(Log log = {});
  ~GtkConsentUi() override;
  GtkConsentUi(const GtkConsentUi&) = delete;
  GtkConsentUi& operator=(const GtkConsentUi&) = delete;

  // The window the dialog stands over and the inhibit names; GTK thread.
  void setWindow(GtkWindow* window) { window_ = window; }
  // The app's own application, which the session is asked to keep the screen
  // on for; without one, one is registered just for that. GTK thread, before
  // the first inhibit.
  void setApplication(GtkApplication* application) { application_ = application; }

  void ask(Answer answer) override;
  void setIdleTimerDisabled(bool disabled) override;
  bool isIdleTimerDisabled() const override { return disabled_.load(); }

  // Puts both into the services; it must run before installConsentServices.
  static ServiceInstaller installer(std::shared_ptr<GtkConsentUi> ui);

 private:
  void showDialog(Answer answer);
  void applyInhibit(bool disabled);

  Log log_;
  GtkWindow* window_ = nullptr;
  GtkApplication* application_ = nullptr;  // the app's, or made on first inhibit
  bool own_application_ = false;
  guint cookie_ = 0;
  std::atomic<bool> disabled_{false};
};

}  // namespace quorel::host
