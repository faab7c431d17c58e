// The browser host's offered files: served only under the secret link the
// native side made, only while the file is a regular file right inside the
// caches directory, and only for the latest offers.
#include "host/browser/file_offers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace quorel::host {
namespace {

using quorel::testing::TempDir;

// Members are built in the order they stand: caches needs dir, and offers needs caches, so they
// must not be reordered. The constructor body runs after that, so offers is handed the path before
// the folder exists. Its second argument, 3, is the number of offers that stay valid at once.
struct FileOffersTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path caches = dir / "cache";
  FileOffers offers{caches, 3};

  FileOffersTest() { std::filesystem::create_directories(caches); }
  std::filesystem::path write(const std::filesystem::path& path) {
    std::ofstream(path) << "MThd";
    return path;
  }
};

TEST_F(FileOffersTest, ALinkNamesItsFileAndNothingElseDoes) {
  const auto song = write(caches / "My Song.mid");
  const std::string link = offers.offer(song);
  ASSERT_TRUE(link.starts_with("/offered/"));
  EXPECT_EQ(link.size(), std::string("/offered/").size() + 64);
  EXPECT_EQ(offers.lookup(link), std::filesystem::canonical(song));
  // A query after the link does not change which file it names, so a page can ask for a download
  // with the same link.
  EXPECT_EQ(offers.lookup(link + "?download=1"), std::filesystem::canonical(song));
  // A fresh secret for every offer, even of the same file.
  EXPECT_NE(offers.offer(song), link);

  std::string offByOne = link;
  // Swapping between 0 and 1 makes sure the last digit differs while the length stays right, so
  // only the value of the secret can be the reason for the refusal.
  offByOne.back() = offByOne.back() == '0' ? '1' : '0';
  for (const std::string& target :
       {offByOne, link.substr(0, link.size() - 1), link + "0", std::string("/offered/"),
        std::string("/offered/My%20Song.mid"), std::string("/offered/../cache/My Song.mid"),
        "/cache" + link, std::string("/")}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(offers.lookup(target));
  }
}

TEST_F(FileOffersTest, OnlyTheLatestOffersStayValid) {
  const auto song = write(caches / "song.mid");
  const std::string first = offers.offer(song);
  const std::string second = offers.offer(song);
  // The third offer fills the limit of three and the first link still works; the fourth, below,
  // pushes out the first and leaves the second.
  offers.offer(song);
  EXPECT_TRUE(offers.lookup(first));
  offers.offer(song);
  EXPECT_FALSE(offers.lookup(first));
  EXPECT_TRUE(offers.lookup(second));
}

TEST_F(FileOffersTest, AFileThatLeftTheCachesOrIsNoFileIsNotServed) {
  const auto outside = write(dir / "outside.mid");
  const auto gone = write(caches / "gone.mid");
  std::filesystem::create_directories(caches / "folder");
  std::filesystem::create_directories(caches / "deeper");
  const auto deeper = write(caches / "deeper" / "song.mid");
  // The link sits right inside the caches but leads to a file outside them, so looking at its own
  // path alone would let it through.
  std::filesystem::create_symlink(outside, caches / "link.mid");

  // The offer is made while the file still exists, so the refusal must come from a check made at
  // lookup.
  const std::string goneLink = offers.offer(gone);
  std::filesystem::remove(gone);
  EXPECT_FALSE(offers.lookup(goneLink));
  // Each file is looked up straight after its own offer, so the limit of three cannot be what
  // refuses it.
  for (const auto& file : {outside, caches / "folder", deeper, caches / "link.mid"}) {
    SCOPED_TRACE(file.string());
    EXPECT_FALSE(offers.lookup(offers.offer(file)));
  }
}

TEST_F(FileOffersTest, ALinkServesTheBytesOfferedOrNothing) {
  const auto song = write(caches / "song.mid");
  const std::string link = offers.offer(song);
  const auto served = offers.read(link + "?download=1");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "MThd");
  EXPECT_EQ(served->file, std::filesystem::canonical(song));

  // Written over in place, or replaced by another file under its name.
  std::ofstream(song, std::ios::app) << "more";
  EXPECT_FALSE(offers.read(link));
  EXPECT_FALSE(offers.lookup(link));
  const std::string second = offers.offer(song);
  EXPECT_EQ(offers.read(second)->bytes, "MThdmore");
  // The new file holds the same bytes as the one offered, so comparing length or content alone
  // would still serve it after the rename.
  std::ofstream(caches / "next.mid") << "MThdmore";
  std::filesystem::rename(caches / "next.mid", song);
  EXPECT_FALSE(offers.read(second));
}

TEST_F(FileOffersTest, DragLinksEndWithTheirSourceAndExportsStay) {
  const auto song = write(caches / "song.mid");
  // One file gets two links with different purposes, which shows that ending the drag offers goes
  // by the purpose of the link and not by its file.
  const std::string drag = offers.offer(song, FileOffers::Purpose::kDrag);
  const std::string exported = offers.offer(song);
  ASSERT_TRUE(offers.read(drag));
  offers.endDragOffers();
  EXPECT_FALSE(offers.read(drag));
  EXPECT_FALSE(offers.lookup(drag));
  EXPECT_TRUE(offers.read(exported));
}

}  // namespace
}  // namespace quorel::host
