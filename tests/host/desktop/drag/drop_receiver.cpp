// A small window that accepts a dropped text/uri-list, prints each URI on a
// line of its own and quits.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

// Prints the URIs of the first drop, tells the drag source whether any were received, and ends the
// main loop, so the process handles one drop and exits.
void received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
              guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  // The list is null when the data holds no URIs, hence the check before the first dereference.
  for (gchar** uri = uris; uri && *uri; ++uri) std::printf("%s\n", *uri);
  std::fflush(stdout);
  gtk_drag_finish(context, uris != nullptr, FALSE, time);
  g_strfreev(uris);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop receiver");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_window_move(GTK_WINDOW(window), 400, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* area = gtk_label_new("drop here");
  gtk_container_add(GTK_CONTAINER(window), area);
  // With the default handling GTK requests the data itself on a drop, so only drag-data-received
  // needs a handler. The targets start empty and URIs are added next.
  gtk_drag_dest_set(area, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(area);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(received), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
