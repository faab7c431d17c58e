/*
 * Checks a single plugin call on its own, without a runtime: how its typed getters read the
 * options, and how it delivers its answer. A getter gives a value only when the option is of its
 * kind and fits, and otherwise nothing. The first answer goes to the callback given at
 * construction; later ones go no further than a second callback that reports misuse.
 */
#include "platform/bridge/plugin_call.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorel::bridge {
namespace {

// For tests that only read options: whatever the call answers is discarded.
PluginCall makeCall(Json options) {
  return PluginCall(1, "P", "m", std::move(options), [](const Json&) {});
}

// One expected result for each getter, where nullopt means that the getter must find nothing
// although the key is there.
struct ReadCase {
  const char* name;
  Json value;
  std::optional<std::string> text;
  std::optional<bool> boolean;
  std::optional<int> integer;
  std::optional<double> number;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TypedReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedReads, GiveTheValueOnlyForItsKind) {
  const auto& c = GetParam();
  auto call = makeCall(Json{{"k", c.value}});
  EXPECT_EQ(call.getString("k"), c.text);
  EXPECT_EQ(call.getBool("k"), c.boolean);
  EXPECT_EQ(call.getInt("k"), c.integer);
  EXPECT_EQ(call.getDouble("k"), c.number);
}

// A whole number, but above the largest 32-bit int, 2147483647, so only its size can keep getInt
// from returning it.
const double kBig = 3e9;

// Numbers are judged by value, not by how they are stored: 2.0 reads as the int 2, while 0.5 and 1
// << 40 read only as doubles. Nothing is converted between kinds, so the text "60" is no number
// and true is not 1. The largest unsigned value is compared after the same rounding to double.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedReads,
    ::testing::Values(
        ReadCase{"text", "60", "60", std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"empty_text", "", "", std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"true", true, std::nullopt, true, std::nullopt, std::nullopt},
        ReadCase{"false", false, std::nullopt, false, std::nullopt, std::nullopt},
        ReadCase{"integer", 60, std::nullopt, std::nullopt, 60, 60.0},
        ReadCase{"negative", -3, std::nullopt, std::nullopt, -3, -3.0},
        ReadCase{"whole_double", 2.0, std::nullopt, std::nullopt, 2, 2.0},
        ReadCase{"fraction", 0.5, std::nullopt, std::nullopt, std::nullopt, 0.5},
        ReadCase{"beyond_int", kBig, std::nullopt, std::nullopt, std::nullopt, kBig},
        ReadCase{"beyond_int_integer", Json(std::int64_t{1} << 40), std::nullopt, std::nullopt,
                 std::nullopt, static_cast<double>(std::int64_t{1} << 40)},
        ReadCase{"huge_unsigned", Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt,
                 std::nullopt, std::nullopt,
                 static_cast<double>(std::numeric_limits<std::uint64_t>::max())},
        ReadCase{"null", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"list", Json::array({1, 2}), std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt},
        ReadCase{"map", Json::object({{"a", 1}}), std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PluginCall, MissingKeyReadsNothingAndRawMapIsWhole) {
  Json options{{"notes", {60, 64, 67}}, {"stopAllSounds", true}};
  auto call = makeCall(options);
  EXPECT_FALSE(call.getString("missing"));
  EXPECT_FALSE(call.getBool("missing"));
  EXPECT_FALSE(call.getInt("missing"));
  EXPECT_FALSE(call.getDouble("missing"));
  EXPECT_EQ(call.options(), options);
  // Keys are exact.
  EXPECT_FALSE(call.getBool("stopallsounds"));
}

// Three attempts give one delivery and two reports. A failure after a success is dropped just like
// a second success, so the caller keeps the first result, and the report names the plugin and
// method at fault.
TEST(PluginCall, AnsweredOnceSecondAnswerDroppedAndReported) {
  std::vector<Json> delivered;
  std::vector<std::string> misuse;
  PluginCall call(7, "QuorelPlayback", "volume", Json::object(),
                  [&](const Json& m) { delivered.push_back(m); },
                  [&](const std::string& text) { misuse.push_back(text); });
  EXPECT_FALSE(call.isAnswered());
  call.resolve(Json{{"value", 1}});
  call.resolve();
  call.failNotImplemented();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (Json{{"id", 7}, {"result", {{"value", 1}}}}));
  EXPECT_TRUE(call.isAnswered());
  ASSERT_EQ(misuse.size(), 2u);
  EXPECT_NE(misuse[0].find("QuorelPlayback.volume"), std::string::npos);
}

// The key is left out, not set to null, so a caller can tell an answer without data from one whose
// data is null.
TEST(PluginCall, ResolveWithoutDataHasNoResultKey) {
  Json delivered;
  PluginCall call("abc", "P", "m", Json::object(), [&](const Json& m) { delivered = m; });
  call.resolve();
  EXPECT_EQ(delivered, (Json{{"id", "abc"}}));
}

}  // namespace
}  // namespace quorel::bridge
