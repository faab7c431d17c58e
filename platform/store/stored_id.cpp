/*
 * Loads an identifier from its one-line file, or recovers or makes one and saves it there.
 * readIdFile sorts what it finds into missing, damaged or valid, and loadOrMakeStoredId acts on
 * that: a valid id is returned at once, a damaged file is first renamed so that its name is free.
 * The write keeps whichever file came first, so the loser of a race reads the winner's id back.
 */
#include "platform/store/stored_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorel {
namespace {

// An id is one short line; anything longer is not one of ours.
constexpr std::size_t kMaxFileBytes = 4096;

struct ReadBack {
  enum { kMissing, kDamaged, kValid } state = kMissing;
  std::string id;      // when valid
  std::string reason;  // when damaged
};

std::string trimmed(std::string_view text) {
  const char* space = " \t\r\n";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

ReadBack readIdFile(const StoredIdRules& rules) {
  ReadBack result;
  int fd = ::open(rules.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    result.state = ReadBack::kDamaged;
    result.reason = std::string("unreadable: ") + std::strerror(errno);
    return result;
  }
  // One byte more than the limit, so that an oversized file shows itself: 4096 bytes read are
  // accepted, 4097 mean too large, and the rest is never read.
  std::string bytes(kMaxFileBytes + 1, '\0');
  std::size_t size = 0;
  int error = 0;
  while (size < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    // A signal may interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Saved now, because close may change errno before the reason is built.
    if (n < 0) error = errno;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(size);
  // Damaged until proven otherwise; only the last branch below changes it to valid.
  result.state = ReadBack::kDamaged;
  if (error != 0) {
    result.reason = std::string("unreadable: ") + std::strerror(error);
  } else if (size == 0) {
    result.reason = "empty";
  } else if (size > kMaxFileBytes) {
    result.reason = "too large";
  } else if (auto id = trimmed(std::string_view(bytes).substr(0, bytes.find('\n')));
             !rules.valid(id)) {
    result.reason = "not an id";
  } else {
    result.state = ReadBack::kValid;
    result.id = std::move(id);
  }
  return result;
}

// Renames the damaged file out of the way, so that the id can be linked into
// its place, and keeps it for whoever wants to know what happened.
void keepAside(const StoredIdRules& rules, const std::string& reason) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  auto aside = rules.file;
  // The time and the process id keep names apart, since rename would silently replace an earlier
  // file of the same name.
  aside += ".damaged-" + std::to_string(seconds) + "-" + std::to_string(::getpid());
  const auto name = rules.file.filename().string();
  if (::rename(rules.file.c_str(), aside.c_str()) == 0) {
    rules.log(name + " was damaged (" + reason + "): kept as " + aside.filename().string());
  } else if (errno != ENOENT) {  // ENOENT: another instance starting now moved it first
    rules.log(name + " was damaged (" + reason +
              ") and cannot be moved aside: " + std::strerror(errno));
  }
}

}  // namespace

StoredId loadOrMakeStoredId(const StoredIdRules& rules) {
  auto existing = readIdFile(rules);
  if (existing.state == ReadBack::kValid) return {existing.id, true};
  if (existing.state == ReadBack::kDamaged) keepAside(rules, existing.reason);

  const auto name = rules.file.filename().string();
  std::string id;
  // recover may be left empty, but make, valid and log are called unchecked, and an empty
  // std::function throws when called.
  if (auto found = rules.recover ? rules.recover() : std::nullopt) {
    id = std::move(found->id);
    rules.log(name + (existing.state == ReadBack::kMissing ? " was missing" : " was lost") +
              ": went on with " + id + ", found in " + found->from);
  } else {
    id = rules.make();
  }

  std::filesystem::create_directories(rules.file.parent_path());
  auto saved = rules.write(rules.file, id + "\n", Placement::KeepFirst);
  if (saved.ok()) return {id, true};
  // The file in the way may also be a damaged one that could not be moved, so it is validated
  // again before its id is used.
  if (saved.alreadyThere()) {
    // Another instance starting at the same time saved its id first.
    if (auto winner = readIdFile(rules); winner.state == ReadBack::kValid) return {winner.id, true};
  }
  rules.log("cannot save " + name + " (" + saved.message() + "): " + id + " is used for this run");
  return {id, false};
}

}  // namespace quorel
