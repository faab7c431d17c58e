// The user's tracking answer: asked once, kept in the configuration
// directory, forgotten on request.
#include <gtest/gtest.h>

#include <fstream>

#include "consent_fixtures.h"
#include "platform/consent/prompted_tracking_authorization.h"
#include "temp_dir.h"

namespace quorel::testing {
namespace {

using Status = TrackingAuthorizationStatus;

// Stands in for several launches of the app: the objects that open() makes share one answer file
// and one scripted prompt, so prompt->asked counts across launches.
struct TrackingAnswerTest : ::testing::Test {
  TempDir config;
  std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();

  std::unique_ptr<PromptedTrackingAuthorization> open() {
    return std::make_unique<PromptedTrackingAuthorization>(prompt,
                                                           trackingAnswerFile(config.path()));
  }
  // Returns the answers that arrived before the requests returned. The list is shared with the
  // callbacks, so one that is called later still has a live vector to write to.
  static std::vector<Status> request(TrackingAuthorization& tracking, int times = 1) {
    auto seen = std::make_shared<std::vector<Status>>();
    for (int i = 0; i < times; ++i) {
      tracking.requestTrackingAuthorization([seen](Status s) { seen->push_back(s); });
    }
    return *seen;
  }
};

TEST_F(TrackingAnswerTest, EachAnswerIsKeptForTheNextLaunchAndAskedNoMore) {
  for (auto [answer, status] : {std::pair{PromptAnswer::Allow, Status::Authorized},
                                std::pair{PromptAnswer::AskNotToTrack, Status::Denied}}) {
    // Both rounds use the same directory and prompt, so the second must start without the first
    // one's answer and count.
    forgetTrackingAnswer(config.path());
    prompt->asked = 0;
    auto first = open();
    auto seen = std::make_shared<std::vector<Status>>();
    first->requestTrackingAuthorization([seen](Status s) { seen->push_back(s); });
    ASSERT_EQ(prompt->asked, 1);
    prompt->answer(answer);
    EXPECT_EQ(*seen, std::vector<Status>{status});

    auto next = open();  // a later launch
    // This object was never given an answer, so its status comes from the kept file.
    EXPECT_EQ(next->status(), status);
    EXPECT_EQ(request(*next), std::vector<Status>{status});
    // Still 1: the request of the later launch was answered without showing the prompt.
    EXPECT_EQ(prompt->asked, 1);
  }
}

TEST_F(TrackingAnswerTest, RequestsWhileThePromptIsUpShareItsAnswer) {
  auto tracking = open();
  auto seen = std::make_shared<std::vector<Status>>();
  for (int i = 0; i < 3; ++i) {
    tracking->requestTrackingAuthorization([seen](Status s) { seen->push_back(s); });
  }
  // Three requests raise one prompt, and none of them hears anything until the user answers; then
  // all three get the same status.
  EXPECT_EQ(prompt->asked, 1);
  EXPECT_TRUE(seen->empty());
  prompt->answer(PromptAnswer::Allow);
  EXPECT_EQ(*seen, std::vector<Status>(3, Status::Authorized));
}

TEST_F(TrackingAnswerTest, ADismissedPromptKeepsNothing) {
  auto tracking = open();
  tracking->requestTrackingAuthorization([](Status) {});
  prompt->answer(PromptAnswer::Dismissed);
  EXPECT_EQ(tracking->status(), Status::NotDetermined);
  EXPECT_FALSE(std::filesystem::exists(trackingAnswerFile(config.path())));
  // Since a dismissal is no answer, the same object asks again, which brings the count to 2.
  tracking->requestTrackingAuthorization([](Status) {});
  EXPECT_EQ(prompt->asked, 2);
}

TEST_F(TrackingAnswerTest, ForgettingTheAnswerAsksAgain) {
  auto tracking = open();
  tracking->requestTrackingAuthorization([](Status) {});
  prompt->answer(PromptAnswer::Allow);
  EXPECT_TRUE(forgetTrackingAnswer(config.path()));
  // The return value tells whether there was an answer to remove.
  EXPECT_FALSE(forgetTrackingAnswer(config.path())) << "nothing left to forget";
  // Forgetting works on the directory and knows nothing of the object above, so a new one is
  // opened to see the effect.
  auto next = open();
  EXPECT_EQ(next->status(), Status::NotDetermined);
  next->requestTrackingAuthorization([](Status) {});
  EXPECT_EQ(prompt->asked, 2);
}

// A file that is not one of ours (edited, cut short, huge) counts as no answer.
TEST_F(TrackingAnswerTest, AFileThatIsNoAnswerCountsAsNotDetermined) {
  // Nothing at all, an unknown word, a known word with a letter too many, 100000 bytes, and a
  // known word followed by a NUL. The length 11 keeps that NUL: ten letters and one more byte;
  // without it the string would end at the word.
  const std::vector<std::string> notAnswers = {"", "yes\n", "authorizedX", std::string(100000, 'a'),
                                               std::string("authorized\0", 11)};
  for (const auto& text : notAnswers) {
    // The temporary stream truncates the file and closes it at the end of the statement, so open()
    // below reads exactly this text.
    std::ofstream(trackingAnswerFile(config.path()), std::ios::binary) << text;
    EXPECT_EQ(open()->status(), Status::NotDetermined) << text.substr(0, 20);
  }
}

TEST_F(TrackingAnswerTest, WithNoPromptTheAnswerIsNotDeterminedAtOnce) {
  PromptedTrackingAuthorization tracking(nullptr, trackingAnswerFile(config.path()));
  // Both callbacks must run before request() returns; a missing prompt must not leave them
  // waiting, nor write an answer.
  EXPECT_EQ(request(tracking, 2), std::vector<Status>(2, Status::NotDetermined));
  EXPECT_FALSE(std::filesystem::exists(trackingAnswerFile(config.path())));
}

// The configuration directory is made when the first answer is kept.
TEST_F(TrackingAnswerTest, TheAnswerIsKeptWhereNoDirectoryWasYet) {
  const auto nested = config / "not" / "yet";
  PromptedTrackingAuthorization tracking(prompt, trackingAnswerFile(nested));
  tracking.requestTrackingAuthorization([](Status) {});
  prompt->answer(PromptAnswer::AskNotToTrack);
  // Read back by an object with no prompt, so Denied can come from nowhere but the file.
  EXPECT_EQ(PromptedTrackingAuthorization(nullptr, trackingAnswerFile(nested)).status(),
            Status::Denied);
}

}  // namespace
}  // namespace quorel::testing
