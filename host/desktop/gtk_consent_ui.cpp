#include "host/desktop/gtk_consent_ui.h"

#include <utility>

namespace quorel::host {
namespace {

// Runs `work` on the GTK thread (at once when already there).
template <class Work>
void onGtkThread(Work work) {
  auto* heap = new Work(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Work*>(data); });
}

constexpr const char* kQuestion = "Let Quorel record app events with an advertising identifier?";
constexpr const char* kExplanation =
    "Your answer decides what Quorel notes about its own use. Nothing leaves this computer: "
    "the events stay in a local list that \"quorel events\" shows. You are asked once; "
    "\"quorel consent --reset\" lets you answer again.";

}  // namespace

GtkConsentUi::GtkConsentUi(Log log) : log_(std::move(log)) {}

GtkConsentUi::~GtkConsentUi() {
  if (application_) {
    if (cookie_ != 0) gtk_application_uninhibit(application_, cookie_);
    if (own_application_) g_object_unref(application_);
  }
}

ServiceInstaller GtkConsentUi::installer(std::shared_ptr<GtkConsentUi> ui) {
  return [ui](ServiceContext& context) {
    context.services.trackingPrompt = ui;
    context.services.idleTimer = ui;
  };
}

void GtkConsentUi::ask(Answer answer) {
  onGtkThread([self = shared_from_this(), answer = std::move(answer)]() mutable {
    self->showDialog(std::move(answer));
  });
}

void GtkConsentUi::showDialog(Answer answer) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kQuestion);
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorel: tracking");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kExplanation);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Ask App _Not to Track", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  auto* pending = new Answer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        Answer reply = std::move(*a);
        *a = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (!reply) return;
        reply(response == GTK_RESPONSE_ACCEPT   ? PromptAnswer::Allow
              : response == GTK_RESPONSE_REJECT ? PromptAnswer::AskNotToTrack
                                                : PromptAnswer::Dismissed);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags{});
  gtk_widget_show_all(dialog);
  // No button holds the focus: a Return meant for the page must not answer
  // for the user. The mnemonics (Alt+A, Alt+N) and the mouse do.
  gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
}

void GtkConsentUi::setIdleTimerDisabled(bool disabled) {
  disabled_ = disabled;
  onGtkThread([self = shared_from_this(), disabled] { self->applyInhibit(disabled); });
}

// The session keeps the screen awake only for a registered application: the
// app's own, or where it runs without one, one registered just for this. A
// session without an inhibit service (a bare X server) refuses, and the
// console says so once.
void GtkConsentUi::applyInhibit(bool disabled) {
  if (disabled && cookie_ == 0) {
    if (!application_) {
      application_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
      own_application_ = true;
      GError* error = nullptr;
      if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        if (log_) log_(std::string("screen may dim: ") + error->message);
        g_error_free(error);
        return;
      }
    }
    cookie_ = gtk_application_inhibit(application_, window_, GTK_APPLICATION_INHIBIT_IDLE,
                                      "Quorel keeps the screen on while it runs");
    if (cookie_ == 0 && log_) log_("screen may dim: the session does not keep it awake");
  } else if (!disabled && cookie_ != 0) {
    gtk_application_uninhibit(application_, cookie_);
    cookie_ = 0;
  }
}

}  // namespace quorel::host
