// quorel_desktop_self_test: the desktop app with its self-test built in, for
// the tests and the benchmarks. The app's own wiring, plus a cloud store that
// counts its synchronisations, the web view's echo handler for the round-trip
// floor, and the checks that run once the page has loaded.

#include <memory>

#include "counting_cloud_store.h"
#include "echo_handler.h"
#include "host/common/app_host.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/desktop_window.h"
#include "self_test.h"

int main(int argc, char** argv) {
  using namespace quorel::host;

  SelfTest::Settings testSettings;
  std::shared_ptr<CountingCloudStore> countedCloud;
  std::unique_ptr<SelfTest> test;

  DesktopAppExtras extras;
  extras.description =
      "The desktop app checking its window from the inside: prints JSON and quits; the exit "
      "status says whether every check held.";
  extras.unique = false;
  extras.addFlags = [&testSettings](CLI::App& cli) {
    cli.add_option("--screenshot", testSettings.screenshot, "save what the window shows (PNG)")
        ->type_name("FILE.png");
    cli.add_option("--bench", testSettings.benchCalls, "time this many round trips of a small call")
        ->type_name("CALLS")
        ->check(CLI::PositiveNumber);
  };
  extras.installers.push_back(countingCloudStore(countedCloud));
  extras.lifecycleTrace = [&test](std::string_view callback) {
    if (test) test->traced(callback);
  };
  extras.windowReady = [&](DesktopRun& run) {
    test = std::make_unique<SelfTest>(run.window(), run.host().delegate(), *countedCloud,
                                      run.host().mainQueue(), testSettings);
    if (testSettings.benchCalls > 0) addEchoHandler(run.window().view());
  };
  extras.pageLoaded = [&test](DesktopRun& run) {
    test->start([&run](int status) { run.finish(status); });
  };
  return runDesktopApp(argc, argv, std::move(extras));
}
