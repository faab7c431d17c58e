/*
 * Turns local paths into file URIs and back, and checks that a URI which does not plainly name a
 * local file gives no path.
 */
#include "platform/core/file_uri.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(FileUri, EncodesEveryByteButThePlainOnesAndDecodesBackToThePath) {
  EXPECT_EQ(fileUri("/home/a b/Bach #1 (100%).mid"),
            "file:///home/a%20b/Bach%20%231%20%28100%25%29.mid");
  for (const char* path :
       {"/home/a b/Bach #1 (100%).mid", "/x/\xc3\xa9t\xc3\xa9?.mid", "/a~b/c-d_e.f"}) {
    EXPECT_EQ(localPathOfFileUri(fileUri(path)), std::filesystem::path(path)) << path;
  }
  EXPECT_EQ(localPathOfFileUri("file://localhost/tmp/song.mid"),
            std::filesystem::path("/tmp/song.mid"));
  // Escapes are read with hex digits of either case.
  EXPECT_EQ(localPathOfFileUri("file:///tmp/a%c3%A9.mid"),
            std::filesystem::path("/tmp/a\xc3\xa9.mid"));
}

TEST(FileUri, NamesNoFileForAnotherHostARelativePathOrABadEscape) {
  // An escaped slash would change which folders the path names. The last URI begins with
  // "localhost" but names another host, so comparing a prefix would not do.
  for (const char* uri :
       {"file://example.com/etc/passwd", "file:song.mid", "file://", "file:", "http:///tmp/a",
        "file:///a%2Fb", "file:///a%2f..%2fb", "file:///a%00b", "file:///a%zz", "file:///a%4",
        "file:///a%", "file:///a?x=1", "file:///a#b", "file://localhostile/a"}) {
    EXPECT_FALSE(localPathOfFileUri(uri)) << uri;
  }
}

}  // namespace
}  // namespace quorel
