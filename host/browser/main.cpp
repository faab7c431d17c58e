// quorel-host: the browser host. Serves the page and the bridge on 127.0.0.1
// and prints the address to open.

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "host/browser/browser_host.h"
#include "host/browser/file_offers.h"
#include "host/browser/page_window.h"
#include "host/common/app_host.h"
#include "host/common/bundle_check.h"
#include "host/common/host_options.h"
#include "host/common/sound_identity.h"

int main(int argc, char** argv) {
  using namespace quorel;
  using namespace quorel::host;
  describeSoundStreams();

  CLI::App cli(
      "The browser host: serves the page and the bridge on 127.0.0.1 and prints the "
      "address to open.",
      "quorel-host");
  HostOptions options;
  addCommonFlags(cli, options);
  // Left at 0, the system picks a free port. The address printed below therefore comes from the
  // server's guard, not from this variable.
  unsigned short port = 0;
  std::vector<std::string> urls;
  cli.add_option("--port", port, "listen on 127.0.0.1:PORT (default: a free port)")
      ->type_name("PORT");
  cli.add_option("url", urls, "quorel: links or files to open")->transform(urlOrFileArgument());
  if (auto status = parseCommandLine(cli, argc, argv)) return *status;

  AppHost host(options, TimeMode::Realtime);
  if (auto problem = checkBundle(host.application().paths())) {
    std::cerr << "quorel-host: " << *problem << '\n';
    return 1;
  }
  host.followPageState();
  // The page is the window: overlays, downloads and its own settings.
  FileOffers offers(host.application().paths().caches);
  PageWindow window(host.mainQueue(), offers);
  // Added before the server is made, so that no page can connect and find one of these calls
  // missing.
  host.pageChannel().addRuntimeMethod(
      "dragItem", [&window](const bridge::Json& o) { return window.dragItem(o); });
  host.pageChannel().addRuntimeMethod(
      "longPress", [&window](const bridge::Json& o) { return window.longPress(o); });
  host.pageChannel().addRuntimeMethod(
      "viewRequests", [&window](const bridge::Json& o) { return window.viewRequests(o); });

  // Declared after the host, the offers and the window, all of which it or its users refer to, so
  // it is destroyed before them.
  std::unique_ptr<BrowserHost> server;
  try {
    // A port already in use ends up in the catch below. The message names the port that was asked
    // for, so it says 0 when none was given.
    server = std::make_unique<BrowserHost>(host.pageChannel(), host.application().paths().webRoot(),
                                           port, makeLaunchToken());
  } catch (const std::exception& e) {
    std::cerr << "quorel-host: cannot listen on 127.0.0.1:" << port << ": " << e.what() << '\n';
    return 1;
  }
  server->serveOffers(&offers);
  window.attach(server.get());
  host.attach(&window, server.get());
  host.lifecycle().launched(true, false);
  // A link that cannot be opened costs a message only; the host still starts.
  for (const auto& url : urls) {
    if (!host.openUrl(url)) std::cerr << "quorel-host: cannot open " << url << '\n';
  }

  // Asio delivers the signal through the server's io context, so the handler is ordinary code and
  // may take locks and allocate, which a raw signal handler may not.
  boost::asio::signal_set signals(server->io(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    host.lifecycle().terminating();
    // Queued only after terminating() has returned, so the app hears of the end before the server
    // is told to stop.
    host.mainQueue().async([&server] { server->stop(); });
  });

  // endl flushes, so a program reading this through a pipe gets the address before run() blocks.
  std::cout << "Quorel is at " << server->guard().pageUrl() << std::endl;
  server->run();
  // The server lives until main returns, but the window and the host let go of it first, so that
  // settling no longer sends to it.
  window.attach(nullptr);
  host.detach();
  host.settle();
  return 0;
}
