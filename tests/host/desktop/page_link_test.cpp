// The page link: frames cut from a stream in pieces of any size; a peer heard
// only after it says the launch's secret; calls in order and each answer to
// its own peer; events that never block the sender, whoever stops reading.
#include "host/desktop/page_link/page_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorel::host {
namespace {

using page_link::encodeFrame;
using page_link::Frame;
using page_link::FrameKind;
using page_link::FrameReader;

// Takes out the frames that are complete so far. A frame still cut short stays in the reader until
// a later feed, so callers feed and drain in turn and append what comes back.
std::vector<Frame> readAll(FrameReader& reader) {
  std::vector<Frame> frames;
  while (auto frame = reader.next()) frames.push_back(std::move(*frame));
  return frames;
}

TEST(PageLinkFrames, ComeWholeWhateverPiecesTheBytesArriveIn) {
  // The texts cover the edges: a short one, an empty one and one of 70000 bytes, which a 16-bit
  // length could not express. The call number 4294967295 is the largest that 32 bits hold.
  const std::string stream = encodeFrame(FrameKind::kCall, 7, R"({"id":1})") +
                             encodeFrame(FrameKind::kEvent, 0, "") +
                             encodeFrame(FrameKind::kAnswer, 4294967295u, std::string(70000, 'x'));
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{9}, std::size_t{4096}}) {
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The last piece is cut to what is left of the stream; without the min a piece of 4096 would
      // read past the string's end.
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      for (auto& frame : readAll(reader)) frames.push_back(std::move(frame));
    }
    ASSERT_EQ(frames.size(), 3u) << "pieces of " << piece;
    EXPECT_EQ(frames[0].kind, FrameKind::kCall);
    EXPECT_EQ(frames[0].call, 7u);
    EXPECT_EQ(frames[0].text, R"({"id":1})");
    EXPECT_EQ(frames[1].kind, FrameKind::kEvent);
    EXPECT_EQ(frames[1].text, "");
    EXPECT_EQ(frames[2].call, 4294967295u);
    EXPECT_EQ(frames[2].text.size(), 70000u);
    EXPECT_FALSE(reader.failed());
  }
}

TEST(PageLinkFrames, AnUnknownKindOrATextOverTheLimitFailsTheStreamForGood) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string unknownKind = encodeFrame(FrameKind::kCall, 1, "a");
  // These edits rely on the frame's layout: the length in bytes 0 to 3 and the kind in byte 4.
  unknownKind[4] = 9;
  std::string overLimit = encodeFrame(FrameKind::kCall, 1, "");
  // One more than the limit of 100 given to the reader below. The frame carries no text at all, so
  // the reader has to fail on the stated length alone and not wait for 101 bytes to come.
  const std::uint32_t tooLong = 101;
  std::memcpy(overLimit.data(), &tooLong, 4);
  for (const Case& c : {Case{"unknown kind", unknownKind}, Case{"over the limit", overLimit}}) {
    FrameReader reader(100);
    reader.feed(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(reader.next()) << c.what;
    EXPECT_TRUE(reader.failed()) << c.what;
    // A well-formed frame fed after the failure must not come out: once a header is refused,
    // nothing says where the next frame begins.
    const std::string good = encodeFrame(FrameKind::kCall, 2, "b");
    reader.feed(good.data(), good.size());
    EXPECT_FALSE(reader.next()) << c.what << ": nothing after it is trusted";
  }
}

// A page process's end of the link, blocking.
class Peer {
 public:
  // The outcome of connecting is kept and not asserted here, so that a test can check it through
  // connected(). The zeroed address and the copy of one byte less than its size keep the path
  // terminated.
  explicit Peer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The peer owns its descriptor, which is why copying is deleted: two copies would close the same
  // number twice.
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  // Whether the link closes this end within `time`; what it sent first is
  // skipped.
  bool closedWithin(std::chrono::milliseconds time) {
    // The end is fixed once, so bytes that keep arriving cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd polled{fd_, POLLIN, 0};
      // The time left is checked before poll() sees it, because a negative timeout would make
      // poll() wait without end.
      if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char chunk[65536];
      // Zero is an orderly close and a negative result a broken connection; both count as closed.
      // Bytes read here are thrown away and never reach reader_, so next() cannot return their
      // frames afterwards.
      if (::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) <= 0) return true;
    }
  }
  void write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed link into a failed assertion instead of a SIGPIPE
    // that would end the test process.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next frame, or nothing once the link has closed this end.
  std::optional<Frame> next() {
    for (;;) {
      // Frames already buffered go out before the socket is read again, since one recv may bring
      // several. The recv has no timeout: a test that expects a frame which never comes hangs here
      // while the link stays open.
      if (auto frame = reader_.next()) return frame;
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      reader_.feed(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  FrameReader reader_;
};

// A call held together with the means to answer it, so that a test can answer late, out of order
// or twice.
struct TakenCall {
  std::string text;
  PageLink::Answer answer;
};

// The order of the members matters. The link is built last, from the directory's path and with a
// handler that uses the mutex, the condition and the queue; it is destroyed first, while all of
// these still exist.
struct PageLinkTest : ::testing::Test {
  explicit PageLinkTest(PageLinkLimits limits = {})
      : link(
            [this](std::string_view text, PageLink::Answer answer) {
              std::lock_guard lock(mutex);
              // The text arrives as a view, so it is copied before the handler returns.
              calls.push_back({std::string(text), std::move(answer)});
              arrived.notify_all();
            },
            runtime.path(), limits) {}

  testing::TempDir runtime;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<TakenCall> calls;
  PageLink link;

  TakenCall nextCall() {
    std::unique_lock lock(mutex);
    // The predicate also catches a call that was queued before the wait began, whose notification
    // would otherwise be missed.
    arrived.wait(lock, [this] { return !calls.empty(); });
    TakenCall call = std::move(calls.front());
    calls.pop_front();
    return call;
  }
  // The calls taken so far, once `within` has passed with no more coming.
  std::size_t callsTakenAfter(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    // The predicate is never true, so an arriving call does not cut the wait short. The lock is
    // released meanwhile, which lets the handler go on queueing. Calls already removed by
    // nextCall() are not in the count.
    arrived.wait_for(lock, within, [] { return false; });
    return calls.size();
  }
  std::string hello() const { return encodeFrame(FrameKind::kHello, 0, link.secret()); }
  // The secret, the page taking events, and a call whose arrival shows the
  // link has heard both.
  void linkListening(Peer& peer) {
    peer.write(hello() + encodeFrame(FrameKind::kListening, 0, "") +
               encodeFrame(FrameKind::kCall, 99, "listening"));
    EXPECT_EQ(nextCall().text, "listening");
  }
};

TEST_F(PageLinkTest, LivesInADirectoryOnlyThisUserEntersAndTakesItAwayWhenClosed) {
  const std::filesystem::path socket = link.socketPath();
  const std::filesystem::path directory = socket.parent_path();
  EXPECT_EQ(directory.parent_path(), runtime.path());
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  // The mask drops the file type bits from the mode and leaves the permissions: all for the owner,
  // none for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(link.secret().size(), 64u);
  testing::TempDir other;
  std::filesystem::path secondDirectory;
  {
    // The fixture's own link lives until the test is over, so a second link with a shorter life
    // shows what closing removes.
    PageLink second([](std::string_view, PageLink::Answer) {}, other.path());
    EXPECT_NE(second.secret(), link.secret());
    secondDirectory = std::filesystem::path(second.socketPath()).parent_path();
    EXPECT_TRUE(std::filesystem::exists(second.socketPath()));
  }
  EXPECT_FALSE(std::filesystem::exists(secondDirectory));
}

TEST_F(PageLinkTest, APeerWithoutTheSecretIsClosedAndHearsNothing) {
  Peer stranger(link.socketPath());
  ASSERT_TRUE(stranger.connected());
  std::string wrong = link.secret();
  // Changes one character and keeps the length. The choice between two letters makes sure the
  // result differs, even when the secret already begins with 'a'.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  stranger.write(encodeFrame(FrameKind::kHello, 0, wrong) +
                 encodeFrame(FrameKind::kCall, 1, R"({"id":1})"));
  // next() gives nothing only after the link has closed this end, so the checks that follow run
  // when the refusal has already happened.
  EXPECT_FALSE(stranger.next());
  EXPECT_FALSE(link.sendEvent("{}"));

  // A call before the secret is refused the same way.
  Peer hasty(link.socketPath());
  // The right secret follows in the same write and must not make up for the call that came before
  // it.
  hasty.write(encodeFrame(FrameKind::kCall, 1, R"({"id":1})") + hello());
  EXPECT_FALSE(hasty.next());
  EXPECT_FALSE(link.linked());
  // The handler fills the queue under this mutex, so the test takes it to look inside.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageLinkTest, CallsComeInOrderAndEachAnswerGoesBackToItsOwnPeerOnce) {
  Peer first(link.socketPath());
  Peer second(link.socketPath());
  // The secret and the first calls in one write: none of them is lost.
  first.write(hello() + encodeFrame(FrameKind::kCall, 1, "one") +
              encodeFrame(FrameKind::kCall, 2, "two"));
  TakenCall one = nextCall();
  TakenCall two = nextCall();
  EXPECT_EQ(one.text, "one");
  EXPECT_EQ(two.text, "two");
  // This call has number 1, like the first peer's: the number alone cannot tell whose answer is
  // whose.
  second.write(hello() + encodeFrame(FrameKind::kCall, 1, "three"));
  TakenCall three = nextCall();
  EXPECT_EQ(three.text, "three");

  three.answer("answer three");
  two.answer("answer two");
  // The second answer must vanish. If it were sent, the first peer's next frame would be it and
  // not the answer to call 1.
  two.answer("answered twice");
  one.answer("answer one");
  auto frame = first.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, FrameKind::kAnswer);
  EXPECT_EQ(frame->call, 2u);
  EXPECT_EQ(frame->text, "answer two");
  frame = first.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->call, 1u);
  EXPECT_EQ(frame->text, "answer one");
  frame = second.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->call, 1u);
  EXPECT_EQ(frame->text, "answer three");

  // Events go only where a page takes them, and there after what was sent
  // before them.
  EXPECT_FALSE(link.sendEvent(R"({"event":"unheard"})"));
  second.write(encodeFrame(FrameKind::kListening, 0, "") +
               encodeFrame(FrameKind::kCall, 2, "four"));
  // The call was written after the listening frame, so its arrival shows that the link already
  // knows this page takes events. Sending the event earlier could find nobody listening.
  TakenCall four = nextCall();
  ASSERT_TRUE(link.sendEvent(R"({"event":"e"})"));
  four.answer("answer four");
  frame = second.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, FrameKind::kEvent);
  EXPECT_EQ(frame->text, R"({"event":"e"})");
  frame = second.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text, "answer four");
  // The first peer's page never took events: the next it hears is an answer.
  TakenCall five = (first.write(encodeFrame(FrameKind::kCall, 3, "five")), nextCall());
  // An event wrongly sent to the first peer would have been queued before this answer and would
  // come out first.
  five.answer("answer five");
  frame = first.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, FrameKind::kAnswer);
  EXPECT_EQ(frame->text, "answer five");
}

TEST_F(PageLinkTest, APeerThatStopsReadingBlocksNoSenderAndLaterGetsEverythingInOrder) {
  Peer slow(link.socketPath());
  linkListening(slow);
  slow.write(encodeFrame(FrameKind::kCall, 5, "call"));
  TakenCall call = nextCall();
  // Far more than a socket buffer holds, sent while the peer reads nothing.
  const std::string payload(64 * 1024, 'e');
  // 160 events of a little over 64 KiB each make more than 10 MiB waiting for a peer that reads
  // nothing.
  constexpr int kEvents = 160;
  // The number in front of the payload makes each event different, so the reading loop notices a
  // lost, doubled or swapped one.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(link.sendEvent(std::to_string(i) + payload));
  call.answer("last");
  for (int i = 0; i < kEvents; ++i) {
    auto frame = slow.next();
    ASSERT_TRUE(frame) << i;
    ASSERT_EQ(frame->kind, FrameKind::kEvent);
    ASSERT_EQ(frame->text, std::to_string(i) + payload);
  }
  auto frame = slow.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, FrameKind::kAnswer);
  EXPECT_EQ(frame->text, "last");
}

TEST_F(PageLinkTest, AnAnswerTooLongForTheLinkBecomesAnErrorAnswer) {
  Peer peer(link.socketPath());
  peer.write(hello() + encodeFrame(FrameKind::kCall, 3, "big"));
  // One byte over the limit is enough. The replacement keeps call number 3, so the page can still
  // match it to the call that is waiting.
  nextCall().answer(std::string(page_link::kMaxFrameText + 1, 'x'));
  auto frame = peer.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->call, 3u);
  EXPECT_NE(frame->text.find(R"("code":"CHANNEL_ERROR")"), std::string::npos) << frame->text;
}

// Limits small and times short, so that what they guard shows at once.
PageLinkLimits shortLimits() {
  PageLinkLimits limits;
  limits.maxLinked = 2;
  limits.maxOpening = 3;
  limits.helloTimeout = std::chrono::milliseconds(1000);
  limits.maxCallsInFlight = 4;
  // Four of the 64 KiB payloads used below reach this bound.
  limits.pauseReadingBytes = 256 * 1024;
  limits.stalledTimeout = std::chrono::milliseconds(300);
  return limits;
}

struct PageLinkLimitsTest : PageLinkTest {
  PageLinkLimitsTest() : PageLinkTest(shortLimits()) {}
};

TEST_F(PageLinkLimitsTest, StrangersThatNeverSayTheSecretGoInTimeAndKeepNoPageOut) {
  std::vector<std::unique_ptr<Peer>> strangers;
  // Ten silent connections stand against room for three, so the page that follows gets in only if
  // older ones give way.
  for (int i = 0; i < 10; ++i) {
    strangers.push_back(std::make_unique<Peer>(link.socketPath()));
    ASSERT_TRUE(strangers.back()->connected());
  }
  Peer page(link.socketPath());
  page.write(hello() + encodeFrame(FrameKind::kCall, 1, "mine"));
  TakenCall call = nextCall();
  EXPECT_EQ(call.text, "mine");
  call.answer("answer");
  auto frame = page.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text, "answer");
  // Each stranger is closed: the oldest to make room, the rest when their
  // time is over.
  for (auto& stranger : strangers) EXPECT_TRUE(stranger->closedWithin(std::chrono::seconds(3)));

  // Linked pages have a cap of their own.
  Peer second(link.socketPath());
  // The first page is still connected and fills one of the two places. Waiting here until the
  // second is heard makes certain that the next peer is the one over the cap.
  linkListening(second);
  Peer third(link.socketPath());
  third.write(hello() + encodeFrame(FrameKind::kCall, 1, "one too many"));
  EXPECT_TRUE(third.closedWithin(std::chrono::seconds(3)));
}

TEST_F(PageLinkLimitsTest, APeersCallsWaitInItsSocketWhileItsAnswersAreDue) {
  Peer peer(link.socketPath());
  std::string burst = hello();
  for (int i = 0; i < 12; ++i) burst += encodeFrame(FrameKind::kCall, i, std::to_string(i));
  peer.write(burst);
  // Four taken, the rest wait until answers go out.
  EXPECT_EQ(callsTakenAfter(std::chrono::milliseconds(200)), 4u);
  for (int i = 0; i < 12; ++i) {
    TakenCall call = nextCall();
    ASSERT_EQ(call.text, std::to_string(i));
    call.answer("answer " + std::to_string(i));
    // The call just answered has left the queue, so its place may be filled at once: after call 0
    // the queue can hold 1 to 4, but not 5.
    EXPECT_LE(callsTakenAfter(std::chrono::milliseconds(0)), 4u);
  }
  for (int i = 0; i < 12; ++i) {
    auto frame = peer.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text, "answer " + std::to_string(i));
  }
}

TEST_F(PageLinkLimitsTest, APeerThatStopsReadingIsClosedAndOthersGoOn) {
  Peer stuck(link.socketPath());
  linkListening(stuck);
  Peer other(link.socketPath());
  // This peer says the secret but never asks for events, so the flood below builds up nothing for
  // it.
  other.write(hello());
  const std::string payload(64 * 1024, 'e');
  // 64 payloads make 4 MiB, far over the 256 KiB limit. The results are ignored because the stuck
  // peer may be let go midway, after which no page takes events.
  for (int i = 0; i < 64; ++i) link.sendEvent(payload);
  // Nothing of the stuck peer's is read until the link has let it go.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (link.linked() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // False even though the other peer is still connected: a peer that has not asked for events does
  // not count as linked here.
  EXPECT_FALSE(link.linked());
  EXPECT_TRUE(stuck.closedWithin(std::chrono::seconds(5)));
  other.write(encodeFrame(FrameKind::kCall, 1, "still heard"));
  EXPECT_EQ(nextCall().text, "still heard");
}

TEST(PageLinkClosing, ReturnsWhileAPeerFloodsItWithCalls) {
  testing::TempDir runtime;
  std::mutex mutex;
  std::condition_variable arrived;
  int calls = 0;
  auto link = std::make_unique<PageLink>(
      [&](std::string_view, PageLink::Answer answer) {
        // Answers at once, so the limit on calls in flight does not bring the flood to a halt.
        answer("{}");
        std::lock_guard lock(mutex);
        ++calls;
        arrived.notify_all();
      },
      runtime.path());
  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, link->socketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string hello = encodeFrame(FrameKind::kHello, 0, link->secret());
  ASSERT_EQ(::send(peer, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  // Calls as fast as the socket takes them, never reading an answer, until
  // the link is gone.
  std::thread flood([peer] {
    std::string batch;
    for (int i = 0; i < 256; ++i) batch += encodeFrame(FrameKind::kCall, 1, R"({"id":1})");
    // Ends when send fails, which is the expected way out once the link is gone; Peer::write would
    // count that as a test failure.
    while (::send(peer, batch.data(), batch.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  {
    std::unique_lock lock(mutex);
    // Closing starts only when the flood is well under way: 10000 calls reach into the fortieth
    // batch of 256.
    arrived.wait(lock, [&] { return calls >= 10000; });
  }
  link.reset();  // must return while the calls still come
  ::shutdown(peer, SHUT_RDWR);
  // The shutdown comes first so that a send still blocked fails and the join can finish. The
  // descriptor is closed after the join, so its number cannot be reused while the thread still
  // sends on it.
  flood.join();
  ::close(peer);
}

}  // namespace
}  // namespace quorel::host
