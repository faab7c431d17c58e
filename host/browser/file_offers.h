#pragma once

#include <cstddef>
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
// latest offers stay valid. Any thread.
class FileOffers {
 public:
  explicit FileOffers(std::filesystem::path caches, std::size_t maxOffers = 16);

  // The link's path for `file` (a new secret each time).
  std::string offer(const std::filesystem::path& file);
  // The file that a request's target names, or nothing. The query is ignored.
  std::optional<std::filesystem::path> lookup(std::string_view target) const;

  static constexpr std::string_view kPrefix = "/offered/";

 private:
  struct Offer {
    std::string secret;
    std::filesystem::path file;
  };
  std::filesystem::path caches_;
  std::size_t max_offers_;
  mutable std::mutex mutex_;
  std::deque<Offer> offers_;
};

}  // namespace quorel::host
