// The sync folder's file format: what the store writes it reads back, and what
// arrives broken from another machine is refused whole, with the reason.

#include "platform/store/folder_file.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorel {
namespace {

TEST(FolderFile, WhatIsWrittenReadsBackTheSame) {
  // The entries cover a value with quotes, a control character and non-ASCII text, a deletion (no
  // value), an empty key with an empty value, and a key of 64 bytes, the longest that is not
  // passed over.
  const std::vector<CloudEntry> entries{
      {"song", "verse \"one\"\n\ttab \x01 \\ ♪", 117789722728726528, "laptop-3f9a01bc"},
      {"gone", std::nullopt, 117789722729971712, "desk top"},
      {"", "", 1, "phone"},
      {std::string(64, 'k'), std::string(1000, 'v'), 9, "p"},
  };
  auto contents = folder_file::parse(folder_file::text("desk top", entries));
  ASSERT_TRUE(contents.ok) << contents.error;
  EXPECT_EQ(contents.device, "desk top");
  EXPECT_EQ(contents.skipped, 0u);
  ASSERT_EQ(contents.entries.size(), entries.size());
  // Order is left open. The entries all differ, so equal sizes and finding each one prove the two
  // sets are the same.
  for (const auto& entry : entries) {
    EXPECT_NE(std::find(contents.entries.begin(), contents.entries.end(), entry),
              contents.entries.end())
        << entry.key;
  }
}

TEST(FolderFile, BrokenFilesAreRefusedWithTheReason) {
  // Left open after "entries": a case adds the array and the closing brace. With "[]" alone the
  // object is never closed, which makes it the cut-off file.
  const std::string head = R"({"format":"quorel-cloud-1","device":"M","entries":)";
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // One bad entry refuses the whole file. Some cases also pin which check answers: a byte that is
  // not UTF-8 gives "not JSON" rather than "malformed entry", and a file of blanks one byte over
  // the limit is refused for its size, though it is not JSON either.
  const std::vector<Case> cases{
      {"", "not JSON"},
      {"{ not json", "not JSON"},
      {head + "[]", "not JSON"},  // cut off
      {R"({"format":"quorel-cloud-1","device":"M","entries":[]}  trailing)", "not JSON"},
      {"[]", "not a store file of ours"},
      {R"({"format":"quorel-cloud-2","entries":[]})", "not a store file of ours"},
      {R"({"format":1,"entries":[]})", "not a store file of ours"},
      {R"({"format":"quorel-cloud-1"})", "not a store file of ours"},
      {R"({"format":"quorel-cloud-1","entries":{}})", "not a store file of ours"},
      {head + "[{}]}", "malformed entry"},
      {head + "[7]}", "malformed entry"},
      {head + R"([{"key":"k","value":"v","clock":"5","device":"M"}]})", "malformed entry"},
      {head + R"([{"key":"k","value":"v","clock":1.5,"device":"M"}]})", "malformed entry"},
      {head + R"([{"key":"k","value":3,"clock":1,"device":"M"}]})", "malformed entry"},
      {head + R"([{"key":"k","value":"v","clock":1}]})", "malformed entry"},
      // Past the signed range: must not wrap around to a negative clock.
      {head + R"([{"key":"k","value":"v","clock":18446744073709551615,"device":"M"}]})",
       "malformed entry"},
      {head + "[{\"key\":\"k\",\"value\":\"\xff\",\"clock\":1,\"device\":\"M\"}]}", "not JSON"},
      {head + std::string(100, '[') + std::string(100, ']') + "}", "nested too deeply"},
      {std::string(folder_file::kMaxBytes + 1, ' '), "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto contents = folder_file::parse(c.bytes);
    EXPECT_FALSE(contents.ok) << c.bytes.substr(0, 120);
    // The message shows at most 120 bytes, since the last case is over 16 MiB long.
    EXPECT_EQ(contents.error, c.reason) << c.bytes.substr(0, 120);
    EXPECT_TRUE(contents.entries.empty());
  }
}

TEST(FolderFile, TooManyEntriesAreRefusedBeforeAnyIsLookedAt) {
  std::string bytes = R"({"format":"quorel-cloud-1","entries":[)";
  // The bound is inclusive, so this writes 5121 entries, one too many. Each is an empty object,
  // which alone would be a "malformed entry"; getting the count as the reason shows that it is
  // checked first.
  for (std::size_t i = 0; i <= folder_file::kMaxEntries; ++i) bytes += i ? ",{}" : "{}";
  bytes += "]}";
  auto contents = folder_file::parse(bytes);
  EXPECT_FALSE(contents.ok);
  EXPECT_EQ(contents.error, "more than 5120 entries");
}

// Entries for `live` keys of `valueBytes` each and `deleted` tombstones.
std::vector<CloudEntry> storeOf(std::size_t live, std::size_t valueBytes, std::size_t deleted) {
  std::vector<CloudEntry> entries;
  for (std::size_t i = 0; i < live; ++i) {
    std::string key = "k";
    key += std::to_string(i);
    // Live keys are k0, k1 and so on, deletions gone0, gone1, so no key occurs twice and the
    // counts asked for are the counts in the file.
    entries.push_back({key, std::string(valueBytes, 'v'), 1, "M"});
  }
  for (std::size_t i = 0; i < deleted; ++i) {
    std::string key = "gone";
    key += std::to_string(i);
    entries.push_back({key, std::nullopt, 1, "M"});
  }
  return entries;
}

TEST(FolderFile, AFileHoldsNoMoreThanOneStoreMay) {
  const std::size_t keys = folder_file::kMaxLiveKeys;
  const std::size_t deletions = folder_file::kMaxTombstones;
  struct Case {
    const char* what;
    std::vector<CloudEntry> entries;
    std::string refusal;  // empty: read
  };
  // The first case sits exactly on both limits, 1024 keys and 4096 deletions, together the 5120
  // entries a file may have, and must be read. The next two go one past a single limit with tiny
  // contents, so only that limit can be the reason. In the last, k0 and k1 add 4 bytes to 2 ×
  // 524288, giving 1048580 against 1048576.
  const Case cases[] = {
      {"every key and deletion a store keeps", storeOf(keys, 10, deletions), ""},
      {"one key more", storeOf(keys + 1, 1, 0), "more than 1024 keys"},
      {"one deletion more", storeOf(0, 0, deletions + 1), "more than 4096 deletions"},
      // Two keys of two bytes beside two values of half a megabyte.
      {"a megabyte and four bytes", storeOf(2, CloudStore::kMaxTotalBytes / 2, 0),
       "more than 1048576 bytes of keys and values"},
  };
  for (const auto& c : cases) {
    auto contents = folder_file::parse(folder_file::text("M", c.entries));
    // An empty refusal serves both checks: the file must be accepted and its error must be empty.
    EXPECT_EQ(contents.ok, c.refusal.empty()) << c.what;
    EXPECT_EQ(contents.error, c.refusal) << c.what;
  }
}

TEST(FolderFile, EntriesNoStoreOfOursWritesArePassedOver) {
  // Each of the first three is one byte over a single limit: key, device name, value. Unlike a
  // malformed entry, which refuses the file, these are dropped and counted in skipped while the
  // rest is still read.
  const std::vector<CloudEntry> entries{
      {std::string(65, 'k'), "v", 1, "M"},
      {"k", "v", 2, std::string(folder_file::kMaxDeviceBytes + 1, 'd')},
      {"big", std::string(folder_file::kMaxValueBytes + 1, 'v'), 3, "M"},
      {"fine", "v", 4, "M"},
  };
  auto contents = folder_file::parse(folder_file::text("M", entries));
  ASSERT_TRUE(contents.ok) << contents.error;
  EXPECT_EQ(contents.skipped, 3u);
  EXPECT_EQ(contents.entries, std::vector<CloudEntry>{entries.back()});
}

TEST(FolderFile, OnlyOtherDevicesFilesAreRead) {
  const std::string own = "A.quorel-cloud.json";
  // A device name may hold characters escaped for the file name, here a space as %20.
  for (const char* name : {"B.quorel-cloud.json", "desk%20top.quorel-cloud.json"}) {
    EXPECT_TRUE(folder_file::isPeerFileName(name, own)) << name;
  }
  // Refused are our own file, the suffix with no device before it, and temporary names, whether
  // marked by a prefix, a .tmp ending or both. The conflict copy does end in the right suffix and
  // names another device, so the ending alone cannot decide; the sync-conflict part must be
  // noticed too.
  for (const char* name :
       {"A.quorel-cloud.json", ".quorel-cloud.json", "B.quorel-cloud.json.tmp",
        ".B.quorel-cloud.json.tmp-12-0", "~syncthing~B.quorel-cloud.json.tmp",
        ".syncthing.B.quorel-cloud.json.tmp",
        "B.sync-conflict-20260101-101010-ABCDEFG.quorel-cloud.json", "notes.txt", ""}) {
    EXPECT_FALSE(folder_file::isPeerFileName(name, own)) << name;
  }
}

}  // namespace
}  // namespace quorel
