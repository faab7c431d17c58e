/*
 * Shows a save dialog for a file and, once the user accepts, copies that file to the chosen place;
 * a separate start-up step decides whether GTK goes through the desktop portal. The dialog
 * outlives the call that shows it, so a heap-allocated request carries the path and the logger to
 * the response handler, which copies and then frees both request and dialog. The portal choice
 * travels in the process environment.
 */
#include "host/desktop/save_panel.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace quorel::host {

namespace {

// Holds its own copies, since the caller's arguments may be gone when the user answers. One
// belongs to each dialog.
struct SaveRequest {
  std::filesystem::path file;
  std::function<void(std::string_view)> log;
};

// Copies the file's own bytes to `target`. The file is opened without
// following a link: one put in its place since it was offered is not copied.
bool copyFileNotThroughALink(const std::filesystem::path& file, GFile* target, GError** error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // The checks run on the open descriptor, not the path, so the file examined is the very one
  // copied below.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                        "the file is gone or is no longer a plain file");
    return false;
  }
  // TRUE hands the descriptor to the stream, so from here on it must not be closed by hand.
  GInputStream* in = g_unix_input_stream_new(fd, TRUE);
  // No backup is kept, and a link at the target is itself replaced, not followed.
  GFileOutputStream* out =
      g_file_replace(target, nullptr, FALSE, G_FILE_CREATE_REPLACE_DESTINATION, nullptr, error);
  bool copied = false;
  if (out) {
    // Splice returns the byte count or -1, so an empty file gives 0 and still counts as copied.
    copied = g_output_stream_splice(
                 G_OUTPUT_STREAM(out), in,
                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                 nullptr, error) >= 0;
    g_object_unref(out);
  }
  g_object_unref(in);
  return copied;
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<SaveRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* target = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    GError* error = nullptr;
    // A small file the page made: copied here, on the GTK thread.
    if (target && !copyFileNotThroughALink(request->file, target, &error)) {
      if (request->log) {
        request->log(std::string("displaySavePanel: the copy failed: ") +
                     (error ? error->message : "unknown error"));
      }
      g_clear_error(&error);
    }
    if (target) g_object_unref(target);
  }
  // Reached on cancel as well: this is the request's only release, so nothing may use it
  // afterwards.
  delete request;
  g_object_unref(dialog);
}

}  // namespace

void presentSavePanel(GtkWindow* parent, const std::filesystem::path& file,
                      std::function<void(std::string_view)> log) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Export", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, file.filename().c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Ownership passes to onResponse through the signal's data pointer.
  auto* request = new SaveRequest{file, std::move(log)};
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void preferDesktopPortal() {
  if (std::getenv("GTK_USE_PORTAL") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  // Asked once at start, with a short wait: a bus that does not answer at
  // once means GTK's own dialog.
  constexpr int kTimeoutMs = 500;
  // Asks the bus itself who owns the name, which does not start a portal. On an error or timeout
  // the reply is null and `owned` stays FALSE.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  if (owned) setenv("GTK_USE_PORTAL", "1", 0);
}

}  // namespace quorel::host
