/*
 * Checks how a script's text becomes calls and how running them becomes a transcript with one JSON
 * object a line. The parser sorts calls by time and collects bad lines as problems, each with its
 * line number; the runner then writes the problems, the calls and their answers. Most runner tests
 * go through one helper, which builds a fresh host on virtual time, runs the script and parses the
 * transcript back, so a line that is not JSON fails the test by itself.
 */
#include "host/cli/script_runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "temp_dir.h"

namespace quorel::host {
namespace {

using bridge::Json;

// The host's folders lie in a temporary directory that is gone on return, so the lines are given
// back as parsed values. The exit status is stored only if the caller passes a place for it.
std::vector<Json> transcriptOf(const std::string& scriptText, int* status = nullptr) {
  testing::TempDir dir;
  HostOptions options;
  options.paths.bundle = dir / "bundle";
  options.paths.caches = dir / "caches";
  options.paths.data = dir / "data";
  options.paths.config = dir / "config";
  AppHost host(options, TimeMode::Virtual);
  std::ostringstream out;
  std::istringstream in(scriptText);
  ScriptRunner runner(host, out, {});
  int rc = runner.run(parseScript(in));
  if (status) *status = rc;
  std::vector<Json> lines;
  std::istringstream transcript(out.str());
  for (std::string line; std::getline(transcript, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(ScriptParser, SortsByTimeKeepingFileOrderAndReportsBadLines) {
  std::istringstream in(
      "{\"at\": 1.0, \"plugin\": \"A\", \"method\": \"late\"}\n"
      "\n"
      "# a comment\n"
      "{\"at\": 0.5, \"plugin\": \"A\", \"method\": \"first\"}\n"
      "{\"at\": 0.5, \"plugin\": \"A\", \"method\": \"second\", \"options\": {\"x\": 1}}\n"
      "{\"at\": 0.5, \"plugin\": \"A\"\n"
      "{\"at\": -1, \"plugin\": \"A\", \"method\": \"m\"}\n"
      "{\"at\": 0, \"plugin\": \"A\", \"method\": \"m\", \"options\": [1]}\n"
      "[1, 2]\n");
  auto script = parseScript(in);
  ASSERT_EQ(script.calls.size(), 3u);
  EXPECT_EQ(script.calls[0].method, "first");
  EXPECT_EQ(script.calls[0].line, 4);
  EXPECT_EQ(script.calls[1].method, "second");
  EXPECT_EQ(script.calls[1].options, (Json{{"x", 1}}));
  EXPECT_EQ(script.calls[2].method, "late");
  ASSERT_EQ(script.problems.size(), 4u);
  EXPECT_EQ(script.problems[0].line, 6);
  EXPECT_EQ(script.problems[0].message, "not valid JSON");
  EXPECT_EQ(script.problems[1].line, 7);
  EXPECT_EQ(script.problems[2].line, 8);
  EXPECT_EQ(script.problems[3].line, 9);
}

TEST(ScriptRunner, TranscriptLineByLine) {
  int status = 0;
  auto lines = transcriptOf(
      "{\"at\": 0.25, \"plugin\": \"QuorelPlayback\", \"method\": \"Play\"}\n"
      "this is not json\n"
      "{\"at\": 0, \"plugin\": \"QuorelNope\", \"method\": \"x\", \"options\": {\"a\": 1}}\n",
      &status);
  // The status is 1 because of the line that could not be parsed. A call answered with an error
  // does not cause it: the console test below has one and still expects 0.
  EXPECT_EQ(status, 1);
  // One problem, then a call and its error for each of the two calls. A call's id is its line in
  // the script, so the call at 0 has id 3 although it runs first.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            (Json{{"at", 0.0}, {"type", "problem"}, {"line", 2}, {"message", "not valid JSON"}}));
  EXPECT_EQ(lines[1], (Json{{"at", 0.0},
                            {"type", "call"},
                            {"id", 3},
                            {"plugin", "QuorelNope"},
                            {"method", "x"},
                            {"options", {{"a", 1}}}}));
  EXPECT_EQ(lines[2]["type"], "error");
  EXPECT_EQ(lines[2]["id"], 3);
  EXPECT_EQ(lines[2]["error"]["code"], "UNKNOWN_PLUGIN");
  EXPECT_EQ(lines[3]["at"], 0.25);
  EXPECT_EQ(lines[3]["type"], "call");
  EXPECT_EQ(lines[4]["at"], 0.25);
  EXPECT_EQ(lines[4]["plugin"], "QuorelPlayback");
  EXPECT_EQ(lines[4]["method"], "Play");
  EXPECT_EQ(lines[4]["error"]["code"], "UNKNOWN_METHOD");
}

TEST(ScriptRunner, LargeTimesPrintAsTheNumbersTheyAre) {
  // The first value is far beyond any integer type and the second has a half that rounding would
  // lose. Virtual time lets such calls run without waiting for them.
  for (const double at : {1e300, 123456789012.5}) {
    const std::string line =
        "{\"at\": " + Json(at).dump() + ", \"plugin\": \"QuorelNope\", \"method\": \"x\"}\n";
    const auto lines = transcriptOf(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["at"].get<double>(), at);
    EXPECT_EQ(lines[1]["at"].get<double>(), at);
  }
}

// A line nested tens of thousands deep would overflow the stack of whatever
// copies it; it is a problem of that line, and the lines around it still run.
TEST(ScriptParser, RefusesLinesNestedTooDeep) {
  // The line's own object and its options object are two levels already, so 254 brackets make
  // exactly 256 and pass, while 255 make 257 and are refused.
  auto withOptions = [](std::size_t depth) {
    return "{\"at\": 0, \"plugin\": \"A\", \"method\": \"m\", \"options\": {\"a\": " +
           std::string(depth, '[') + std::string(depth, ']') + "}}\n";
  };
  std::istringstream in(withOptions(50000) + withOptions(255) + withOptions(254) +
                        std::string(50000, '{') + "\n");
  auto script = parseScript(in);
  ASSERT_EQ(script.problems.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(script.problems[static_cast<std::size_t>(i)].line, i + 1);
    EXPECT_EQ(script.problems[static_cast<std::size_t>(i)].message,
              "arrays and objects may nest at most 256 deep");
  }
  EXPECT_EQ(script.problems[2].line, 4);  // unbalanced: not JSON at all
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0].line, 3);
}

// Console lines can quote bytes of a file that are not UTF-8 (an instrument's
// warnings); the transcript replaces them and every line stays JSON.
TEST(ScriptRunner, ConsoleTextThatIsNotUtf8StaysJson) {
  testing::TempDir dir;
  HostOptions options;
  options.paths.bundle = dir / "bundle";
  options.paths.caches = dir / "caches";
  options.paths.data = dir / "data";
  options.paths.config = dir / "config";
  AppHost host(options, TimeMode::Virtual);
  std::ostringstream out;
  ScriptRunner runner(host, out, {});
  // The bytes FF and FE never occur in UTF-8, and each one becomes its own replacement character,
  // EF BF BD. The line is logged before the run, so it is expected ahead of the call and its
  // error.
  host.console().log("piano.sfz:3: bad value \"\xff\xfe\" for key");
  std::istringstream in("{\"at\": 0, \"plugin\": \"QuorelNope\", \"method\": \"x\"}\n");
  EXPECT_EQ(runner.run(parseScript(in)), 0);

  std::istringstream transcript(out.str());
  std::vector<Json> lines;
  for (std::string line; std::getline(transcript, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["type"], "console");
  EXPECT_EQ(lines[0]["line"], "piano.sfz:3: bad value \"\xEF\xBF\xBD\xEF\xBF\xBD\" for key");
  EXPECT_EQ(lines[2]["error"]["code"], "UNKNOWN_PLUGIN");
}

TEST(ScriptRunner, CleanScriptExitsZeroAndTimesAreMonotonic) {
  // It starts at a value the run is not expected to return, so the 0 below must have come from the
  // runner.
  int status = -1;
  // The later call is written first, so the times can only rise if the script was sorted.
  auto lines = transcriptOf(
      "{\"at\": 2, \"plugin\": \"QuorelCookies\", \"method\": \"nothing\"}\n"
      "{\"at\": 1, \"plugin\": \"QuorelCookies\", \"method\": \"nothing\"}\n",
      &status);
  EXPECT_EQ(status, 0);
  double last = 0;
  for (const auto& line : lines) {
    EXPECT_GE(line["at"].get<double>(), last);
    last = line["at"].get<double>();
  }
  EXPECT_EQ(last, 2.0);
}

}  // namespace
}  // namespace quorel::host
