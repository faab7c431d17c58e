// What the stores cost: a durable write answered after its commit, a read, and
// how soon another instance on this machine hears of a change. Prints each
// figure with the ratio to its goal (below 1 meets it).
//
//   quorel_store_bench [--writes N] [--dir DIR]

#include <fcntl.h>
#include <unistd.h>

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

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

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
    // The floor under any durable write on this disk, measured in the same run:
    // one small write and fsync. A durable set costs about one of these.
    auto probe = dir / "fsync-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    auto floor = timeEach(writes, [&](int) {
      if (::pwrite(fd, "x", 1, 0) != 1 || ::fsync(fd) != 0) std::abort();
    });
    ::close(fd);
    double floorUs = median(floor);
    std::printf("%-44s median %9.1f us  (the disk's floor for a durable write)\n",
                "peer: write + fsync of a small file", floorUs);

    quorel::SqliteLocalDefaults local(quorel::localDefaultsFile(dir / "config", "bench"));
    auto localSet = timeEach(writes, [&](int i) {
      local.setString("key-" + std::to_string(i % 50), "value " + std::to_string(i));
    });
    report("local defaults: durable set", localSet, 200);
    std::printf("%-44s %.2f fsyncs' worth\n", "", median(localSet) / floorUs);
    report("local defaults: get",
           timeEach(writes * 10,
                    [&](int i) { (void)local.stringForKey("key-" + std::to_string(i % 50)); }),
           10);

    quorel::NotificationCenter writerCenter, readerCenter;
    auto quiet = [](std::string_view) {};
    quorel::SqliteCloudStore writer({dir / "hub", "writer", std::nullopt, true}, writerCenter,
                                    quiet);
    quorel::SqliteCloudStore reader({dir / "hub", "reader", std::nullopt, true}, readerCenter,
                                    quiet);
    auto cloudSet = timeEach(writes, [&](int i) {
      writer.setString("key-" + std::to_string(i % 50), "value " + std::to_string(i));
    });
    report("cloud store: durable set", cloudSet, 200);
    std::printf("%-44s %.2f fsyncs' worth\n", "", median(cloudSet) / floorUs);
    report("cloud store: get",
           timeEach(writes * 10,
                    [&](int i) { (void)writer.stringForKey("key-" + std::to_string(i % 50)); }),
           10);

    // Another instance (its own connection, watcher and notification center)
    // hears of each change: from the start of the write to the notification.
    std::mutex mutex;
    std::condition_variable heard;
    int notified = 0;
    Clock::time_point heardAt;
    readerCenter.addObserver(nullptr, quorel::CloudStore::kDidChangeExternally, nullptr,
                             [&](const quorel::Notification&) {
                               std::lock_guard lock(mutex);
                               heardAt = Clock::now();
                               ++notified;
                               heard.notify_all();
                             });
    reader.synchronize();
    {
      std::unique_lock lock(mutex);
      heard.wait_for(lock, std::chrono::seconds(5), [&] { return notified > 0; });
    }
    // From the moment the writer's commit returned to the other instance's
    // notification (zero when it came even before the writer's call returned).
    int rounds = std::min(writes, 100);
    std::vector<double> seen, writeToSeen;
    for (int i = 0; i < rounds; ++i) {
      int before;
      {
        std::lock_guard lock(mutex);
        before = notified;
      }
      auto started = Clock::now();
      writer.setString("ping", std::to_string(i));
      auto committed = Clock::now();
      std::unique_lock lock(mutex);
      if (!heard.wait_for(lock, std::chrono::seconds(5), [&] { return notified > before; })) {
        std::printf("a change was never seen\n");
        return 1;
      }
      seen.push_back(std::max(0.0, micros(heardAt - committed)));
      writeToSeen.push_back(micros(heardAt - started));
    }
    report("cloud store: change seen by another instance", seen, 5000);
    report("  the same, counted from the start of the set", writeToSeen, 5000);
  }
  if (own) std::filesystem::remove_all(dir);
  return 0;
}
