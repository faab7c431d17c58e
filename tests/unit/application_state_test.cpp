/*
 * Checks that an application builds a state object on first request, keeps it for later requests,
 * and lets one state fetch another while being constructed.
 */
#include <gtest/gtest.h>

#include "test_app.h"

namespace quorel {
namespace {

struct CounterState {
  explicit CounterState(Application&) { ++made; }
  // Shared by the whole process, so a test that reads the count sets it to zero first.
  static inline int made = 0;
  int value = 0;
};

struct DependentState {
  explicit DependentState(Application& app) : counter(app.state<CounterState>()) {}
  CounterState& counter;
};

TEST(ApplicationState, MadeOnFirstUseOncePerApplication) {
  CounterState::made = 0;
  testing::TestApp first;
  EXPECT_EQ(CounterState::made, 0);
  first.app->state<CounterState>().value = 5;
  EXPECT_EQ(first.app->state<CounterState>().value, 5);
  EXPECT_EQ(CounterState::made, 1);

  // A second application, as each test makes, starts from scratch.
  testing::TestApp second;
  EXPECT_EQ(second.app->state<CounterState>().value, 0);
  EXPECT_EQ(CounterState::made, 2);
}

TEST(ApplicationState, OneStateMayBuildOnAnother) {
  testing::TestApp t;
  auto& dependent = t.app->state<DependentState>();
  // Comparing addresses proves identity, which equal values would not.
  EXPECT_EQ(&dependent.counter, &t.app->state<CounterState>());
}

}  // namespace
}  // namespace quorel
