// quorel-app: the desktop app. One window whose web view shows the bundled page
// and reaches the native side through the bridge.

#include <gtk/gtk.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/app_host.h"
#include "host/common/url_argument.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/glib_main_queue.h"
#include "host/desktop/self_test.h"

namespace {

constexpr const char* kUsage =
    "usage: quorel-app [flags] [quorel:URL | FILE]\n"
    "  --self-test            check the window from the inside, print JSON, quit\n"
    "  --screenshot FILE.png  with --self-test: save what the window shows\n"
    "  --bench CALLS          with --self-test: time CALLS round trips of a small call\n";

// Tells scripts/run.sh to fall back to the browser host.
constexpr int kNoDisplay = 3;

int usage(const std::string& problem) {
  return quorel::host::usageError("quorel-app", kUsage, problem);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorel;
  using namespace quorel::host;

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseHostOptions(args);
  if (parsed.error) return usage(*parsed.error);
  bool selfTest = false;
  SelfTest::Settings testSettings;
  std::vector<std::string> urls;
  const auto& rest = parsed.options.rest;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--self-test") {
      selfTest = true;
    } else if (arg == "--screenshot" && i + 1 < rest.size()) {
      testSettings.screenshot = rest[++i];
    } else if (arg == "--bench" && i + 1 < rest.size()) {
      testSettings.benchCalls = std::atoi(rest[++i].c_str());
      if (testSettings.benchCalls <= 0) return usage("--bench needs a number of calls");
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

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "quorel-app: no display; quorel-host serves the same page to a browser\n";
    return kNoDisplay;
  }

  std::shared_ptr<SelfTest::CountingCloudStore> countedCloud;
  std::unique_ptr<SelfTest> test;
  AppHost::Settings settings;
  settings.options = parsed.options;
  settings.mode = TimeMode::Realtime;
  settings.makeMainQueue = [](const Clock& clock) {
    return std::make_unique<GlibMainQueue>(clock);
  };
  settings.installers = systemServiceInstallers();
  if (selfTest) {
    settings.installers.push_back(SelfTest::countingCloudStore(countedCloud));
    settings.lifecycleTrace = [&test](std::string_view callback) {
      if (test) test->traced(callback);
    };
  }
  AppHost host(std::move(settings));
  DesktopWindow window(host.pageChannel(), host.lifecycle(), host.mainQueue(),
                       host.application().paths().webRoot());
  host.attach(&window, &window);

  int status = 0;
  bool started = false;
  if (selfTest) {
    test = std::make_unique<SelfTest>(window, host.delegate(), *countedCloud, host.mainQueue(),
                                      testSettings);
    if (testSettings.benchCalls > 0) window.addEchoHandler();
  }
  window.setPageLoaded([&] {
    if (started) return;
    started = true;
    // URLs handed over at launch go to the page once it is there to take them.
    for (const auto& url : urls) {
      if (!host.delegate().openUrl(url, {})) std::cerr << "quorel-app: cannot open " << url << '\n';
    }
    if (test)
      test->start([&status](int result) {
        status = result;
        gtk_main_quit();
      });
  });
  window.show();
  gtk_main();

  host.detach();
  // Calls still on the call thread finish before the window they answer
  // through goes away.
  host.settle();
  return status;
}
