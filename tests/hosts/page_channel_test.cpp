// The page-facing channel shared by both hosts: wire format, the runtime's own
// file service, and malformed input.
#include "host/common/page_channel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/common/base64.h"
#include "test_app.h"

namespace quorel::host {
namespace {

using bridge::Json;

// The channel is built from parts of the app, so the app is declared first and outlives it.
struct PageChannelTest : ::testing::Test {
  testing::TestApp app;
  PageChannel channel{*app.runtime, app.calls, app.app->paths().caches};

  Json send(const std::string& text) {
    std::vector<std::string> answers;
    channel.receive(text, [&](std::string answer) { answers.push_back(std::move(answer)); });
    // An answer may wait on the main queue, so the queue is run before counting. Exactly one
    // answer is required; with none, a null value is returned so that the test reports the failure
    // and does not read the front of an empty vector.
    app.queue.runPending();
    EXPECT_EQ(answers.size(), 1u) << text;
    return answers.empty() ? Json() : Json::parse(answers.front());
  }
  Json call(const std::string& plugin, const std::string& method, Json options) {
    // The id is 5 for each call made this way, which is the number the tests look for in the
    // answers.
    return send(
        Json{{"id", 5}, {"plugin", plugin}, {"method", method}, {"options", options}}.dump());
  }
  std::string readCache(const std::string& name) {
    // Binary mode keeps the bytes as they are. A file that is missing reads as an empty string.
    std::ifstream in(app.app->paths().caches / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(PageChannelTest, MalformedTextGetsAnErrorAnswerWithoutAnId) {
  // Nothing at all, an object cut short, plain words, bytes that are not UTF-8, and a trailing
  // comma. The last has an id in its text, but the text does not parse, so its answer has none
  // either.
  for (const char* text : {"", "{", "not json", "\xff\xfe", "{\"id\": 1,}"}) {
    const Json answer = send(text);
    EXPECT_TRUE(answer["id"].is_null()) << text;
    EXPECT_EQ(answer["error"]["code"], "MALFORMED_MESSAGE") << text;
  }
}

TEST_F(PageChannelTest, PluginCallsGoThroughTheRuntimeWithTheirId) {
  const Json unknown = call("QuorelPlayback", "Play", Json::object());
  EXPECT_EQ(unknown["id"], 5);
  EXPECT_EQ(unknown["error"]["code"], "UNKNOWN_METHOD");
  const Json answered = call("QuorelPlayback", "setHumanizeVelocity", {{"humanizeVelocity", true}});
  // The whole answer is compared: a method that returns nothing answers with its id alone, without
  // a "result".
  EXPECT_EQ(answered, (Json{{"id", 5}}));
}

TEST_F(PageChannelTest, DescribeListsThePluginsAndTheRuntimeApart) {
  const Json result = call(kRuntimePlugin, "describe", Json::object())["result"];
  ASSERT_EQ(result["plugins"].size(), 6u);
  // The fixed index makes the order of the plugins part of what is checked, and the method count
  // below has to change along with the plugin.
  EXPECT_EQ(result["plugins"][4]["plugin"], "QuorelPlayback");
  EXPECT_EQ(result["plugins"][4]["methods"].size(), 17u);
  EXPECT_EQ(result["runtime"]["plugin"], kRuntimePlugin);
  for (const auto& plugin : result["plugins"]) EXPECT_NE(plugin["plugin"], kRuntimePlugin);
}

TEST_F(PageChannelTest, WritesCacheFilesWholeAndRefusesNamesThatAreNotPlain) {
  const Json written = call(kRuntimePlugin, "writeCacheFile",
                            {{"name", "song.mid"},
                             {"data", encodeBase64(std::string("MThd\0\x01", 6))},
                             {"encoding", "base64"}});
  // The size is that of the decoded bytes: 6, not the 8 characters of base64. The strings are
  // built with an explicit length because the zero byte would otherwise end them after 4.
  EXPECT_EQ(written["result"], (Json{{"name", "song.mid"}, {"bytes", 6}}));
  EXPECT_EQ(readCache("song.mid"), std::string("MThd\0\x01", 6));
  // Nothing but the file itself is left behind (no temporary file).
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(app.app->paths().caches)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"song.mid"});

  // Both kinds of slash, the empty name and the dot names are refused. "x..y" is too, although it
  // leads to no other directory: two dots in a row are enough.
  for (const char* name : {"../x", "a/b", "..", ".", "", "a\\b", "x..y"}) {
    const Json refused = call(kRuntimePlugin, "writeCacheFile", {{"name", name}, {"data", "x"}});
    EXPECT_EQ(refused["error"]["code"], "BAD_FILE_NAME") << name;
  }
  EXPECT_EQ(call(kRuntimePlugin, "writeCacheFile",
                 {{"name", "a"}, {"data", "@@"}, {"encoding", "base64"}})["error"]["code"],
            "BAD_DATA");
  EXPECT_EQ(call(kRuntimePlugin, "nope", Json::object())["error"]["code"], "UNKNOWN_METHOD");
}

TEST_F(PageChannelTest, PageStateReachesTheListener) {
  std::vector<std::pair<bool, bool>> states;
  channel.setPageStateListener([&](PageState s) { states.emplace_back(s.visible, s.focused); });
  call(kRuntimePlugin, "setPageState", {{"visible", false}, {"focused", false}});
  call(kRuntimePlugin, "setPageState", {{"visible", true}});
  // The second call leaves out "focused" and arrives as true although the state before it was
  // false: a missing field means true and does not keep the last value.
  EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
}

// Arrays nested `depth` deep around `inner`.
std::string nested(std::size_t depth, const std::string& inner = "") {
  // For example, a depth of 2 around "1" gives "[[1]]", and around nothing "[[]]".
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A value nested tens of thousands deep overflows the stack of whatever copies
// or prints it; it is refused while parsing, with the id when one is left.
TEST_F(PageChannelTest, RefusesMessagesNestedTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    Json id;
  };
  const std::string call = R"("plugin": "QuorelPlayback", "method": "play")";
  const std::string ping = R"("plugin": "QuorelRuntime", "method": "ping")";
  // The expected id is null where the id itself is too deep or there is none; where only the
  // options are too deep, it is kept. One level past the limit is the message, its options and 255
  // lists: 257. In the last case the text ends in an escaped backslash, so the quote after it does
  // close the text and the lists that follow must be counted.
  const Case cases[] = {
      {"deep id", "{\"id\": " + nested(70000, "1") + ", " + call + "}", nullptr},
      {"deep options", "{\"id\": 7, " + call + ", \"options\": {\"a\": " + nested(150000) + "}}",
       7},
      {"deep runtime options",
       "{\"id\": 8, " + ping + ", \"options\": {\"a\": " + nested(300) + "}}", 8},
      {"a deep list alone", nested(100000), nullptr},
      {"one level past the limit",
       "{\"id\": 9, " + ping + ", \"options\": {\"a\": " + nested(255) + "}}", 9},
      {"deep after a text that ends in an escaped quote",
       "{\"id\": 11, " + ping + ", \"options\": {\"a\": \"\\\"[\\\\\", \"b\": " + nested(300) +
           "}}",
       11},
  };
  for (const auto& c : cases) {
    const Json answer = send(c.text);
    EXPECT_EQ(answer["id"], c.id) << c.name;
    EXPECT_EQ(answer["error"]["code"], "MALFORMED_MESSAGE") << c.name;
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("256"), std::string::npos)
        << c.name;
  }
  // The message, its options and 254 lists: 256 levels in all.
  const Json atTheLimit =
      send("{\"id\": 10, " + ping + ", \"options\": {\"a\": " + nested(254) + "}}");
  EXPECT_EQ(atTheLimit, (Json{{"id", 10}, {"result", Json::object()}}));
  // Brackets in a text are no nesting.
  const Json inAText =
      send("{\"id\": 12, " + ping + ", \"options\": {\"a\": \"" + nested(300) + "\"}}");
  // The 300 brackets would be over the limit if they counted.
  EXPECT_EQ(inAText, (Json{{"id", 12}, {"result", Json::object()}}));
}

// The runtime's own service reads its options typed, as the plugins do: a
// wrong type is a BAD_OPTIONS answer, never an exception on the call thread.
TEST_F(PageChannelTest, WronglyTypedRuntimeOptionsAreBadOptions) {
  // Counts what gets through to the listener. The second case has a valid "visible" beside a wrong
  // "focused", and must still be refused as a whole.
  int stateChanges = 0;
  channel.setPageStateListener([&](PageState) { ++stateChanges; });
  struct Case {
    const char* method;
    Json options;
  };
  const Case cases[] = {
      {"setPageState", {{"visible", "yes"}}},
      {"setPageState", {{"visible", true}, {"focused", 1}}},
      {"setPageState", {{"focused", Json::array({true})}}},
      {"writeCacheFile", {{"name", "a.txt"}, {"data", "x"}, {"encoding", 64}}},
      {"writeCacheFile", {{"name", "a.txt"}, {"data", "x"}, {"encoding", {{"utf8", true}}}}},
  };
  for (const auto& c : cases) {
    const Json answer = call(kRuntimePlugin, c.method, c.options);
    EXPECT_EQ(answer["id"], 5) << c.options;
    EXPECT_EQ(answer["error"]["code"], "BAD_OPTIONS") << c.options;
  }
  EXPECT_EQ(stateChanges, 0);
  // The name and data were valid in both write cases, so a file here would mean that writing began
  // before the encoding was checked.
  EXPECT_FALSE(std::filesystem::exists(app.app->paths().caches / "a.txt"));
  // A null option counts as left out.
  EXPECT_EQ(call(kRuntimePlugin, "setPageState", {{"visible", nullptr}}), (Json{{"id", 5}}));
  // The one accepted call reached the listener; the refused ones added nothing.
  EXPECT_EQ(stateChanges, 1);
}

TEST(PageChannelEncode, ReplacesInvalidUtf8InsteadOfFailing) {
  const std::string text = PageChannel::encode(Json{{"data", std::string("ok\xff")}});
  // The stray byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is
  // kept.
  EXPECT_EQ(Json::parse(text)["data"], "ok\xEF\xBF\xBD");
}

TEST(Base64, DecodesOnlyCanonicalText) {
  EXPECT_EQ(decodeBase64(""), "");
  EXPECT_EQ(decodeBase64("TWE="), "Ma");
  EXPECT_EQ(decodeBase64("TQ=="), "M");
  EXPECT_EQ(decodeBase64("TWFu"), "Man");
  // Missing or misplaced padding, white space, and text after the padding are refused. "TR==" has
  // the right shape, but R is 17, binary 010001, and its last four bits belong to no byte; they
  // must be zero, as in "TQ==", where Q is 16.
  for (const char* bad : {"TQ", "TQ=", "T===", "TR==", "TW=u", "TW E", "TWFu\n", "TQ==TQ=="}) {
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  }
  const std::string bytes = "\x00\x01\xfe\xff quorel";
  EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
}

}  // namespace
}  // namespace quorel::host
