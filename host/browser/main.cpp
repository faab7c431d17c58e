// quorel-host: the browser host. Serves the page and the bridge on 127.0.0.1
// and prints the address to open.

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "host/browser/browser_host.h"
#include "host/common/app_host.h"
#include "host/common/url_argument.h"

namespace {

constexpr const char* kUsage =
    "usage: quorel-host [--port PORT] [flags] [quorel:URL | FILE]\n"
    "  --port PORT   listen on 127.0.0.1:PORT (default: a free port)\n";

int usage(const std::string& problem) {
  return quorel::host::usageError("quorel-host", kUsage, problem);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorel;
  using namespace quorel::host;

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseHostOptions(args);
  if (parsed.error) return usage(*parsed.error);
  unsigned long port = 0;
  std::vector<std::string> urls;
  const auto& rest = parsed.options.rest;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--port") {
      if (i + 1 >= rest.size()) return usage("--port needs a value");
      try {
        std::size_t used = 0;
        port = std::stoul(rest[++i], &used);
        if (used != rest[i].size() || port > 65535) return usage("--port needs a port number");
      } catch (const std::exception&) {
        return usage("--port needs a port number");
      }
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << quorel::host::kCommonFlagsUsage;
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      return usage("unknown flag " + arg);
    } else if (auto url = urlFromArgument(arg)) {
      urls.push_back(*url);
    } else {
      return usage("not a quorel: URL or a file: " + arg);
    }
  }

  AppHost host(parsed.options, TimeMode::Realtime);
  host.followPageState();

  std::unique_ptr<BrowserHost> server;
  try {
    server = std::make_unique<BrowserHost>(host.pageChannel(), host.application().paths().webRoot(),
                                           static_cast<unsigned short>(port), makeLaunchToken());
  } catch (const std::exception& e) {
    std::cerr << "quorel-host: cannot listen on 127.0.0.1:" << port << ": " << e.what() << '\n';
    return 1;
  }
  // A browser tab is no window of ours.
  host.attach(nullptr, server.get());
  host.lifecycle().launched(true, false);
  for (const auto& url : urls) {
    if (!host.delegate().openUrl(url, {})) std::cerr << "quorel-host: cannot open " << url << '\n';
  }

  boost::asio::signal_set signals(server->io(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    host.lifecycle().terminating();
    host.mainQueue().async([&server] { server->stop(); });
  });

  std::cout << "Quorel is at " << server->guard().pageUrl() << std::endl;
  server->run();
  host.detach();
  host.settle();
  return 0;
}
