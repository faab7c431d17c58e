// Dragging a generated file out of the app: the drag source, the overlays over
// the page and what a drag from them carries, through the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_window.h"
#include "test_app.h"

namespace quorel::testing {
namespace {

using bridge::Json;
using Lines = std::vector<std::string>;

// Runs the plugin in a test app with a fake window that records the overlays placed over the page.
// A test puts a file in the caches, names it as the drag source through the bridge, then asks the
// overlay's delegate what a drag would carry, as the window system would. `t.call` also runs the
// main queue, so its answer is there on return; `t.start` leaves queued work waiting until
// `runPending()`. Overlays and source are separate: either may be set first, but a drag needs
// both.
struct DragAndDropTest : ::testing::Test {
  TestApp t;
  FakeWindow window;

  DragAndDropTest() { t.root.attach(&window, &t); }

  // The stream is a temporary, so the file is written and closed before the path is returned. The
  // content is the four letters that open a MIDI file, whatever the name's ending; the tests
  // depend on name and place only.
  std::filesystem::path cacheFile(const std::string& name) {
    const auto path = t.app->paths().caches / name;
    std::ofstream(path, std::ios::binary) << "MThd";
    return path;
  }
  TestApp::Call setDragSource(const std::string& fileName, const std::string& fileType) {
    return t.call("QuorelDragAndDrop", "setDragSource",
                  {{"fileName", fileName}, {"fileType", fileType}});
  }
  static Json position(int x, int y, int width, int height) {
    return {{"position", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  }
  TestApp::Call add(int x, int y, int width, int height) {
    return t.call("QuorelDragAndDrop", "addDragSubview", position(x, y, width, height));
  }
  // What a drag from the earliest overlay carries now.
  std::vector<DragItem> drag() {
    // 182 is the tag the overlays share, and the search gives the earliest one. The delegate is
    // asked anew each time, so the result follows the present source and the present state of the
    // disk.
    auto* overlay = window.overlays.find(182);
    EXPECT_NE(overlay, nullptr);
    // A missing overlay has already failed the test above, so this empty list cannot pass for a
    // drag that rightly carries nothing.
    return overlay ? overlay->view.dragDelegate->itemsForBeginning() : std::vector<DragItem>{};
  }
  // The picture shown while the item is lifted, smaller than the drag preview: 80 by 103 against
  // 114 by 148. An overlay must have been added first.
  FileIconView lift() { return window.overlays.find(182)->view.dragDelegate->previewForLifting(); }
};

// A failed ASSERT leaves only this helper, and the calling test goes on.
void expectAnsweredWithNoData(const TestApp::Call& call) {
  ASSERT_TRUE(call.answered());
  EXPECT_FALSE(call.hasError()) << call.message().dump();
  // The answer must have no result field at all, which is not the same as a result of null.
  EXPECT_EQ(call.message().count("result"), 0u) << call.message().dump();
}

TEST_F(DragAndDropTest, ADragCarriesTheFileSetAsSourceWithItsNameAndTheMidiIcons) {
  const auto file = cacheFile("My Song.mid");
  expectAnsweredWithNoData(add(10, 20, 60, 80));
  auto call = setDragSource("My Song.mid", "midi");
  EXPECT_EQ(call.result(), (Json{{"success", true}}));

  const auto items = drag();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file, file);
  EXPECT_EQ(items[0].suggestedName, "My Song.mid");
  EXPECT_EQ(items[0].preview, (FileIconView{"MIDIFileIcon", 114, 148, 12}));
  EXPECT_EQ(lift(), (FileIconView{"MIDIFileIcon", 80, 103, 12}));
}

// The state changes on the main queue, and the answer comes from there: a
// drag that starts after the answer never sees the old file.
TEST_F(DragAndDropTest, TheSuccessAnswerComesOnlyAfterTheSourceChanged) {
  cacheFile("old.mid");
  cacheFile("new.pdf");
  add(0, 0, 10, 10);
  setDragSource("old.mid", "mid");

  auto call =
      t.start("QuorelDragAndDrop", "setDragSource", {{"fileName", "new.pdf"}, {"fileType", "pdf"}});
  // The change and the answer are both still waiting in the queue, so a drag begun now carries the
  // old file.
  EXPECT_FALSE(call.answered());
  EXPECT_EQ(drag().at(0).suggestedName, "old.mid");
  t.queue.runPending();
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.result(), (Json{{"success", true}}));
  EXPECT_EQ(drag().at(0).suggestedName, "new.pdf");
  EXPECT_EQ(drag().at(0).preview.imageName, "PDFFileIcon");
}

TEST_F(DragAndDropTest, AFileThatIsNotInTheCachesKeepsThePreviousSource) {
  const auto kept = cacheFile("kept.mid");
  std::filesystem::create_directories(t.app->paths().caches / "folder.mid");
  // This file really exists, so the names leading to it are refused for where it lies, not because
  // it is missing.
  std::ofstream(t.dir / "outside.mid") << "MThd";
  add(0, 0, 10, 10);
  ASSERT_EQ(setDragSource("kept.mid", "midi").result(), (Json{{"success", true}}));

  std::filesystem::create_symlink(t.dir / "outside.mid", t.app->paths().caches / "link.mid");
  // A relative target is resolved from the directory of the link, so this one stays inside the
  // caches and is refused because it leads to a directory.
  std::filesystem::create_symlink("folder.mid", t.app->paths().caches / "to-folder.mid");

  for (const std::string name : {"missing.mid", "folder.mid", "../outside.mid", "", "..",
                                 "link.mid", "to-folder.mid"}) {
    SCOPED_TRACE(name);
    t.lines.clear();
    // The type is "pdf" on purpose: if a refused call still changed the type, the icon checked
    // below would turn from MIDI to PDF.
    auto call =
        t.start("QuorelDragAndDrop", "setDragSource", {{"fileName", name}, {"fileType", "pdf"}});
    // Refused at once, on the calling thread.
    ASSERT_TRUE(call.answered());
    EXPECT_EQ(call.result(), (Json{{"success", false}}));
    EXPECT_TRUE(t.lines.contains("FILE IS NOT AVAILABLE"));
    // Runs whatever a refused call might have queued, so that a late change of the source would
    // show in the checks below.
    t.queue.runPending();
    const auto items = drag();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file, kept);
    EXPECT_EQ(items[0].suggestedName, "kept.mid");
    EXPECT_EQ(items[0].preview.imageName, "MIDIFileIcon");
  }
  // The window heard of the one source that was set, and of no refusal.
  EXPECT_EQ(window.dragSourceChanges, 1);
}

// Only "midi" and "mid", exactly, choose the MIDI icon.
TEST_F(DragAndDropTest, TheFileTypeWordChoosesTheIconCaseSensitively) {
  cacheFile("song.mid");
  add(0, 0, 10, 10);
  // Another word, an empty one or one with a space after it gives the PDF icon. The file is
  // song.mid in all cases, so its ending plays no part in the choice.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"midi", "MIDIFileIcon"}, {"mid", "MIDIFileIcon"}, {"MIDI", "PDFFileIcon"},
      {"Mid", "PDFFileIcon"},   {"pdf", "PDFFileIcon"},  {"", "PDFFileIcon"},
      {"midi ", "PDFFileIcon"},
  };
  for (const auto& [type, image] : cases) {
    SCOPED_TRACE(type);
    ASSERT_EQ(setDragSource("song.mid", type).result(), (Json{{"success", true}}));
    EXPECT_EQ(drag().at(0).preview, (FileIconView{image, 114, 148, 12}));
    EXPECT_EQ(lift(), (FileIconView{image, 80, 103, 12}));
  }
}

// The file is looked up again when a drag begins. Being present when the source was set is not
// enough, and a deleted file gives an empty drag rather than a dead path.
TEST_F(DragAndDropTest, NothingIsDraggedBeforeASourceOrAfterItsFileIsGone) {
  add(0, 0, 10, 10);
  EXPECT_TRUE(drag().empty());
  // The default type word is "midi".
  EXPECT_EQ(lift().imageName, "MIDIFileIcon");

  const auto file = cacheFile("song.mid");
  setDragSource("song.mid", "midi");
  ASSERT_EQ(drag().size(), 1u);
  std::filesystem::remove(file);
  EXPECT_TRUE(drag().empty());
}

// The drag carries the file a link leads to, never the link, and nothing
// once the source was swapped for a link out of the caches directory.
TEST_F(DragAndDropTest, ADragCarriesNothingThroughALinkOutOfTheCaches) {
  const auto real = cacheFile("real.mid");
  std::filesystem::create_symlink("real.mid", t.app->paths().caches / "alias.mid");
  add(0, 0, 10, 10);
  ASSERT_EQ(setDragSource("alias.mid", "midi").result(), (Json{{"success", true}}));
  ASSERT_EQ(drag().size(), 1u);
  // The path is the link's target with all links resolved, while the suggested name stays the one
  // the page gave, alias.mid.
  EXPECT_EQ(drag()[0].file, std::filesystem::canonical(real));
  EXPECT_EQ(drag()[0].suggestedName, "alias.mid");

  const auto swapped = cacheFile("swapped.mid");
  ASSERT_EQ(setDragSource("swapped.mid", "midi").result(), (Json{{"success", true}}));
  std::ofstream(t.dir / "secret.txt") << "not the page's";
  std::filesystem::remove(swapped);
  // The source was accepted as a plain file, and now the same name leads out of the caches to a
  // file that exists. Only a check made at the start of the drag can notice this.
  std::filesystem::create_symlink(t.dir / "secret.txt", swapped);
  EXPECT_TRUE(drag().empty());
}

TEST_F(DragAndDropTest, OverlaysSitAtThePagesRectangleAndAreFoundAgainByTheirTag) {
  expectAnsweredWithNoData(add(10, 20, 60, 80));
  expectAnsweredWithNoData(add(200, 300, 40, 50));
  ASSERT_EQ(window.overlays.entries().size(), 2u);
  for (const auto& entry : window.overlays.entries()) {
    // All overlays have the same tag, so a search by tag cannot tell them apart and settles on the
    // earliest.
    EXPECT_EQ(entry.view.tag, 182);
    EXPECT_NE(entry.view.dragDelegate, nullptr);
  }
  EXPECT_EQ(window.overlays.entries()[0].view.frame, (ViewFrame{10, 20, 60, 80}));
  EXPECT_EQ(window.overlays.entries()[1].view.frame, (ViewFrame{200, 300, 40, 50}));

  // A move and a removal reach the earliest overlay; the later one stays put.
  expectAnsweredWithNoData(
      t.call("QuorelDragAndDrop", "updatePositionOfDragSubview", position(15, 25, 65, 85)));
  EXPECT_EQ(window.overlays.entries()[0].view.frame, (ViewFrame{15, 25, 65, 85}));
  expectAnsweredWithNoData(t.call("QuorelDragAndDrop", "removeDragSubview"));
  ASSERT_EQ(window.overlays.entries().size(), 1u);
  // The overlay shown second is the one left, so the removal took the first. The next removal then
  // finds this one as the earliest.
  EXPECT_EQ(window.overlays.entries()[0].shown, 2);
  EXPECT_EQ(window.overlays.entries()[0].view.frame, (ViewFrame{200, 300, 40, 50}));

  expectAnsweredWithNoData(t.call("QuorelDragAndDrop", "removeDragSubview"));
  EXPECT_TRUE(window.overlays.entries().empty());
  // Nothing left to move or remove: answered all the same.
  expectAnsweredWithNoData(
      t.call("QuorelDragAndDrop", "updatePositionOfDragSubview", position(1, 2, 3, 4)));
  expectAnsweredWithNoData(t.call("QuorelDragAndDrop", "removeDragSubview"));
}

TEST_F(DragAndDropTest, OverlayCallsAreAnsweredFromTheMainQueue) {
  auto call = t.start("QuorelDragAndDrop", "addDragSubview", position(1, 2, 3, 4));
  EXPECT_FALSE(call.answered());
  // Neither the answer nor the overlay exists before the queue runs, so the page cannot be told of
  // an overlay that is not there yet.
  EXPECT_TRUE(window.overlays.entries().empty());
  t.queue.runPending();
  expectAnsweredWithNoData(call);
  EXPECT_EQ(window.overlays.entries().size(), 1u);
}

TEST_F(DragAndDropTest, WithoutAWindowEveryOverlayCallIsStillAnswered) {
  // Takes away the window that the fixture attached. The calls then have nothing to act on, but
  // the page still gets its answers.
  t.root.attach(nullptr, &t);
  expectAnsweredWithNoData(add(10, 20, 60, 80));
  expectAnsweredWithNoData(
      t.call("QuorelDragAndDrop", "updatePositionOfDragSubview", position(1, 2, 3, 4)));
  expectAnsweredWithNoData(t.call("QuorelDragAndDrop", "removeDragSubview"));
  EXPECT_TRUE(window.overlays.entries().empty());
}

TEST_F(DragAndDropTest, APositionThatIsNotFourWholeNumbersIsRefusedAndAddsNothing) {
  // In order: no position, a text instead of an object, a missing height, a fraction, a number
  // given as text, a negative width, and a number far beyond the range of an int.
  const std::vector<Json> bad = {
      Json::object(),
      {{"position", "10,20,60,80"}},
      {{"position", {{"x", 10}, {"y", 20}, {"width", 60}}}},
      {{"position", {{"x", 10.5}, {"y", 20}, {"width", 60}, {"height", 80}}}},
      {{"position", {{"x", "10"}, {"y", 20}, {"width", 60}, {"height", 80}}}},
      {{"position", {{"x", 10}, {"y", 20}, {"width", -1}, {"height", 80}}}},
      {{"position", {{"x", 1e300}, {"y", 20}, {"width", 60}, {"height", 80}}}},
  };
  for (const auto& options : bad) {
    SCOPED_TRACE(options.dump());
    // Both methods must refuse the same positions, and the check after the loops shows that no
    // refused call left an overlay behind.
    for (const char* method : {"addDragSubview", "updatePositionOfDragSubview"}) {
      auto call = t.call("QuorelDragAndDrop", method, options);
      ASSERT_TRUE(call.hasError());
      EXPECT_EQ(call.message()["error"]["code"], "BAD_OPTIONS");
    }
  }
  EXPECT_TRUE(window.overlays.entries().empty());
  // A whole number written with a fraction of zero is still whole.
  auto call = t.call("QuorelDragAndDrop", "addDragSubview",
                     {{"position", {{"x", 10.0}, {"y", 20}, {"width", 60}, {"height", 80}}}});
  expectAnsweredWithNoData(call);
}

TEST_F(DragAndDropTest, ASourceCallWithoutItsTextsIsRefused) {
  // No texts at all, a missing type, and a name that is a number. Unlike a file that cannot be
  // found, which answers success false, these are errors of the call itself.
  for (const Json& options :
       {Json::object(), Json{{"fileName", "a.mid"}}, Json{{"fileName", 3}, {"fileType", "mid"}}}) {
    SCOPED_TRACE(options.dump());
    auto call = t.call("QuorelDragAndDrop", "setDragSource", options);
    ASSERT_TRUE(call.hasError());
    EXPECT_EQ(call.message()["error"]["code"], "BAD_OPTIONS");
  }
}

}  // namespace
}  // namespace quorel::testing
