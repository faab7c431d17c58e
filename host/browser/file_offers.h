#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::host {

// The files of the caches directory that the native side hands to the page
// (a drag's file, an export), each under a link of its own: "/offered/" and a
// fresh 256-bit secret. The browser host serves a file only through such a
// link, only while the file is still a regular file directly inside the
// caches directory, and never a path the page names. The secret is not the
// launch's: a link kept in a download history opens no bridge. Only the
// latest offers stay valid, and a drag's offers end with the drag source they
// came from. A link serves the bytes that were offered or nothing: a file
// changed or replaced since its offer is not served. Any thread.
class FileOffers {
 public:
  enum class Purpose { kExport, kDrag };

  // What a link serves: its file (whose name gives the type) and its bytes.
  struct Served {
    std::filesystem::path file;
    std::string bytes;
  };

  // Offered files are read whole into an answer: drag files and exports are
  // songs and lead sheets, far below this.
  static constexpr std::uintmax_t kMaxBytes = std::uintmax_t{64} << 20;

  explicit FileOffers(std::filesystem::path caches, std::size_t maxOffers = 16);

  // The link's path for `file` (a new secret each time).
  std::string offer(const std::filesystem::path& file, Purpose purpose = Purpose::kExport);
  // The drag source changed, or its overlay went: the links of its drags end.
  void endDragOffers();
  // The file that a request's target names, or nothing. The query is ignored.
  std::optional<std::filesystem::path> lookup(std::string_view target) const;
  // The offered bytes of the file that a request's target names, or nothing.
  std::optional<Served> read(std::string_view target) const;

  static constexpr std::string_view kPrefix = "/offered/";

 private:
  // Which file, as it was when offered: the same inode, size and change time.
  struct Identity {
    std::filesystem::path real;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t changedSeconds = 0, changedNanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Offer {
    std::string secret;
    std::optional<Identity> identity;  // none: it was no file to serve
    Purpose purpose = Purpose::kExport;
  };
  std::optional<Identity> identify(const std::filesystem::path& file) const;
  std::optional<Identity> find(std::string_view target) const;

  std::filesystem::path caches_;
  std::size_t max_offers_;
  mutable std::mutex mutex_;
  std::deque<Offer> offers_;
};

}  // namespace quorel::host
