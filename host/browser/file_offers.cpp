#include "host/browser/file_offers.h"

#include <system_error>

#include "host/browser/local_guard.h"

namespace quorel::host {

FileOffers::FileOffers(std::filesystem::path caches, std::size_t maxOffers)
    : caches_(std::move(caches)), max_offers_(maxOffers == 0 ? 1 : maxOffers) {}

std::string FileOffers::offer(const std::filesystem::path& file) {
  std::string secret = makeLaunchToken();
  std::string path = std::string(kPrefix) + secret;
  std::lock_guard lock(mutex_);
  offers_.push_back(Offer{std::move(secret), file});
  while (offers_.size() > max_offers_) offers_.pop_front();
  return path;
}

std::optional<std::filesystem::path> FileOffers::lookup(std::string_view target) const {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with(kPrefix)) return std::nullopt;
  const std::string_view secret = target.substr(kPrefix.size());
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(mutex_);
    // Every offer is compared, each in constant time.
    for (const auto& offer : offers_) {
      if (constantTimeEquals(secret, offer.secret)) file = offer.file;
    }
  }
  if (!file) return std::nullopt;
  // Still a regular file right inside the caches directory, after links.
  std::error_code ec;
  const auto real = std::filesystem::canonical(*file, ec);
  if (ec) return std::nullopt;
  const auto root = std::filesystem::canonical(caches_, ec);
  if (ec || real.parent_path() != root || !std::filesystem::is_regular_file(real, ec)) {
    return std::nullopt;
  }
  return real;
}

}  // namespace quorel::host
