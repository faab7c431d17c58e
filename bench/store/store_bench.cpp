// What the stores cost: a durable write answered after its commit, a read, and
// how soon another instance on this machine hears of a change. Prints each
// figure with the ratio to its goal (below 1 meets it).
//
//   quorel_store_bench [--writes N] [--dir DIR]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/notification_center.h"
#include "platform/store/sqlite_cloud_store.h"
#include "platform/store/sqlite_local_defaults.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(const char* what, const std::vector<double>& us, double goalUs) {
  double m = median(us);
  std::printf("%-44s median %9.1f us  p90 %9.1f us  goal %7.0f us  ratio %.2f\n", what, m,
              percentile(us, 0.9), goalUs, m / goalUs);
}

template <class F>
std::vector<double> timeEach(int count, F&& f) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    f(i);
    us.push_back(micros(Clock::now() - start));
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  int writes = 300;
  std::filesystem::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--writes") writes = std::max(10, std::atoi(argv[i + 1]));
    if (flag == "--dir") dir = argv[i + 1];
  }
  bool own = dir.empty();
  if (own) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    dir = pattern;
  }

  {
    quorel::SqliteLocalDefaults local(quorel::localDefaultsFile(dir / "config", "bench"));
    report("local defaults: durable set", timeEach(writes, [&](int i) {
             local.setString("key-" + std::to_string(i % 50), "value " + std::to_string(i));
           }),
           200);
    report("local defaults: get", timeEach(writes * 10, [&](int i) {
             (void)local.stringForKey("key-" + std::to_string(i % 50));
           }),
           10);

    quorel::NotificationCenter writerCenter, readerCenter;
    auto quiet = [](std::string_view) {};
    quorel::SqliteCloudStore writer({dir / "hub", "writer", std::nullopt, true}, writerCenter, quiet);
    quorel::SqliteCloudStore reader({dir / "hub", "reader", std::nullopt, true}, readerCenter, quiet);
    report("cloud store: durable set", timeEach(writes, [&](int i) {
             writer.setString("key-" + std::to_string(i % 50), "value " + std::to_string(i));
           }),
           200);
    report("cloud store: get", timeEach(writes * 10, [&](int i) {
             (void)writer.stringForKey("key-" + std::to_string(i % 50));
           }),
           10);

    // Another instance (its own connection, watcher and notification center)
    // hears of each change: from the start of the write to the notification.
    std::mutex mutex;
    std::condition_variable heard;
    int notified = 0;
    readerCenter.addObserver(nullptr, quorel::CloudStore::kDidChangeExternally, nullptr,
                             [&](const quorel::Notification&) {
                               std::lock_guard lock(mutex);
                               ++notified;
                               heard.notify_all();
                             });
    reader.synchronize();
    {
      std::unique_lock lock(mutex);
      heard.wait_for(lock, std::chrono::seconds(5), [&] { return notified > 0; });
    }
    int rounds = std::min(writes, 100);
    std::vector<double> seen = timeEach(rounds, [&](int i) {
      int before;
      {
        std::lock_guard lock(mutex);
        before = notified;
      }
      writer.setString("ping", std::to_string(i));
      std::unique_lock lock(mutex);
      heard.wait_for(lock, std::chrono::seconds(5), [&] { return notified > before; });
    });
    report("cloud store: change seen by another instance", seen, 5000);
  }
  if (own) std::filesystem::remove_all(dir);
  return 0;
}
