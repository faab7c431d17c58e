/*
 * Hands out secret links to files in the caches directory and gives a file up only while it is
 * still the one that was offered. An offer records the file's identity (path, device, inode, size,
 * change time) beside a fresh secret; a request is matched to that record by its secret, and the
 * file on disk is then compared with it. The mutex guards the list of offers alone: file system
 * work is done outside it, on copies.
 */
#include "host/browser/file_offers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "host/browser/local_guard.h"

namespace quorel::host {

namespace {

// The identity of what `fd` is open on, in the form an offer keeps it.
bool sameFile(const struct stat& info, std::uint64_t device, std::uint64_t inode,
              std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds) {
  // The change time catches what the other fields miss: a rewrite in place to the same length
  // keeps the device, inode and size.
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == device &&
         static_cast<std::uint64_t>(info.st_ino) == inode &&
         static_cast<std::uint64_t>(info.st_size) == size && info.st_ctim.tv_sec == seconds &&
         info.st_ctim.tv_nsec == nanoseconds;
}

}  // namespace

// A limit of 0 becomes 1, or offer() would drop each new entry as soon as it was added.
FileOffers::FileOffers(std::filesystem::path caches, std::size_t maxOffers)
    : caches_(std::move(caches)), max_offers_(maxOffers == 0 ? 1 : maxOffers) {}

std::optional<FileOffers::Identity> FileOffers::identify(const std::filesystem::path& file) const {
  // A regular file right inside the caches directory, after links.
  std::error_code ec;
  const auto real = std::filesystem::canonical(file, ec);
  if (ec) return std::nullopt;
  const auto root = std::filesystem::canonical(caches_, ec);
  // Both sides are canonical, so a link that leads out of the directory fails here, and so does a
  // file in a subdirectory.
  if (ec || real.parent_path() != root) return std::nullopt;
  struct stat info {};
  if (::lstat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Identity{real,
                  static_cast<std::uint64_t>(info.st_dev),
                  static_cast<std::uint64_t>(info.st_ino),
                  static_cast<std::uint64_t>(info.st_size),
                  info.st_ctim.tv_sec,
                  info.st_ctim.tv_nsec};
}

std::string FileOffers::offer(const std::filesystem::path& file, Purpose purpose) {
  std::string secret = makeLaunchToken();
  std::string path = std::string(kPrefix) + secret;
  // A file that cannot be identified still gets a link, but its empty identity makes that link
  // find nothing.
  std::optional<Identity> identity = identify(file);
  std::lock_guard lock(mutex_);
  offers_.push_back(Offer{std::move(secret), std::move(identity), purpose});
  while (offers_.size() > max_offers_) offers_.pop_front();
  return path;
}

void FileOffers::endDragOffers() {
  std::lock_guard lock(mutex_);
  std::erase_if(offers_, [](const Offer& offer) { return offer.purpose == Purpose::kDrag; });
}

std::optional<FileOffers::Identity> FileOffers::find(std::string_view target) const {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with(kPrefix)) return std::nullopt;
  const std::string_view secret = target.substr(kPrefix.size());
  std::optional<Identity> identity;
  std::lock_guard lock(mutex_);
  // Every offer is compared, each in constant time.
  for (const auto& offer : offers_) {
    if (constantTimeEquals(secret, offer.secret)) identity = offer.identity;
  }
  // Empty for an unknown secret and for an offer without an identity alike, so callers treat both
  // as not found.
  return identity;
}

std::optional<std::filesystem::path> FileOffers::lookup(std::string_view target) const {
  const std::optional<Identity> offered = find(target);
  if (!offered) return std::nullopt;
  // Still the file that was offered, where it was.
  const std::optional<Identity> now = identify(offered->real);
  if (!now || *now != *offered) return std::nullopt;
  return offered->real;
}

std::optional<FileOffers::Served> FileOffers::read(std::string_view target) const {
  const std::optional<Identity> offered = find(target);
  if (!offered || offered->size > kMaxBytes) return std::nullopt;
  // Opened without following a link, and read only while it is the file
  // offered; checked again after reading, for a writer in the middle.
  const int fd = ::open(offered->real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto same = [&] {
    struct stat info {};
    return ::fstat(fd, &info) == 0 &&
           sameFile(info, offered->device, offered->inode, offered->size,
                    offered->changedSeconds, offered->changedNanoseconds);
  };
  Served served{offered->real, std::string()};
  bool whole = same();
  if (whole) {
    served.bytes.resize(static_cast<std::size_t>(offered->size));
    std::size_t got = 0;
    while (got < served.bytes.size()) {
      // A read may return less than asked: for 10 bytes, 6 may come first, then 4 from offset 6.
      // An early end or an error leaves `got` short, and the whole file is refused. An empty file
      // skips the loop and is served as no bytes.
      const ssize_t n = ::pread(fd, served.bytes.data() + got, served.bytes.size() - got,
                                static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    whole = got == served.bytes.size() && same();
  }
  ::close(fd);
  if (!whole) return std::nullopt;
  return served;
}

}  // namespace quorel::host
