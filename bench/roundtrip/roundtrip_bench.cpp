// Round trip of 10,000 small calls, one after another, median and p99:
//  - the floor: a plain WebSocket client and echo server on loopback (Beast);
//  - the browser host's path: a WebSocket client through the guard, the page
//    channel and the call thread, to the runtime's ping and to a plugin method;
//  - the desktop window's path: the desktop app's self-test build measures
//    from inside its page (run under xvfb-run when there is no display), over
//    the page link and through the web view's own messages, against the web
//    view's own echo.
// Goals: desktop at most 100 µs median, browser at most 350 µs median.

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host/browser/browser_host.h"
#include "host/common/app_host.h"
#include "host/common/page_channel.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = quorel::bridge::Json;

// Also handed to the desktop app as its --bench count, so the figures of each path rest on the
// same number of calls.
constexpr int kCalls = 10000;
constexpr int kWarmUp = 500;

struct Figures {
  double medianUs = 0;
  double p99Us = 0;
};

// Takes its own copy to sort and needs at least one sample. With 10,000 samples the median is
// index 5000, the upper of the two middle values, and p99 is index 9900, which leaves 99 samples
// above it.
Figures summarise(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// `send` must block until its answer has been read, since a sample is simply the time it takes to
// return. It gets 0 to 499 untimed, then 500 to 10,499 timed, so a caller that uses the number as
// a call id never repeats one within a run.
template <class Send>
Figures timeCalls(Send send) {
  for (int i = 0; i < kWarmUp; ++i) send(i);
  std::vector<double> micros;
  micros.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    send(kWarmUp + i);
    // The clock is read before push_back runs, so storing the sample is not part of it.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return summarise(std::move(micros));
}

Figures floorEcho() {
  net::io_context io;
  // Port 0 lets the system pick a free one. The acceptor listens as soon as it is built, so the
  // client may connect before the server thread reaches accept().
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Runs until a read or write fails; the client's close fails the pending read, which ends the
    // thread.
    while (!ec) {
      ws.read(buffer, ec);
      if (ec) break;
      ws.text(true);
      ws.write(buffer.data(), ec);
      buffer.consume(buffer.size());
    }
  });
  net::io_context clientIo;
  websocket::stream<tcp::socket> ws(clientIo);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  ws.handshake("127.0.0.1:" + std::to_string(port), "/");
  ws.text(true);
  beast::flat_buffer buffer;
  const auto figures = timeCalls([&](int i) {
    // Building the JSON text is timed here as it is in the browser host's calls, so the floor
    // includes that cost too.
    ws.write(net::buffer(Json{{"id", i}, {"result", Json::object()}}.dump()));
    ws.read(buffer);
    buffer.consume(buffer.size());
  });
  // Must come before the join: the server thread sits in read() until the connection closes.
  ws.close(websocket::close_code::normal);
  server.join();
  return figures;
}

struct BrowserFigures {
  Figures ping;
  Figures plugin;
};

// Runs the app host and its server in this process and talks to them over a real socket. The
// declaration order matters: the channel and the server are built on the host, so they must be
// destroyed before it.
BrowserFigures browserHost(const std::filesystem::path& dir) {
  quorel::host::HostOptions options;
  options.paths.caches = dir / "cache";
  options.paths.data = dir / "data";
  options.paths.config = dir / "config";
  quorel::host::AppHost host(options, quorel::host::TimeMode::Realtime);
  quorel::host::PageChannel channel(host.runtime(), host.callThread(),
                                    host.application().paths().caches);
  quorel::host::BrowserHost server(channel, host.application().paths().webRoot(), 0,
                                   quorel::host::makeLaunchToken());
  host.runtime().setEventTransport(&server);
  std::thread network([&] { server.run(); });

  const auto port = server.guard().port();
  net::io_context clientIo;
  websocket::stream<tcp::socket> ws(clientIo);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  // The handshake carries the host's own address as origin and the launch token in its query, as a
  // page served by this host would.
  ws.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
    request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge?token=" + server.guard().token());
  ws.text(true);
  beast::flat_buffer buffer;
  // The next message read is taken for the answer, with no look at its id, so the calls timed here
  // must be ones that send the page nothing else.
  auto roundTrip = [&](const Json& call) {
    ws.write(net::buffer(call.dump()));
    ws.read(buffer);
    buffer.consume(buffer.size());
  };
  BrowserFigures figures;
  figures.ping = timeCalls([&](int i) {
    roundTrip(
        {{"id", i}, {"plugin", "QuorelRuntime"}, {"method", "ping"}, {"options", Json::object()}});
  });
  figures.plugin = timeCalls([&](int i) {
    roundTrip({{"id", i},
               {"plugin", "QuorelPlayback"},
               {"method", "setHumanizeVelocity"},
               {"options", {{"humanizeVelocity", true}}}});
  });
  ws.close(websocket::close_code::normal);
  // The runtime is given no transport before the server goes away, then stop() lets run() return
  // so that the join can finish.
  host.runtime().setEventTransport(nullptr);
  server.stop();
  network.join();
  return figures;
}

// The desktop window measures itself from inside its page.
std::optional<Json> desktopApp(const std::filesystem::path& dir) {
  const auto app = quorel::executableDirectory() / "quorel_desktop_self_test";
  if (!std::filesystem::exists(app)) return std::nullopt;
  std::string command;
  if (!std::getenv("DISPLAY")) command = "xvfb-run -a -s '-screen 0 1280x900x24' ";
  // The app's four directories lie under `dir`, so the run uses none of the user's own and goes
  // when main() removes it. Standard error is dropped because standard output has to parse as one
  // JSON report.
  command += app.string() + " --bench " + std::to_string(kCalls) + " --cache-dir " +
             (dir / "app-cache").string() + " --data-dir " + (dir / "app-data").string() +
             " --config-dir " + (dir / "app-config").string() + " --state-dir " +
             (dir / "app-state").string() + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  pclose(pipe);
  // With exceptions off, bad or empty output gives a discarded value, which is not an object, so a
  // failed start ends as "not measured".
  const Json report = Json::parse(out, nullptr, false);
  if (!report.is_object() || !report.contains("roundTrip")) return std::nullopt;
  return report["roundTrip"];
}

// A goal of 0 means there is none and prints no verdict. A median of 120 µs over a floor of 40 µs
// shows as ×3.0.
void print(const char* name, double median, double p99, double floorMedian, double goal) {
  std::printf("%-44s median %8.1f µs   p99 %8.1f µs   ×%5.1f floor", name, median, p99,
              median / floorMedian);
  if (goal > 0) std::printf("   goal ≤ %.0f µs: %s", goal, median <= goal ? "met" : "missed");
  std::printf("\n");
}

}  // namespace

int main() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorel-roundtrip-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `dir` may only be taken from the
  // string afterwards.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;

  std::printf("round trip of %d small calls, one after another\n", kCalls);
  // Measured first, as each later line is printed as a multiple of its median.
  const Figures floor = floorEcho();
  print("floor: plain WebSocket echo on loopback", floor.medianUs, floor.p99Us, floor.medianUs, 0);
  const BrowserFigures browser = browserHost(dir);
  print("browser host: QuorelRuntime.ping", browser.ping.medianUs, browser.ping.p99Us,
        floor.medianUs, 350);
  print("browser host: QuorelPlayback.setHumanizeVelocity", browser.plugin.medianUs,
        browser.plugin.p99Us, floor.medianUs, 350);
  if (auto desktop = desktopApp(dir)) {
    const double webViewFloor = desktop->value("floorMedianUs", 0.0);
    print("desktop: web view's own message echo", webViewFloor, desktop->value("floorP99Us", 0.0),
          floor.medianUs, 0);
    print("desktop app: QuorelRuntime.ping (page link)", desktop->value("medianUs", 0.0),
          desktop->value("p99Us", 0.0), floor.medianUs, 100);
    print("desktop app: ping by web view messages", desktop->value("bareMedianUs", 0.0),
          desktop->value("bareP99Us", 0.0), floor.medianUs, 0);
    // A report without the web view's floor reads as 0 and gets no overhead line. With a median of
    // 90 µs and an echo of 60 µs the overhead prints as +30.0.
    if (webViewFloor > 0) {
      const double median = desktop->value("medianUs", 0.0);
      std::printf(
          "  the bridge's overhead over the web view's echo: %+.1f µs (goal: at most 30 µs); "
          "the fallback's: %+.1f µs\n",
          median - webViewFloor, desktop->value("bareMedianUs", 0.0) - webViewFloor);
    }
    // A single call shorter than a tick could not be timed, hence the batches; the desktop p99 is
    // therefore that of batch means, in which one slow call is averaged out.
    std::printf(
        "  (desktop samples are means of batches of %d calls: the page's clock ticks in "
        "milliseconds)\n",
        desktop->value("batch", 1));
  } else {
    std::printf(
        "desktop app: not measured (no quorel_desktop_self_test, which a build with the tests "
        "makes, or no display)\n");
  }
  std::filesystem::remove_all(dir);
  // Missed goals show only in the printed text, not in the exit status.
  return 0;
}
