/*
 * Settles on one id for this machine by filling in a set of rules and handing them to
 * loadOrMakeStoredId, whose result carries the id. One rule checks a candidate text, one makes an
 * id from the host name and random digits, and one looks for an id in the names of the local
 * stores. That last one scans the directory, ranks the stores it finds and words the reason for
 * its choice.
 */
#include "platform/store/device_id.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/store/sqlite.h"
#include "platform/store/sqlite_local_defaults.h"

namespace quorel {
namespace {

constexpr std::size_t kRandomDigits = 8;
constexpr std::size_t kMaxIdBytes = 256;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// One line of printable text: what was written, not what a torn write left.
bool isWholeId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // Tested as unsigned, because bytes from 0x80 up, as in UTF-8 text, would be negative in a
    // signed char and fail the first test.
    return byte >= 0x20 && byte != 0x7f;
  });
}

std::string makeDeviceId() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeros it starts with end the string even when
  // a long name is cut off.
  std::string id = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "device";
  std::random_device random;
  id += '-';
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kRandomDigits; ++i) id += kHex[random() & 0xF];
  return id;
}

struct LocalStore {
  std::string id;
  std::filesystem::path file;
  std::filesystem::file_time_type written;  // of the database or its log, whichever is later
  bool holdsData = false;
};

// A store that throws while it is opened or queried counts as empty, so one bad file does not end
// the recovery.
bool holdsData(const std::filesystem::path& file) {
  try {
    sqlite::Database db(file);
    sqlite::Statement any(db, "SELECT EXISTS(SELECT 1 FROM defaults)");
    return any.step() && any.integer(0) != 0;
  } catch (const std::exception&) {
    return false;  // not a store we can read: nothing to go on
  }
}

// The local stores in the directory whose ids storedDeviceId made.
std::vector<LocalStore> madeLocalStores(const std::filesystem::path& configDir) {
  std::vector<LocalStore> stores;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(configDir, error)) {
    auto id = deviceOfLocalDefaultsFile(item.path());
    if (!id || !isMadeDeviceId(*id) || !item.is_regular_file(error)) continue;
    LocalStore store{*id, item.path(), item.last_write_time(error)};
    // The time is taken before the database is opened below, which may
    // checkpoint a log left by a crash.
    auto wal = item.path();
    // Recent commits may still sit in the write-ahead log, so the main file's time alone could
    // make a busy store look old.
    wal += "-wal";
    if (auto walTime = std::filesystem::last_write_time(wal, error); !error) {
      store.written = std::max(store.written, walTime);
    }
    error.clear();
    store.holdsData = holdsData(item.path());
    stores.push_back(std::move(store));
  }
  return stores;
}

std::optional<StoredIdRules::Found> recoverFromLocalStores(const std::filesystem::path& configDir) {
  auto stores = madeLocalStores(configDir);
  if (stores.empty()) return std::nullopt;
  // Data outranks age: an empty store written today loses to one with data written last week. The
  // id settles ties, since a directory is listed in no fixed order.
  std::sort(stores.begin(), stores.end(), [](const LocalStore& a, const LocalStore& b) {
    if (a.holdsData != b.holdsData) return a.holdsData;
    if (a.written != b.written) return a.written > b.written;
    return a.id < b.id;
  });
  std::string from = stores.front().file.filename().string();
  if (stores.size() == 1) {
    from += ", the only local store";
  } else {
    auto withData = std::count_if(stores.begin(), stores.end(),
                                  [](const LocalStore& s) { return s.holdsData; });
    from += withData > 1 ? ", the newest of " + std::to_string(withData) + " holding data"
            : withData == 1
                ? ", the only one of " + std::to_string(stores.size()) + " holding data"
                : ", the newest of " + std::to_string(stores.size()) + " (none holds data)";
  }
  return StoredIdRules::Found{stores.front().id, std::move(from)};
}

}  // namespace

bool isMadeDeviceId(std::string_view id) {
  // The shortest accepted id has ten bytes: one for the name, the dash and eight digits. In
  // "pc-0a1b2c3d", eleven bytes, the digits start at 3 and the dash is at 2.
  if (id.size() < kRandomDigits + 2 || id.size() > kMaxIdBytes) return false;
  auto digits = id.substr(id.size() - kRandomDigits);
  return id[id.size() - kRandomDigits - 1] == '-' &&
         std::all_of(digits.begin(), digits.end(), isHexDigit);
}

std::string storedDeviceId(const std::filesystem::path& configDir, const LogLine& log,
                           const FileWriter& write) {
  std::filesystem::create_directories(configDir);
  StoredIdRules rules;
  rules.file = configDir / "device-id";
  rules.valid = isWholeId;
  // Holds a reference to the parameter, as the log rule does, so the rules must not outlive this
  // call.
  rules.recover = [&configDir] { return recoverFromLocalStores(configDir); };
  rules.make = makeDeviceId;
  rules.log = [&log](std::string_view line) { log("device id: " + std::string(line)); };
  rules.write = write;
  return loadOrMakeStoredId(rules).id;
}

}  // namespace quorel
