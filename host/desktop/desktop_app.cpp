#include "host/desktop/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/host_options.h"
#include "host/common/sound_identity.h"
#include "host/desktop/desktop_instance.h"
#include "host/desktop/instance_id.h"
#include "host/desktop/save_panel.h"

namespace quorel::host {

namespace {

// Tells scripts/run.sh to fall back to the browser host.
constexpr int kNoDisplay = 3;

// What the application's signal handlers share. GTK thread.
struct Launch {
  DesktopInstance::Options options;
  DesktopAppExtras& extras;
  bool dumpMenus = false;
  std::unique_ptr<DesktopInstance> instance;
  int status = 0;
  // A signal's request to stop, heard before there was a window to close.
  bool stopRequested = false;
};

void handOver(Launch& launch, const std::string& url, GApplicationCommandLine* line) {
  if (launch.instance->handOver(url)) return;
  if (line) {
    g_application_command_line_printerr(line, "quorel-app: cannot open %s\n", url.c_str());
    g_application_command_line_set_exit_status(line, 1);
  }
}

// This launch's own command line (the first instance), or a later launch's,
// whose links and files it hands to this window. The arguments are the URLs
// the launching process made of its own: absolute, whatever its directory.
int onCommandLine(GApplication* application, GApplicationCommandLine* line, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  gchar** arguments = g_application_command_line_get_arguments(line, nullptr);
  std::vector<std::string> urls;
  for (gchar** argument = arguments && *arguments ? arguments + 1 : arguments;
       argument && *argument; ++argument) {
    urls.emplace_back(*argument);
  }
  g_strfreev(arguments);

  if (g_application_command_line_get_is_remote(line)) {
    if (!launch.instance) return 0;
    g_application_command_line_set_exit_status(line, 0);
    for (const auto& url : urls) handOver(launch, url, line);
    launch.instance->present();
    return g_application_command_line_get_exit_status(line);
  }

  launch.instance = std::make_unique<DesktopInstance>(launch.options, launch.extras);
  if (const auto& problem = launch.instance->problem()) {
    std::cerr << "quorel-app: " << *problem << '\n';
    return 1;
  }
  if (launch.dumpMenus) {
    std::cout << launch.instance->dumpMenus().dump(2) << '\n';
    return 0;
  }
  for (const auto& url : urls) handOver(launch, url, nullptr);
  launch.instance->show(GTK_APPLICATION(application));
  if (launch.stopRequested) launch.instance->quit();
  return 0;
}

// Files and links the desktop hands over without a command line (another
// program's g_application_open, D-Bus activation).
void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  if (!launch.instance) return;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    handOver(launch, uri, nullptr);
    g_free(uri);
  }
  launch.instance->present();
}

void onActivate(GApplication*, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  if (launch.instance) launch.instance->present();
}

// After the main loop, while the toolkit is still whole.
void onShutdown(GApplication*, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  if (launch.instance) launch.instance->end();
}

gboolean onStopSignal(gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  launch.stopRequested = true;
  if (launch.instance) launch.instance->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int runDesktopApp(int argc, char** argv, DesktopAppExtras extras) {
  describeSoundStreams();
  CLI::App cli(extras.description.empty()
                   ? "The desktop app: one window whose page reaches the native side through the "
                     "bridge. A second launch hands its link or file to the window that is open."
                   : extras.description,
               "quorel-app");
  HostOptions options;
  addCommonFlags(cli, options);
  std::vector<std::string> urls;
  bool noPageLink = false;
  cli.add_flag("--no-page-link", noPageLink,
               "talk to the page through the web view's own messages only");
  bool dumpMenus = false;
  cli.add_flag("--dump-menus", dumpMenus, "print the window's menu bar as JSON and quit");
  if (extras.addFlags) extras.addFlags(cli);
  cli.add_option("url", urls, "quorel: links or files to open")->transform(urlOrFileArgument());
  if (auto status = parseCommandLine(cli, argc, argv)) return *status;

  preferDesktopPortal();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "quorel-app: no display; quorel-host serves the same page to a browser\n";
    return kNoDisplay;
  }

  // One window per user and stores: a later launch hands its URLs to the
  // first over the session bus and ends. Without a session bus every launch
  // has a window of its own.
  const EnvironmentLookup env = processEnvironment();
  const std::string id =
      applicationIdFor(options, env, resolvePaths(options.paths, env, executableDirectory()));
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              G_APPLICATION_HANDLES_COMMAND_LINE);
  if (dumpMenus || !extras.unique) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  GtkApplication* application = gtk_application_new(id.c_str(), flags);

  Launch launch{{options, !noPageLink, !dumpMenus}, extras, dumpMenus, nullptr, 0, false};
  g_signal_connect(application, "command-line", G_CALLBACK(&onCommandLine), &launch);
  g_signal_connect(application, "open", G_CALLBACK(&onOpen), &launch);
  g_signal_connect(application, "activate", G_CALLBACK(&onActivate), &launch);
  g_signal_connect(application, "shutdown", G_CALLBACK(&onShutdown), &launch);
  // Quit from outside (gapplication action ID quit), as the menu's Quit.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(
      quit, "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { onStopSignal(data); }), &launch);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
  g_object_unref(quit);

  // SIGTERM and SIGINT end the app as closing its window does, so that the
  // stores, the page link's folder and the audio client close on the way out.
  // Heard from here on; one that comes before the window is there ends the
  // app as soon as it is.
  const guint onTerm = g_unix_signal_add(SIGTERM, &onStopSignal, &launch);
  const guint onInt = g_unix_signal_add(SIGINT, &onStopSignal, &launch);

  // What the application sees of the command line: the URLs, absolute, which
  // a running window takes as they are.
  std::vector<char*> forwarded{argv[0]};
  for (auto& url : urls) forwarded.push_back(url.data());
  forwarded.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(application),
                                       static_cast<int>(forwarded.size() - 1), forwarded.data());
  g_source_remove(onTerm);
  g_source_remove(onInt);
  const int finished = launch.instance ? launch.instance->status() : 0;
  launch.instance.reset();
  g_object_unref(application);
  return status != 0 ? status : finished;
}

}  // namespace quorel::host
